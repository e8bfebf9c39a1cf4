#include <Platform/media/AudioFileReader.h>

#include <Platform/foundation/Log.h>
#include <Platform/media/MediaError.h>
#include <Platform/media/detail/AudioStream.h>

#include <algorithm>
#include <vector>

namespace platform::media {

namespace {

// Seeks that land after the target (estimated seeks) are retried this many times, each one
// starting twice as far back, from one second.
constexpr int kMaxSeekBackoff = 6;

}  // namespace

// The decoder state: the open track, the converter, one packet and the frame being read.
class AudioFileReader::Decoding {
public:
    Decoding(std::unique_ptr<detail::AudioStream> audio, detail::Converter converter)
        : audio(std::move(audio)), converter(std::move(converter)) {}
    ~Decoding() {
        if (damaged > 0)
            logFormat("media::AudioFileReader: %llu damaged packets skipped in %s", (unsigned long long)damaged,
                      audio->path().c_str());
    }

    std::unique_ptr<detail::AudioStream> audio;
    detail::Converter converter;
    std::unique_ptr<AVPacket, detail::PacketFree> packet{av_packet_alloc()};
    std::unique_ptr<AVFrame, detail::FrameFree> frame{av_frame_alloc()};
    std::vector<const uint8_t*> planes;  // into the frame, one per channel
    bool haveFrame = false;
    int frameOffset = 0;  // samples of the frame already read
    bool eof = false;      // the demuxer is at its end; the decoder drains
    bool ended = false;    // nothing more comes
    bool dropping = false;
    int64_t dropUntil = 0;
    int backoff = 0;
    uint64_t damaged = 0;

    // Makes the next decoded frame current, the samples before a seek's target dropped; false at
    // the end. `position` is the frame the next sample read has.
    bool nextFrame(int64_t& position) {
        while (!ended) {
            const int received = avcodec_receive_frame(audio->codec(), frame.get());
            if (received == 0) {
                if (take(position)) return true;
                av_frame_unref(frame.get());
                continue;
            }
            if (received == AVERROR(EAGAIN) && !eof) {
                switch (audio->readPacket(packet.get(), "media::AudioFileReader")) {
                case detail::AudioStream::ReadResult::Sent: break;
                case detail::AudioStream::ReadResult::Damaged: ++damaged; break;
                case detail::AudioStream::ReadResult::Ended: eof = true; break;
                }
                continue;
            }
            if (received == AVERROR_EOF || eof) {
                ended = true;
                break;
            }
            ++damaged;  // a frame that does not decode: skipped
        }
        return false;
    }

    void seek(int64_t target) {
        haveFrame = false;
        av_frame_unref(frame.get());
        eof = false;
        ended = false;
        dropping = true;
        dropUntil = target;
        backoff = 0;
        audio->seekDemuxer(target);
    }

private:
    // Whether the received frame holds samples to read.
    bool take(int64_t& position) {
        const int count = frame->nb_samples;
        if (count <= 0) return false;
        int offset = 0;
        if (dropping) {
            const int64_t start = audio->frameStart(*frame).value_or(position);
            if (start > dropUntil && dropUntil > 0 && backoff < kMaxSeekBackoff) {
                ++backoff;
                audio->seekDemuxer(dropUntil, int64_t(audio->sampleRate()) << backoff);
                eof = false;
                return false;
            }
            if (start + count <= dropUntil) return false;
            offset = int(std::max<int64_t>(0, dropUntil - start));
            dropping = false;
            position = start + offset;
        }
        frameOffset = offset;
        haveFrame = true;
        return true;
    }
};

std::unique_ptr<AudioFileReader> AudioFileReader::open(const std::string& path, Options options,
                                                       std::shared_ptr<Error>* error) {
    auto audio = detail::AudioStream::open(path, error);
    if (!audio) return nullptr;
    const int channels = options.mono ? 1 : audio->channels();
    AVChannelLayout layout{};
    av_channel_layout_default(&layout, channels);
    const AVSampleFormat format = options.format == SampleFormat::Float ? AV_SAMPLE_FMT_FLT : AV_SAMPLE_FMT_S16;
    // Mono is the mean of every channel, set as the matrix: the default mix-down weights the
    // channels by their positions (a centre channel counts more, surround channels less).
    std::vector<double> mean(size_t(audio->channels()), 1.0 / audio->channels());
    detail::Converter converter = audio->makeConverter(layout, format, audio->sampleRate(), options.mono ? &mean : nullptr);
    av_channel_layout_uninit(&layout);
    if (!converter) {
        if (error) *error = makeMediaError(MediaErrorNoAudio, path, "The audio cannot be converted to PCM");
        return nullptr;
    }
    auto reader = std::make_unique<AudioFileReader>(std::move(audio), options, channels);
    reader->decoding_->converter = std::move(converter);
    return reader;
}

AudioFileReader::AudioFileReader(std::unique_ptr<detail::AudioStream> audio, Options options, int outputChannels)
    : decoding_(std::make_unique<Decoding>(std::move(audio), nullptr)), options_(options), outputChannels_(outputChannels) {}

AudioFileReader::~AudioFileReader() = default;

const std::string& AudioFileReader::path() const {
    return decoding_->audio->path();
}

int AudioFileReader::sampleRate() const {
    return decoding_->audio->sampleRate();
}

int AudioFileReader::fileChannels() const {
    return decoding_->audio->channels();
}

int64_t AudioFileReader::durationFrames() const {
    return decoding_->audio->durationFrames();
}

double AudioFileReader::duration() const {
    return double(durationFrames()) / sampleRate();
}

void AudioFileReader::seek(int64_t frame) {
    position_ = std::max<int64_t>(frame, 0);
    decoding_->seek(position_);
}

int AudioFileReader::read(float* out, int frames) {
    return readSamples(reinterpret_cast<uint8_t*>(out), frames, SampleFormat::Float);
}

int AudioFileReader::read(int16_t* out, int frames) {
    return readSamples(reinterpret_cast<uint8_t*>(out), frames, SampleFormat::Int16);
}

int AudioFileReader::readSamples(uint8_t* out, int frames, SampleFormat format) {
    if (format != options_.format || frames <= 0) return 0;
    Decoding& d = *decoding_;
    const size_t bytesPerFrame = size_t(outputChannels_) * (format == SampleFormat::Float ? sizeof(float) : sizeof(int16_t));
    int done = 0;
    while (done < frames) {
        if (!d.haveFrame) {
            if (!d.nextFrame(position_)) break;
        }
        AVFrame& frame = *d.frame;
        const int available = frame.nb_samples - d.frameOffset;
        if (available <= 0) {
            av_frame_unref(&frame);
            d.haveFrame = false;
            continue;
        }
        if (!d.audio->framePlanes(frame, d.frameOffset, d.planes)) {
            ++d.damaged;
            av_frame_unref(&frame);
            d.haveFrame = false;
            continue;
        }
        const int n = std::min(available, frames - done);
        uint8_t* to[1] = {out + size_t(done) * bytesPerFrame};
        // The rate is the file's: the converter holds nothing back, n in give n out.
        const int made = swr_convert(d.converter.get(), to, n, d.planes.data(), n);
        if (made < 0) {
            d.ended = true;
            d.haveFrame = false;
            break;
        }
        d.frameOffset += n;
        done += made;
        position_ += made;
    }
    return done;
}

}  // namespace platform::media
