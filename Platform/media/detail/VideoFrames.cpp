#include <Platform/media/detail/VideoFrames.h>

extern "C" {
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
    default: return false;
    }
}

}  // namespace

bool frameSizeAllowed(int width, int height) {
    return width > 0 && height > 0 && width <= kMaxFrameSide && height <= kMaxFrameSide;
}

FrameConverter::~FrameConverter() { sws_freeContext(scaler_); }

image::PixelBuffer FrameConverter::convert(const AVFrame& frame, int width, int height) {
    if (!frameSizeAllowed(frame.width, frame.height) || !frameSizeAllowed(width, height)) return {};
    scaler_ = sws_getCachedContext(scaler_, frame.width, frame.height, AVPixelFormat(frame.format), width, height,
                                   AV_PIX_FMT_ARGB, scaleFlags_, nullptr, nullptr, nullptr);
    if (!scaler_) return {};
    const int* coefficients = sws_getCoefficients(matrixOf(frame));
    sws_setColorspaceDetails(scaler_, coefficients, isFullRange(frame) ? 1 : 0, sws_getCoefficients(SWS_CS_DEFAULT), 1,
                             0, 1 << 16, 1 << 16);
    auto pixels = image::PixelBuffer::allocate(size_t(width) * size_t(height) * 4);
    if (!pixels.empty()) {
        uint8_t* planes[4] = {pixels.data(), nullptr, nullptr, nullptr};
        int strides[4] = {width * 4, 0, 0, 0};
        sws_scale(scaler_, frame.data, frame.linesize, 0, frame.height, planes, strides);
    }
    return pixels;
}

}  // namespace platform::media::detail
