/*
 * Generates sound and movie files from small specs, and reads back the number a movie frame shows.
 * The WAV path turns a spec into float samples, then into a hand-written header and data. The
 * movie path sets up one encoder per track, then keeps encoding the next frame of whichever track
 * is behind in time and hands the packets to the muxer. Painting and reading of frame numbers
 * share one layout of bars, so a change to one needs the same change to the other.
 */
#include <tests/support/MediaFixtures.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/display.h>
#include <libavutil/opt.h>
}

#include <algorithm>
#include <cmath>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <random>
#include <stdexcept>
#include <vector>

namespace pvtest {

namespace {

constexpr double kTwoPi = 6.283185307179586;
constexpr int kAudioRate = 44100;

void check(int result, const char* what) {
    if (result < 0) {
        char text[AV_ERROR_MAX_STRING_SIZE] = {};
        av_strerror(result, text, sizeof text);
        throw std::runtime_error(std::string("media fixture: ") + what + ": " + text);
    }
}

// Appends the value's bytes lowest first, as RIFF wants, whatever the machine's own byte order: 36
// as uint32_t gives 24 00 00 00 in hex.
template <class T>
void put(std::string& out, T value) {
    for (size_t i = 0; i < sizeof(T); ++i) out.push_back(char((uint64_t(value) >> (8 * i)) & 0xff));
}

struct CodecContextFree {
    void operator()(AVCodecContext* c) const { avcodec_free_context(&c); }
};
struct FrameFree {
    void operator()(AVFrame* f) const { av_frame_free(&f); }
};
struct PacketFree {
    void operator()(AVPacket* p) const { av_packet_free(&p); }
};
struct OutputFree {
    void operator()(AVFormatContext* c) const {
        // avformat_free_context does not close the file, so this comes first, while the context
        // still holds pb.
        if (c && c->pb) avio_closep(&c->pb);
        avformat_free_context(c);
    }
};

// One encoded stream of the movie being written.
struct Track {
    std::unique_ptr<AVCodecContext, CodecContextFree> codec;
    AVStream* stream = nullptr;
    std::unique_ptr<AVFrame, FrameFree> frame{av_frame_alloc()};
    int64_t next = 0;  // pts of the next frame, in the codec's time base
    int64_t count = 0;  // frames (video) or samples (audio) to encode
    bool done = false;
};

// Moves the packets the encoder has ready into the file. EAGAIN means that it wants more frames
// first, AVERROR_EOF that a flushed encoder is empty; both are normal ends here.
void drain(AVFormatContext* output, Track& track, AVPacket* packet) {
    while (true) {
        const int result = avcodec_receive_packet(track.codec.get(), packet);
        if (result == AVERROR(EAGAIN) || result == AVERROR_EOF) return;
        check(result, "receive packet");
        // One tick of the codec's time base is one frame, so this must precede the rescaling: from
        // 1/30 to a stream time base of 1/15360, 1 becomes 512.
        if (packet->duration == 0 && track.codec->codec_type == AVMEDIA_TYPE_VIDEO) packet->duration = 1;
        av_packet_rescale_ts(packet, track.codec->time_base, track.stream->time_base);
        packet->stream_index = track.stream->index;
        check(av_interleaved_write_frame(output, packet), "write packet");
    }
}

// Shows the low 8 bits of the number, so frame 256 looks like frame 0. At width 320 a bar is 40
// pixels wide; number 5 (00000101) makes bars 5 and 7 white, counted from 0 at the left.
void paintFrameNumber(AVFrame& frame, int64_t number, bool interlaced) {
    // The encoder may still hold the previous frame's buffer; without this call, painting could
    // change a frame that waits to be encoded.
    check(av_frame_make_writable(&frame), "frame writable");
    // Even edges fall on whole chroma samples, which cover 2 x 2 pixels, so the patch's luma and
    // chroma end together.
    const int patchLeft = int(frame.width * kMoviePatchLeft) & ~1, patchRight = int(frame.width * kMoviePatchRight) & ~1;
    const int patchTop = int(frame.height * kMoviePatchTop) & ~1, patchBottom = int(frame.height * kMoviePatchBottom) & ~1;
    const int corner = int(frame.width * kMovieCornerSide) & ~1;
    for (int y = 0; y < frame.height; ++y) {
        uint8_t* row = frame.data[0] + y * frame.linesize[0];
        const bool inverted = interlaced && (y % 2) == 1;
        for (int x = 0; x < frame.width; ++x) {
            const int bar = x * 8 / frame.width;
            const bool white = ((number >> (7 - bar)) & 1) != inverted;
            row[x] = white ? 235 : 16;
            if (x < corner && y < corner) row[x] = 235;
            if (x >= patchLeft && x < patchRight && y >= patchTop && y < patchBottom) row[x] = 81;
        }
    }
    // The chroma planes have half the width and height. 128 means no colour, which leaves bars and
    // corner black or white; 90 and 240 with luma 81 make the patch red.
    for (int plane = 1; plane < 3; ++plane) {
        for (int y = 0; y < frame.height / 2; ++y) {
            uint8_t* row = frame.data[plane] + y * frame.linesize[plane];
            for (int x = 0; x < frame.width / 2; ++x) {
                const bool patch = x * 2 >= patchLeft && x * 2 < patchRight && y * 2 >= patchTop && y * 2 < patchBottom;
                row[x] = patch ? (plane == 1 ? 90 : 240) : 128;
            }
        }
    }
}

}  // namespace

void writeWAV(const std::filesystem::path& path, const WAVSpec& spec) {
    const auto frames = static_cast<uint32_t>(std::llround(spec.seconds * spec.sampleRate));
    const bool ramp = spec.signal == WAVSpec::Signal::Ramp;
    std::vector<float> samples;
    samples.reserve(size_t(frames) * size_t(spec.channels));
    for (uint32_t i = 0; i < frames; ++i) {
        const double sample = ramp ? double(rampSample(i)) : spec.amplitude * std::sin(kTwoPi * spec.frequency * i / spec.sampleRate);
        for (int c = 0; c < spec.channels; ++c) samples.push_back(ramp && c == 1 ? -float(sample) : float(sample));
    }
    writeWAVSamples(path, spec.sampleRate, spec.channels, samples, spec.floatSamples, spec.formatTag);
}

// formatTag changes only the tag field; the layout of the data follows floatSamples, so another
// tag merely relabels the same bytes.
void writeWAVSamples(const std::filesystem::path& path, int sampleRate, int channels, const std::vector<float>& samples,
                     bool floatSamples, uint16_t formatTag) {
    const int bytesPerSample = floatSamples ? 4 : 2;
    const auto dataBytes = uint32_t(samples.size() * size_t(bytesPerSample));
    std::string out = "RIFF";
    // The RIFF size leaves out its own first 8 bytes: 4 for "WAVE", 24 for the format chunk and 8
    // for the data chunk's head make 36.
    put<uint32_t>(out, 36 + dataBytes);
    out += "WAVEfmt ";
    put<uint32_t>(out, 16);
    put<uint16_t>(out, formatTag ? formatTag : (floatSamples ? 3 : 1));
    put<uint16_t>(out, uint16_t(channels));
    put<uint32_t>(out, uint32_t(sampleRate));
    put<uint32_t>(out, uint32_t(sampleRate * channels * bytesPerSample));
    put<uint16_t>(out, uint16_t(channels * bytesPerSample));
    put<uint16_t>(out, uint16_t(bytesPerSample * 8));
    out += "data";
    put<uint32_t>(out, dataBytes);
    for (const float sample : samples) {
        if (floatSamples) {
            uint32_t bits;
            std::memcpy(&bits, &sample, 4);
            put<uint32_t>(out, bits);
        } else {
            // Clamped first, as a louder sample would not fit 16 bits: 1.5 becomes 32767, 0.5
            // becomes 16384 and -1 becomes -32767.
            put<int16_t>(out, int16_t(std::lround(std::clamp(double(sample), -1.0, 1.0) * 32767)));
        }
    }
    std::ofstream(path, std::ios::binary) << out;
}

namespace {

// Sample n of the movie's sound: the 440-Hz tone, or the melody's note at that time with a short
// rise and fall, so notes do not click.
double toneSample(const MovieSpec& spec, int64_t n) {
    const double t = double(n) / kAudioRate;
    if (spec.melody.empty()) return 0.3 * std::sin(kTwoPi * 440.0 * t);
    const auto note = size_t(t / spec.noteSeconds);
    const double within = t - double(note) * spec.noteSeconds;
    // Rises over 20 ms and falls over 80 ms: 0.49 s into a note of 0.5 s the factor is 0.01 / 0.08
    // = 0.125. The limit at 0 below catches rounding at a note's edges.
    const double edge = std::min({1.0, within / 0.02, (spec.noteSeconds - within) / 0.08});
    const double frequency = spec.melody[note % spec.melody.size()];
    return 0.25 * std::max(edge, 0.0) * std::sin(kTwoPi * frequency * within);
}

}  // namespace

// At 120 beats a minute the period is 0.5 s; with the first click at 0.30 s and no leading
// silence, bursts start at samples 13230, 35280 and so on at 44100 Hz.
std::vector<float> clickTrack(const ClickTrackSpec& spec) {
    const double end = spec.leadingSilence + spec.seconds;
    const auto frames = size_t(std::llround(end * spec.sampleRate));
    std::vector<float> samples(frames, 0.0f);
    if (spec.noise) {
        // The fixed seed repeats the noise from run to run; -30 dB gives a standard deviation of
        // about 0.0316.
        std::mt19937 random(30);
        std::normal_distribution<double> noise(0.0, std::pow(10.0, -30.0 / 20.0));
        for (float& sample : samples) sample = float(noise(random));
    }
    const auto burst = size_t(0.020 * spec.sampleRate);
    const double period = 60.0 / spec.bpm;
    for (double t = spec.leadingSilence + spec.firstClick; t < end; t += period) {
        // Rounded from each click's own time, so rounding does not add up when the period is no
        // whole number of samples.
        const auto start = size_t(std::llround(t * spec.sampleRate));
        for (size_t k = 0; k < burst && start + k < frames; ++k) {
            const double time = double(k) / spec.sampleRate;
            samples[start + k] += float(0.8 * std::exp(-time / 0.005) * std::sin(kTwoPi * 1000 * time));
        }
    }
    return samples;
}

void writeMovie(const std::filesystem::path& path, const MovieSpec& spec) {
    av_log_set_level(AV_LOG_WARNING);  // the encoders' statistics are not wanted in test output
    AVFormatContext* raw = nullptr;
    check(avformat_alloc_output_context2(&raw, nullptr, nullptr, path.c_str()), "output context");
    std::unique_ptr<AVFormatContext, OutputFree> output(raw);
    // Containers with this flag keep the codec's setup data in their header; each encoder has to
    // be told before it is opened.
    const bool globalHeader = output->oformat->flags & AVFMT_GLOBALHEADER;
    std::vector<Track> tracks;

    if (spec.video) {
        const AVCodec* encoder = avcodec_find_encoder_by_name("libx264");
        if (!encoder) throw std::runtime_error("media fixture: no H.264 encoder");
        Track track;
        track.codec.reset(avcodec_alloc_context3(encoder));
        AVCodecContext& c = *track.codec;
        c.width = spec.width;
        c.height = spec.height;
        c.pix_fmt = AV_PIX_FMT_YUV420P;
        // One tick is one frame, so a pts is simply the frame number: 30000 / 1001 frames a second
        // gives ticks of 1001/30000 s.
        c.time_base = {spec.frameRateDen, spec.framesPerSecond};
        c.framerate = {spec.framesPerSecond, spec.frameRateDen};
        c.gop_size = spec.keyframeInterval;
        c.max_b_frames = 2;  // frames come out of the decoder in another order than they are stored
        c.sample_aspect_ratio = {spec.sampleAspectNum, spec.sampleAspectDen};
        if (globalHeader) c.flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
        av_opt_set(c.priv_data, "preset", "ultrafast", 0);
        av_opt_set(c.priv_data, "x264-params", spec.interlaced ? "log=-1:scenecut=0:interlaced=1:tff=1" : "log=-1:scenecut=0", 0);
        if (spec.interlaced) c.flags |= AV_CODEC_FLAG_INTERLACED_DCT | AV_CODEC_FLAG_INTERLACED_ME;
        check(avcodec_open2(&c, encoder, nullptr), "open H.264 encoder");
        track.stream = avformat_new_stream(output.get(), nullptr);
        check(avcodec_parameters_from_context(track.stream->codecpar, &c), "video parameters");
        // Only a wish: writing the header may settle on another time base, which is why drain()
        // rescales.
        track.stream->time_base = c.time_base;
        track.stream->sample_aspect_ratio = c.sample_aspect_ratio;
        if (spec.rotation != 0) {
            auto* matrix = reinterpret_cast<int32_t*>(
                av_stream_new_side_data(track.stream, AV_PKT_DATA_DISPLAYMATRIX, 9 * sizeof(int32_t)));
            // A matrix FFmpeg reads as "rotation of -r degrees": shown turned r degrees clockwise.
            av_display_rotation_set(matrix, spec.rotation);
        }
        track.frame->format = c.pix_fmt;
        track.frame->width = c.width;
        track.frame->height = c.height;
        check(av_frame_get_buffer(track.frame.get(), 0), "video frame");
        track.count = std::llround(spec.seconds * spec.framesPerSecond / spec.frameRateDen);
        if (spec.timescale > 0) av_opt_set_int(output->priv_data, "video_track_timescale", spec.timescale, 0);
        tracks.push_back(std::move(track));
    }
    if (spec.audio) {
        // The container's own sound codec: AAC for QuickTime and MPEG-4 files, MP3 for ".mp3".
        const AVCodecID codecId = output->oformat->audio_codec == AV_CODEC_ID_MP3 ? AV_CODEC_ID_MP3 : AV_CODEC_ID_AAC;
        const AVCodec* encoder = avcodec_find_encoder(codecId);
        if (!encoder) throw std::runtime_error("media fixture: no sound encoder");
        Track track;
        track.codec.reset(avcodec_alloc_context3(encoder));
        AVCodecContext& c = *track.codec;
        c.sample_fmt = AV_SAMPLE_FMT_FLTP;
        c.sample_rate = kAudioRate;
        c.bit_rate = spec.audioBitRate;
        av_channel_layout_default(&c.ch_layout, 2);
        c.time_base = {1, kAudioRate};
        if (globalHeader) c.flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
        check(avcodec_open2(&c, encoder, nullptr), "open sound encoder");
        track.stream = avformat_new_stream(output.get(), nullptr);
        check(avcodec_parameters_from_context(track.stream->codecpar, &c), "audio parameters");
        track.stream->time_base = c.time_base;
        track.frame->format = c.sample_fmt;
        track.frame->nb_samples = c.frame_size;
        track.frame->sample_rate = c.sample_rate;
        check(av_channel_layout_copy(&track.frame->ch_layout, &c.ch_layout), "channel layout");
        check(av_frame_get_buffer(track.frame.get(), 0), "audio frame");
        // Sound goes out in whole encoder frames and may run over: with 1024 samples to a frame, 2
        // s (88200 samples) take 87 frames, or 89088 samples.
        track.count = std::llround(spec.seconds * kAudioRate);
        tracks.push_back(std::move(track));
    }

    for (const auto& [key, value] : spec.tags)
        check(av_dict_set(&output->metadata, key.c_str(), value.c_str(), 0), "tag");
    check(avio_open(&output->pb, path.c_str(), AVIO_FLAG_WRITE), "open output file");
    AVDictionary* options = nullptr;
    if (spec.indexInFront) av_dict_set(&options, "movflags", "faststart", 0);
    const int header = avformat_write_header(output.get(), &options);
    // Freed before the result is checked, as check() may throw.
    av_dict_free(&options);
    check(header, "write header");
    std::unique_ptr<AVPacket, PacketFree> packet(av_packet_alloc());
    while (true) {
        // The stream whose next frame comes first in time.
        Track* next = nullptr;
        for (auto& track : tracks) {
            if (track.done) continue;
            // Compares times across different time bases: at 30 frames a second video frame 1 is
            // due at 33 ms, sound sample 1024 at 23 ms, so the sound goes first. On a tie the
            // track added first stays chosen.
            if (!next || av_compare_ts(track.next, track.codec->time_base, next->next, next->codec->time_base) < 0)
                next = &track;
        }
        if (!next) break;
        AVCodecContext& c = *next->codec;
        if (next->next >= next->count) {
            // A null frame says that no more will come, so the encoder gives out what it held back
            // for reordering; without it the last frames would be lost.
            check(avcodec_send_frame(&c, nullptr), "flush encoder");
            drain(output.get(), *next, packet.get());
            next->done = true;
            continue;
        }
        AVFrame& frame = *next->frame;
        if (c.codec_type == AVMEDIA_TYPE_VIDEO) {
            paintFrameNumber(frame, next->next, spec.interlaced);
            frame.interlaced_frame = spec.interlaced;
            frame.top_field_first = spec.interlaced;
            frame.pts = next->next++;
        } else {
            check(av_frame_make_writable(&frame), "audio writable");
            for (int i = 0; i < frame.nb_samples; ++i) {
                const float sample = float(toneSample(spec, next->next + i));
                for (int channel = 0; channel < 2; ++channel) reinterpret_cast<float*>(frame.data[channel])[i] = sample;
            }
            frame.pts = next->next;
            next->next += frame.nb_samples;
        }
        check(avcodec_send_frame(&c, &frame), "send frame");
        drain(output.get(), *next, packet.get());
    }
    check(av_write_trailer(output.get()), "write trailer");
}

// Equal lengths keep the sizes and offsets stored in the file valid. The search goes on behind
// each replacement, so new text is not matched again: "aa" occurs twice in "aaaa".
size_t replaceBytes(const std::filesystem::path& path, const std::string& from, const std::string& to) {
    if (from.size() != to.size()) throw std::invalid_argument("replaceBytes: lengths differ");
    std::string contents;
    {
        std::ifstream in(path, std::ios::binary);
        contents.assign(std::istreambuf_iterator<char>(in), {});
    }
    size_t count = 0;
    for (size_t at = contents.find(from); at != std::string::npos; at = contents.find(from, at + to.size())) {
        contents.replace(at, from.size(), to);
        ++count;
    }
    std::ofstream(path, std::ios::binary | std::ios::trunc) << contents;
    return count;
}

// Reads one pixel per bar at half height, clear of corner and patch: in an unturned 320 x 240
// picture bar 0 is read at (20, 120). Row 120 lies in the top field, so an interlaced frame gives
// its number, not the inverted one.
int frameNumberInPixels(const uint8_t* argb, size_t width, size_t height, size_t rowBytes, int rotation) {
    int number = 0;
    for (int bar = 0; bar < 8; ++bar) {
        // The bar's centre in the encoded frame, as fractions of its width and height...
        const double u = (bar + 0.5) / 8.0, v = 0.5;
        // ... and where it lands once the picture is turned clockwise.
        double x = u, y = v;
        // Brings the angle into 0 to 359, so -90 counts as 270; anything but a quarter turn is
        // read as unturned. At 90 degrees bar 0, with u = 0.0625, is looked up at x = 0.5, y =
        // 0.0625.
        switch (((rotation % 360) + 360) % 360) {
        case 90: x = 1 - v, y = u; break;
        case 180: x = 1 - u, y = 1 - v; break;
        case 270: x = v, y = 1 - u; break;
        default: break;
        }
        const size_t px = std::min(width - 1, size_t(x * double(width)));
        const size_t py = std::min(height - 1, size_t(y * double(height)));
        const uint8_t* pixel = argb + py * rowBytes + px * 4;
        // Byte 0 is alpha and stays out of the average. Above 170 counts as 1, up to 85 as 0, and
        // one bar in between spoils the whole reading.
        const int luma = (pixel[1] + pixel[2] + pixel[3]) / 3;
        if (luma > 170) number |= 1 << (7 - bar);
        else if (luma > 85) return -1;
    }
    return number;
}

}  // namespace pvtest
