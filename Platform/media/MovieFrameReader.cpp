#include <Platform/media/MovieFrameReader.h>

#include <Platform/foundation/Log.h>
#include <Platform/media/MediaError.h>
#include <Platform/media/detail/FFmpegInput.h>
#include <Platform/media/detail/VideoFrames.h>

extern "C" {
#include <libswscale/swscale.h>
}

#include <chrono>
#include <utility>

namespace platform::media {

namespace {

// How long reading one frame may take before the file counts as hung.
constexpr auto kFrameDeadline = std::chrono::seconds(10);

}  // namespace

struct MovieFrameReader::Decoding {
    std::unique_ptr<detail::FFmpegInput> input;
    std::unique_ptr<AVCodecContext, void (*)(AVCodecContext*)> decoder{nullptr, nullptr};
    int streamIndex = -1;
    AVRational timeBase{1, 1};
    detail::PacketPtr packet{av_packet_alloc()};
    detail::FramePtr frame{av_frame_alloc()};
    detail::FrameConverter converter{SWS_POINT};
    bool draining = false;
};

std::unique_ptr<MovieFrameReader> MovieFrameReader::open(const std::string& path, MediaTimeRange range,
                                                         std::shared_ptr<Error>* error) {
    auto fail = [&](MediaErrorCode code, const std::string& text) -> std::unique_ptr<MovieFrameReader> {
        if (error) *error = makeMediaError(code, path, text);
        return nullptr;
    };
    auto asset = MediaAsset::open(path, error);
    if (!asset) return nullptr;
    const auto& track = asset->firstVideoTrack();
    if (!track || !track->decodable) return fail(MediaErrorNoVideo, "No decodable video track");

    auto decoding = std::make_unique<Decoding>();
    decoding->input = detail::FFmpegInput::open(path, kFrameDeadline, error);
    if (!decoding->input) return nullptr;
    AVFormatContext* context = decoding->input->context();
    if (track->streamIndex >= int(context->nb_streams)) return fail(MediaErrorNoVideo, "The video track is gone");
    const AVStream& stream = *context->streams[track->streamIndex];
    if (!detail::frameSizeAllowed(stream.codecpar->width, stream.codecpar->height))
        return fail(MediaErrorDecodeFailed, "Frames of " + std::to_string(stream.codecpar->width) + " x " +
                                                std::to_string(stream.codecpar->height) + " pixels are too large");
    decoding->decoder = decoding->input->openDecoder(stream, 0);
    if (!decoding->decoder) return fail(MediaErrorNoVideo, "The video decoder does not open");
    if (!decoding->packet || !decoding->frame) return fail(MediaErrorDecodeFailed, "Out of memory");
    decoding->streamIndex = track->streamIndex;
    decoding->timeBase = stream.time_base;
    return std::make_unique<MovieFrameReader>(std::move(asset), std::move(decoding), range);
}

MovieFrameReader::MovieFrameReader(std::shared_ptr<MediaAsset> asset, std::unique_ptr<Decoding> decoding,
                                   MediaTimeRange range)
    : asset_(std::move(asset)), decoding_(std::move(decoding)), range_(range) {
    AVFormatContext* context = decoding_->input->context();
    const int32_t timescale = decoding_->timeBase.den;
    firstPacketDuration_ = {1, timescale};
    // The first packet's duration, then back to where reading starts.
    while (av_read_frame(context, decoding_->packet.get()) >= 0) {
        const bool ours = decoding_->packet->stream_index == decoding_->streamIndex;
        const int64_t duration = decoding_->packet->duration;
        av_packet_unref(decoding_->packet.get());
        if (!ours) continue;
        if (duration > 0) firstPacketDuration_ = MediaTime{duration * decoding_->timeBase.num, timescale};
        break;
    }
    if (!range_.start.isValid()) range_.start = {0, timescale};
    const MediaTime start = range_.start.rescaled(timescale);
    if (av_seek_frame(context, decoding_->streamIndex, start.value, AVSEEK_FLAG_BACKWARD) < 0)
        av_seek_frame(context, decoding_->streamIndex, 0, AVSEEK_FLAG_BACKWARD | AVSEEK_FLAG_ANY);
}

MovieFrameReader::~MovieFrameReader() = default;

Size MovieFrameReader::encodedSize() const {
    const AVStream& stream = *decoding_->input->context()->streams[decoding_->streamIndex];
    return {double(stream.codecpar->width), double(stream.codecpar->height)};
}

void MovieFrameReader::fail(std::shared_ptr<Error> error) {
    status_ = Status::Failed;
    error_ = std::move(error);
    logLine("Movie: reading " + asset_->path() + " failed: " + error_->localizedDescription());
}

std::optional<MovieFrameReader::Frame> MovieFrameReader::nextFrame() {
    if (pending_) return std::exchange(pending_, std::nullopt);
    if (status_ != Status::Reading) return std::nullopt;
    while (true) {
        auto frame = decodedFrame();
        if (!frame || !(frame->time < range_.end())) {
            if (status_ == Status::Reading) status_ = Status::Completed;
            // A range that starts after the last frame still gets that frame.
            return std::exchange(held_, std::nullopt);
        }
        if (frame->time < range_.start) {
            held_ = std::move(frame);
            continue;
        }
        // The frame before the start holds the start, unless this one starts exactly there.
        if (held_ && range_.start < frame->time) {
            pending_ = std::move(frame);
            return std::exchange(held_, std::nullopt);
        }
        held_.reset();
        return frame;
    }
}

std::optional<MovieFrameReader::Frame> MovieFrameReader::decodedFrame() {
    Decoding& d = *decoding_;
    AVFormatContext* context = d.input->context();
    while (true) {
        d.input->restartDeadline(kFrameDeadline);
        const int received = avcodec_receive_frame(d.decoder.get(), d.frame.get());
        if (received >= 0) {
            const int64_t pts = d.frame->best_effort_timestamp != AV_NOPTS_VALUE ? d.frame->best_effort_timestamp
                                                                                   : d.frame->pts;
            const int width = d.frame->width, height = d.frame->height;
            auto pixels = d.converter.convert(*d.frame, width, height);
            av_frame_unref(d.frame.get());
            if (pts == AV_NOPTS_VALUE) continue;
            if (pixels.empty()) {
                fail(makeMediaError(MediaErrorDecodeFailed, asset_->path(), "A frame cannot be converted"));
                return std::nullopt;
            }
            const MediaTime time{pts * d.timeBase.num, d.timeBase.den};
            return Frame{time, image::Image::make(size_t(width), size_t(height), size_t(width) * 4,
                                                  image::PixelFormat::ARGB, std::move(pixels))};
        }
        if (received == AVERROR_EOF) return std::nullopt;
        if (received != AVERROR(EAGAIN)) {
            logLine("Movie: skipped a frame of " + asset_->path() + " that does not decode: " +
                    detail::averrorText(received));
            if (d.draining) return std::nullopt;
            continue;
        }
        if (d.draining) return std::nullopt;
        const int read = av_read_frame(context, d.packet.get());
        if (read < 0) {
            if (d.input->deadlinePassed()) {
                fail(makeMediaError(MediaErrorTimedOut, asset_->path(), "Timed out while reading"));
                return std::nullopt;
            }
            // The end of the file, or of what a truncated file holds: what was decoded is shown.
            d.draining = true;
            avcodec_send_packet(d.decoder.get(), nullptr);
            continue;
        }
        if (d.packet->stream_index == d.streamIndex) {
            const int sent = avcodec_send_packet(d.decoder.get(), d.packet.get());
            if (sent < 0 && sent != AVERROR(EAGAIN))
                logLine("Movie: skipped a packet of " + asset_->path() + " that does not decode: " +
                        detail::averrorText(sent));
        }
        av_packet_unref(d.packet.get());
    }
}

}  // namespace platform::media
