/*
 * Delivers the frames of a time range one by one as ARGB images. open prepares the asset and the
 * decoder, the constructor seeks to the range's start, and each nextFrame call pulls converted
 * frames from decodedFrame and sorts them against the range. held_ and pending_ carry frames over
 * where the range's start falls between two of them. Once status_ has left Reading, nothing more
 * is decoded.
 */
#include <Platform/media/MovieFrameReader.h>

#include <Platform/foundation/Log.h>
#include <Platform/media/MediaError.h>
#include <Platform/media/detail/VideoDecoder.h>

extern "C" {
#include <libswscale/swscale.h>
}

#include <utility>

namespace platform::media {

struct MovieFrameReader::Decoding {
    std::unique_ptr<detail::VideoDecoder> decoder;
    // Slice threads on every core; buffers for the frames a reader and its caller hold at once
    // (the one held back before the range, the one pending, the caller's current and next).
    detail::FrameConverter converter{SWS_POINT, 0, 4};
};

std::unique_ptr<MovieFrameReader> MovieFrameReader::open(const std::string& path, MediaTimeRange range,
                                                         std::shared_ptr<Error>* error) {
    auto asset = MediaAsset::open(path, error);
    if (!asset) return nullptr;
    auto decoding = std::make_unique<Decoding>();
    decoding->decoder = detail::VideoDecoder::open(*asset, 0, error);
    if (!decoding->decoder) return nullptr;
    return std::make_unique<MovieFrameReader>(std::move(asset), std::move(decoding), range);
}

MovieFrameReader::MovieFrameReader(std::shared_ptr<MediaAsset> asset, std::unique_ptr<Decoding> decoding,
                                   MediaTimeRange range)
    : asset_(std::move(asset)), decoding_(std::move(decoding)), range_(range) {
    detail::VideoDecoder& decoder = *decoding_->decoder;
    const AVRational timeBase = decoder.timeBase();
    const int64_t duration = decoder.firstPacketDuration();
    // MediaTime has no numerator, so it is multiplied into the value: one tick of 1001/30000
    // becomes value 1001 at scale 30000.
    firstPacketDuration_ = {duration > 0 ? duration * timeBase.num : 1, timeBase.den};
    // An invalid start would compare above every frame and make end() invalid too, so nextFrame
    // would hold back the whole movie. This must come before the seek, which divides by the
    // start's time scale.
    if (!range_.start.isValid()) range_.start = {0, timeBase.den};
    // Rounding down keeps the target at or before the start. A start of 110/600 s in a time base
    // of 1/25 is 4.58 ticks and gives 4; rounding to nearest would give 5, already past it.
    decoder.seek(av_rescale_q_rnd(range_.start.value, {1, range_.start.timescale}, timeBase, AV_ROUND_DOWN));
}

MovieFrameReader::~MovieFrameReader() = default;

Size MovieFrameReader::encodedSize() const { return decoding_->decoder->encodedSize(); }

void MovieFrameReader::fail(std::shared_ptr<Error> error) {
    status_ = Status::Failed;
    error_ = std::move(error);
    logLine("Movie: reading " + asset_->path() + " failed: " + error_->localizedDescription());
}

std::optional<MovieFrameReader::Frame> MovieFrameReader::nextFrame() {
    // This frame has already passed the test against the range's end, so it goes out before
    // anything else is decoded.
    if (pending_) return std::exchange(pending_, std::nullopt);
    if (status_ != Status::Reading) return std::nullopt;
    while (true) {
        auto frame = decodedFrame();
        if (!frame || !(frame->time < range_.end())) {
            // decodedFrame also returns nothing after fail(), and that Failed status must not be
            // overwritten.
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
            // With a start of 1.00 s and frames at 0.96 and 1.02, the frame at 0.96 goes out now
            // and the one at 1.02 on the next call. Afterwards held_ is empty, so later frames
            // pass straight through.
            pending_ = std::move(frame);
            return std::exchange(held_, std::nullopt);
        }
        held_.reset();
        return frame;
    }
}

std::optional<MovieFrameReader::Frame> MovieFrameReader::decodedFrame() {
    Decoding& d = *decoding_;
    const AVRational timeBase = d.decoder->timeBase();
    while (auto frame = d.decoder->next()) {
        const int64_t pts = detail::VideoDecoder::presentationTime(*frame);
        // Without a presentation time the frame cannot be placed in the range.
        if (pts == AV_NOPTS_VALUE) continue;
        const int width = frame->width, height = frame->height;
        auto pixels = d.converter.convert(*frame, width, height);
        if (pixels.empty()) {
            // Ends the reading instead of skipping the frame, so that the caller does not get a
            // sequence with a silent gap.
            fail(makeMediaError(MediaErrorDecodeFailed, asset_->path(), "A frame cannot be converted"));
            return std::nullopt;
        }
        return Frame{MediaTime{pts * timeBase.num, timeBase.den},
                     image::Image::make(size_t(width), size_t(height), size_t(width) * 4, image::PixelFormat::ARGB,
                                        std::move(pixels))};
    }
    // The decoder returns no frame both at the end and on a timeout; only the timeout is a
    // failure, and nextFrame turns the other case into Completed.
    if (d.decoder->timedOut()) fail(makeMediaError(MediaErrorTimedOut, asset_->path(), "Timed out while reading"));
    return std::nullopt;
}

}  // namespace platform::media
