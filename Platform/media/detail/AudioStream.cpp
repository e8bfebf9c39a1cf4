/*
 * Opens a file's audio track with FFmpeg and supplies the steps a caller combines into a decoding
 * loop. After open, the caller makes a converter, positions with seekDemuxer, feeds the decoder
 * through readPacket, and places each decoded frame with frameStart and framePlanes. Positions are
 * counted in frames at the track's sample rate from the track's start time. Demuxer and decoder
 * state is shared by these calls, so a seek affects the packets and frames that follow it.
 */
#include <Platform/media/detail/AudioStream.h>

#include <Platform/foundation/Log.h>
#include <Platform/media/MediaError.h>

#include <algorithm>

namespace platform::media::detail {

std::unique_ptr<AudioStream> AudioStream::open(const std::string& path, std::shared_ptr<Error>* error) {
    auto fail = [&](std::shared_ptr<Error> e) -> std::unique_ptr<AudioStream> {
        if (error) *error = std::move(e);
        return nullptr;
    };
    std::shared_ptr<Error> openError;
    auto input = FFmpegInput::open(path, kReadDeadline, &openError);
    if (!input) return fail(openError);
    AVFormatContext* context = input->context();
    // FFmpeg ranks the audio tracks and picks one; the -1 arguments leave the choice to it.
    const int streamIndex = av_find_best_stream(context, AVMEDIA_TYPE_AUDIO, -1, -1, nullptr, 0);
    if (streamIndex < 0) return fail(makeMediaError(MediaErrorNoAudio, path, "No audio track"));
    AVStream* stream = context->streams[streamIndex];
    auto codec = input->openDecoder(*stream);
    if (!codec) return fail(makeMediaError(MediaErrorNoAudio, path, "No decoder for the audio track"));
    // The opened decoder's rate wins; the container's value only fills in when the decoder has
    // none.
    const int rate = codec->sample_rate > 0 ? codec->sample_rate : stream->codecpar->sample_rate;
    if (rate <= 0 || codec->ch_layout.nb_channels <= 0)
        return fail(makeMediaError(MediaErrorNoAudio, path, "The audio track has no sample rate or channels"));

    std::unique_ptr<AudioStream> audio(new AudioStream);
    audio->path_ = path;
    audio->streamIndex_ = streamIndex;
    audio->stream_ = stream;
    audio->sampleRate_ = rate;
    audio->channels_ = codec->ch_layout.nb_channels;
    // A track may give a channel count without saying which speakers they are. The default layout
    // for that count is assumed then, stereo for 2, so the resampler has a layout to mix from.
    if (codec->ch_layout.order == AV_CHANNEL_ORDER_UNSPEC)
        av_channel_layout_default(&audio->inputLayout_, codec->ch_layout.nb_channels);
    else
        av_channel_layout_copy(&audio->inputLayout_, &codec->ch_layout);
    // Converts from the track's time base to frames: 180000 ticks of 1/90000 s at 48000 Hz are
    // 96000 frames. The container's duration is in microseconds.
    if (stream->duration != AV_NOPTS_VALUE && stream->duration > 0)
        audio->durationFrames_ = av_rescale_q(stream->duration, stream->time_base, AVRational{1, rate});
    else if (context->duration != AV_NOPTS_VALUE && context->duration > 0)
        audio->durationFrames_ = av_rescale_q(context->duration, AV_TIME_BASE_Q, AVRational{1, rate});
    audio->bitsPerSample_ = unsigned(std::max(0, av_get_bits_per_sample(stream->codecpar->codec_id)));
    audio->codec_ = std::move(codec);
    audio->input_ = std::move(input);
    return audio;
}

AudioStream::~AudioStream() {
    av_channel_layout_uninit(&inputLayout_);
}

Converter AudioStream::makeConverter(const AVChannelLayout& layout, AVSampleFormat format, int rate,
                                     const std::vector<double>* matrix) const {
    // FFmpeg 5.1 takes the layouts by non-const pointer; it only reads them.
    AVChannelLayout out{};
    AVChannelLayout in{};
    av_channel_layout_copy(&out, &layout);
    av_channel_layout_copy(&in, &inputLayout_);
    SwrContext* raw = nullptr;
    const int made = swr_alloc_set_opts2(&raw, &out, format, rate, &in, codec_->sample_fmt, sampleRate_, 0, nullptr);
    av_channel_layout_uninit(&out);
    av_channel_layout_uninit(&in);
    // Owned from here on, so the early returns below free it.
    Converter swr(raw);
    if (made < 0 || !swr) return nullptr;
    // The matrix has to be set before swr_init. It needs one value per output and input channel
    // pair, 12 for 5.1 to stereo, and its row stride is the input channel count.
    if (matrix) {
        if (matrix->size() != size_t(layout.nb_channels) * size_t(channels_) ||
            swr_set_matrix(swr.get(), matrix->data(), channels_) < 0)
            return nullptr;
    }
    if (swr_init(swr.get()) < 0) return nullptr;
    return swr;
}

// Seeks in the track's own timestamps, so the start time is added after scaling. Frame 48000 with
// a backoff of 1024 at 48000 Hz targets frame 46976, which is tick 88080 in a 1/90000 time base.
// Targets before the start are clamped to 0.
void AudioStream::seekDemuxer(int64_t frame, int64_t backoff) {
    const int64_t origin = stream_->start_time != AV_NOPTS_VALUE ? stream_->start_time : 0;
    const int64_t target = std::max<int64_t>(0, frame - std::max<int64_t>(backoff, 0));
    const int64_t ts = av_rescale_q(target, AVRational{1, sampleRate_}, stream_->time_base) + origin;
    input_->restartDeadline(kReadDeadline);
    if (av_seek_frame(input_->context(), streamIndex_, ts, AVSEEK_FLAG_BACKWARD) < 0)
        av_seek_frame(input_->context(), streamIndex_, origin, AVSEEK_FLAG_BACKWARD | AVSEEK_FLAG_ANY);
    // Drops what the decoder still holds from the old position, and lets a decoder that was
    // drained at the end accept packets again.
    avcodec_flush_buffers(codec_.get());
}

// Handles one packet per call. A packet of another track is skipped and also answers Sent, so Sent
// does not promise a new frame.
AudioStream::ReadResult AudioStream::readPacket(AVPacket* packet, const char* who) {
    input_->restartDeadline(kReadDeadline);
    const int read = av_read_frame(input_->context(), packet);
    if (read < 0) {
        if (read != AVERROR_EOF) logFormat("%s: reading %s stopped: %s", who, path_.c_str(), averrorText(read).c_str());
        // A null packet starts draining: the frames the decoder still holds can be received after
        // Ended.
        avcodec_send_packet(codec_.get(), nullptr);
        return ReadResult::Ended;
    }
    ReadResult result = ReadResult::Sent;
    if (packet->stream_index == streamIndex_) {
        const int sent = avcodec_send_packet(codec_.get(), packet);
        if (sent < 0 && sent != AVERROR(EAGAIN)) result = ReadResult::Damaged;
    }
    av_packet_unref(packet);
    return result;
}

// An offset equal to the frame's length is accepted and leaves no samples to read. For 16-bit
// stereo, offset 100 is 200 bytes into each plane when planar, and 400 bytes into the single plane
// when interleaved.
bool AudioStream::framePlanes(const AVFrame& frame, int offset, std::vector<const uint8_t*>& planes) const {
    const auto format = AVSampleFormat(frame.format);
    const int channels = frame.ch_layout.nb_channels;
    if (format != codec_->sample_fmt || channels != channels_ || offset < 0 || offset > frame.nb_samples) return false;
    planes.resize(size_t(channels));
    const size_t bytes = size_t(av_get_bytes_per_sample(format));
    if (av_sample_fmt_is_planar(format)) {
        for (int c = 0; c < channels; ++c) planes[size_t(c)] = frame.extended_data[c] + size_t(offset) * bytes;
    } else {
        // Interleaved samples all lie in plane 0; the other entries are not set here.
        planes[0] = frame.extended_data[0] + size_t(offset) * bytes * size_t(channels);
    }
    return true;
}

// The inverse of seekDemuxer's scaling: the start time is subtracted first, so a timestamp before
// it gives a negative frame.
std::optional<int64_t> AudioStream::frameStart(const AVFrame& frame) const {
    const int64_t pts = frame.best_effort_timestamp;
    if (pts == AV_NOPTS_VALUE) return std::nullopt;
    const int64_t origin = stream_->start_time != AV_NOPTS_VALUE ? stream_->start_time : 0;
    return av_rescale_q(pts - origin, stream_->time_base, AVRational{1, sampleRate_});
}

}  // namespace platform::media::detail
