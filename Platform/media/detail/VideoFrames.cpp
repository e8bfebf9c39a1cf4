/*
 * Converts decoded frames to ARGB with swscale, choosing the colour matrix and range from each
 * frame. convert() checks the sizes, has prepare() make or reuse the scaler, takes a buffer from
 * the pool or from fresh memory, and points target_ at it so that swscale writes straight into it.
 * The scaler and the values it was made for stay between calls, so a steady stream pays for the
 * setup once.
 */
#include <Platform/media/detail/VideoFrames.h>

extern "C" {
#include <libavutil/opt.h>
#include <libswscale/swscale.h>
}

namespace platform::media::detail {

namespace {

// The swscale matrix for a frame: as tagged, else BT.709 for HD pictures and BT.601 below.
int matrixOf(const AVFrame& frame) {
    switch (frame.colorspace) {
    case AVCOL_SPC_BT709: return SWS_CS_ITU709;
    case AVCOL_SPC_FCC: return SWS_CS_FCC;
    case AVCOL_SPC_BT470BG:
    case AVCOL_SPC_SMPTE170M: return SWS_CS_ITU601;
    case AVCOL_SPC_SMPTE240M: return SWS_CS_SMPTE240M;
    case AVCOL_SPC_BT2020_NCL:
    case AVCOL_SPC_BT2020_CL: return SWS_CS_BT2020;
    // An untagged 1280x720 frame gets BT.709; an untagged 720x576 one gets BT.601, as 576 is not
    // above the limit.
    default: return frame.height > 576 ? SWS_CS_ITU709 : SWS_CS_ITU601;
    }
}

bool isFullRange(const AVFrame& frame) {
    if (frame.color_range == AVCOL_RANGE_JPEG) return true;
    // The deprecated full-range formats say so by their name only.
    switch (frame.format) {
    case AV_PIX_FMT_YUVJ420P:
    case AV_PIX_FMT_YUVJ422P:
    case AV_PIX_FMT_YUVJ444P:
    case AV_PIX_FMT_YUVJ440P:
    case AV_PIX_FMT_YUVJ411P: return true;
    // A frame whose range is not set counts as limited.
    default: return false;
    }
}

}  // namespace

bool frameSizeAllowed(int width, int height) {
    // The limit itself is allowed: 8192 x 8192 passes, 8193 x 100 does not. It also bounds the
    // sums in convert(): a row is at most 32768 bytes and a picture 268435456.
    return width > 0 && height > 0 && width <= kMaxFrameSide && height <= kMaxFrameSide;
}

FrameConverter::FrameConverter(int scaleFlags, int threads, size_t pooledFrames)
    : scaleFlags_(scaleFlags), threads_(threads),
      pool_(pooledFrames > 0 ? image::PixelBufferPool::make(pooledFrames) : nullptr) {}

FrameConverter::~FrameConverter() { sws_freeContext(scaler_); }

bool FrameConverter::prepare(const AVFrame& frame, int width, int height) {
    if (!scaler_ || frame.width != sourceWidth_ || frame.height != sourceHeight_ || frame.format != sourceFormat_ ||
        width != width_ || height != height_) {
        // Sizes and formats are fixed once a scaler is initialised, so a change needs a new one.
        sws_freeContext(scaler_);
        scaler_ = sws_alloc_context();
        if (!scaler_) return false;
        av_opt_set_int(scaler_, "srcw", frame.width, 0);
        av_opt_set_int(scaler_, "srch", frame.height, 0);
        av_opt_set_int(scaler_, "src_format", frame.format, 0);
        av_opt_set_int(scaler_, "dstw", width, 0);
        av_opt_set_int(scaler_, "dsth", height, 0);
        av_opt_set_int(scaler_, "dst_format", AV_PIX_FMT_ARGB, 0);
        av_opt_set_int(scaler_, "sws_flags", scaleFlags_, 0);
        av_opt_set_int(scaler_, "threads", threads_, 0);
        if (sws_init_context(scaler_, nullptr, nullptr) < 0) {
            sws_freeContext(scaler_);
            // Left null so that the next call tries again instead of using a freed scaler.
            scaler_ = nullptr;
            return false;
        }
        sourceWidth_ = frame.width, sourceHeight_ = frame.height, sourceFormat_ = frame.format;
        width_ = width, height_ = height;
        // No matrix or range has the value -1, so a new scaler is sure to get its colour details
        // below.
        matrix_ = fullRange_ = -1;
    }
    // Setting the matrix rebuilds the scaler's tables (on every slice thread): only on a change.
    const int matrix = matrixOf(frame), fullRange = isFullRange(frame) ? 1 : 0;
    if (matrix != matrix_ || fullRange != fullRange_) {
        // The frame's matrix and range go in, full range comes out. Brightness 0 and 1 << 16 (1.0
        // in 16.16 fixed point) for contrast and saturation leave the picture unadjusted.
        sws_setColorspaceDetails(scaler_, sws_getCoefficients(matrix), fullRange, sws_getCoefficients(SWS_CS_DEFAULT),
                                 1, 0, 1 << 16, 1 << 16);
        matrix_ = matrix, fullRange_ = fullRange;
    }
    return true;
}

image::PixelBuffer FrameConverter::convert(const AVFrame& frame, int width, int height) {
    if (!frameSizeAllowed(frame.width, frame.height) || !frameSizeAllowed(width, height)) return {};
    if (!target_ || !prepare(frame, width, height)) return {};
    // Widened before multiplying; 1920 x 1080 gives 8294400 bytes in rows of 7680.
    const size_t bytes = size_t(width) * size_t(height) * 4;
    auto pixels = pool_ ? pool_->take(bytes) : image::PixelBuffer::allocate(bytes);
    if (pixels.empty()) return pixels;
    // The scaler writes into our buffer through a frame that references it without owning it.
    target_->format = AV_PIX_FMT_ARGB;
    target_->width = width;
    target_->height = height;
    target_->data[0] = pixels.data();
    target_->linesize[0] = width * 4;
    // sws_scale_frame allocates a picture of its own when the target has no buffer reference. The
    // free callback does nothing because pixels owns the memory.
    target_->buf[0] = av_buffer_create(pixels.data(), bytes, [](void*, uint8_t*) {}, nullptr, 0);
    const int scaled = target_->buf[0] ? sws_scale_frame(scaler_, target_.get(), &frame) : AVERROR(ENOMEM);
    // Runs on failure too, so target_ keeps no pointer to memory that leaves with the caller or is
    // released here.
    av_frame_unref(target_.get());
    if (scaled < 0) return {};
    return pixels;
}

}  // namespace platform::media::detail
