/*
 * Turns FFmpeg's separate steps of sending packets and receiving frames into one call, next(),
 * which feeds the decoder until a frame comes out. open() reads the file through an input of its
 * own and checks the asset's track against it before making the decoder. draining_, ended_ and
 * timedOut_ record how far the stream has got, and seek() clears them along with the decoder's
 * buffers. packet_ and frame_ are reused from call to call, so each is unreferenced after use.
 */
#include <Platform/media/detail/VideoDecoder.h>

#include <Platform/foundation/Log.h>
#include <Platform/media/MediaError.h>

#include <chrono>

namespace platform::media::detail {

namespace {

// How long reading one frame may take before the file counts as hung.
constexpr auto kFrameDeadline = std::chrono::seconds(10);

}  // namespace

std::unique_ptr<VideoDecoder> VideoDecoder::open(const MediaAsset& asset, int threads, std::shared_ptr<Error>* error) {
    auto fail = [&](MediaErrorCode code, const std::string& text) -> std::unique_ptr<VideoDecoder> {
        if (error) *error = makeMediaError(code, asset.path(), text);
        return nullptr;
    };
    const auto& track = asset.firstVideoTrack();
    if (!track || !track->decodable) return fail(MediaErrorNoVideo, "No decodable video track");
    std::unique_ptr<VideoDecoder> decoder(new VideoDecoder);
    decoder->path_ = asset.path();
    decoder->input_ = FFmpegInput::open(asset.path(), kFrameDeadline, error);
    // FFmpegInput::open has already filled in the error.
    if (!decoder->input_) return nullptr;
    AVFormatContext* context = decoder->input_->context();
    // The index comes from the asset, but the file has just been opened again and may hold fewer
    // streams by now.
    if (track->streamIndex >= int(context->nb_streams)) return fail(MediaErrorNoVideo, "The video track is gone");
    const AVStream& stream = *context->streams[track->streamIndex];
    if (!frameSizeAllowed(stream.codecpar->width, stream.codecpar->height))
        return fail(MediaErrorDecodeFailed, "Frames of " + std::to_string(stream.codecpar->width) + " x " +
                                                std::to_string(stream.codecpar->height) + " pixels are too large");
    decoder->decoder_ = decoder->input_->openDecoder(stream, threads);
    if (!decoder->decoder_) return fail(MediaErrorNoVideo, "The video decoder does not open");
    // Both are allocated by the member initializers, so a failure there shows only here.
    if (!decoder->packet_ || !decoder->frame_) return fail(MediaErrorDecodeFailed, "Out of memory");
    decoder->streamIndex_ = track->streamIndex;
    decoder->timeBase_ = stream.time_base;
    return decoder;
}

Size VideoDecoder::encodedSize() const {
    const AVStream& stream = *input_->context()->streams[streamIndex_];
    return {double(stream.codecpar->width), double(stream.codecpar->height)};
}

int64_t VideoDecoder::firstPacketDuration() {
    input_->restartDeadline(kFrameDeadline);
    while (av_read_frame(input_->context(), packet_.get()) >= 0) {
        const bool ours = packet_->stream_index == streamIndex_;
        // Copied first, because av_packet_unref resets the packet's fields.
        const int64_t duration = packet_->duration;
        av_packet_unref(packet_.get());
        if (ours) return duration > 0 ? duration : 0;
    }
    return 0;
}

void VideoDecoder::seek(int64_t pts) {
    input_->restartDeadline(kFrameDeadline);
    AVFormatContext* context = input_->context();
    // When there is no way back to a keyframe before pts, go to time 0 and accept a frame that is
    // not a keyframe.
    if (av_seek_frame(context, streamIndex_, pts, AVSEEK_FLAG_BACKWARD) < 0)
        av_seek_frame(context, streamIndex_, 0, AVSEEK_FLAG_BACKWARD | AVSEEK_FLAG_ANY);
    // Besides dropping frames from the old position, this lets a drained decoder take packets
    // again.
    avcodec_flush_buffers(decoder_.get());
    draining_ = ended_ = timedOut_ = false;
}

int64_t VideoDecoder::presentationTime(const AVFrame& frame) {
    // FFmpeg works out the best-effort time from both the packet's and the frame's timestamps, so
    // it can exist where pts is missing.
    return frame.best_effort_timestamp != AV_NOPTS_VALUE ? frame.best_effort_timestamp : frame.pts;
}

FramePtr VideoDecoder::next() {
    while (!ended_) {
        // Restarted on each pass, so a long run of packets from other tracks does not add up to a
        // timeout.
        input_->restartDeadline(kFrameDeadline);
        const int received = avcodec_receive_frame(decoder_.get(), frame_.get());
        if (received >= 0) {
            FramePtr out(av_frame_alloc());
            // Moves the references without copying pixels and leaves frame_ blank for the next
            // receive.
            if (out) av_frame_move_ref(out.get(), frame_.get());
            av_frame_unref(frame_.get());
            return out;
        }
        if (received == AVERROR_EOF) break;
        if (received != AVERROR(EAGAIN)) {
            logLine("Movie: skipped a frame of " + path_ + " that does not decode: " + averrorText(received));
            // While draining, no new packet can get the decoder past the error, so the stream ends
            // here.
            if (draining_) break;
            continue;
        }
        if (draining_) break;
        if (av_read_frame(input_->context(), packet_.get()) < 0) {
            if (input_->deadlinePassed()) {
                timedOut_ = true;
                logLine("Movie: reading " + path_ + " timed out");
                break;
            }
            // The end of the file, or of what a truncated file holds.
            draining_ = true;
            // A null packet starts draining: the decoder gives out the frames it still holds, then
            // AVERROR_EOF.
            avcodec_send_packet(decoder_.get(), nullptr);
            continue;
        }
        if (packet_->stream_index == streamIndex_) {
            const int sent = avcodec_send_packet(decoder_.get(), packet_.get());
            if (sent < 0 && sent != AVERROR(EAGAIN))
                logLine("Movie: skipped a packet of " + path_ + " that does not decode: " + averrorText(sent));
        }
        // Packets of other tracks hold references too and are released here as well.
        av_packet_unref(packet_.get());
    }
    // Later calls return null at once until seek() clears this.
    ended_ = true;
    return nullptr;
}

}  // namespace platform::media::detail
