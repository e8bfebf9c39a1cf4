// WebP through libwebp: still pictures decoded straight into premultiplied memory in the asked
// order; animations through the demuxer's frame count and the animation decoder's canvas.
#include <Platform/image/detail/Codec.h>

#include <Platform/foundation/Log.h>

#include <webp/decode.h>
#include <webp/demux.h>

#include <memory>

namespace platform::image::detail {

namespace {

// Reads the container with the demuxer to learn the frame count, canvas size, alpha and colour
// profile, then picks one of two ways to get pixels. A lone picture without the animation flag is
// decoded directly into the caller's frame. Anything else is played from the first frame up to the
// one asked for, and the resulting canvas is converted row by row. Nothing is kept between calls,
// so the container is parsed again in each of them.
struct DemuxDeleter {
    void operator()(WebPDemuxer* d) const { WebPDemuxDelete(d); }
};
struct AnimDeleter {
    void operator()(WebPAnimDecoder* d) const { WebPAnimDecoderDelete(d); }
};

// The demuxer points into bytes without copying them, so bytes must outlive the result. Null means
// that the container could not be parsed.
std::unique_ptr<WebPDemuxer, DemuxDeleter> demux(const Data& bytes) {
    WebPData data{bytes.data(), bytes.size()};
    return std::unique_ptr<WebPDemuxer, DemuxDeleter>(WebPDemux(&data));
}

// The modes with a capital A and lowercase colours are libwebp's premultiplied ones. ARGB and XRGB
// share MODE_Argb, so the X byte receives the alpha value.
WEBP_CSP_MODE premultipliedMode(PixelFormat format) {
    switch (format) {
    case PixelFormat::BGRA: return MODE_bgrA;
    case PixelFormat::RGBA: return MODE_rgbA;
    case PixelFormat::ARGB:
    case PixelFormat::XRGB: break;
    }
    return MODE_Argb;
}

class WebPCodec final : public Codec {
public:
    const char* type() const override { return "org.webmproject.webp"; }

    size_t count(const Data& bytes) const override {
        auto d = demux(bytes);
        return d ? size_t(WebPDemuxGetI(d.get(), WEBP_FF_FRAME_COUNT)) : 0;
    }

    bool info(const Data& bytes, size_t index, FrameInfo& info) const override {
        auto d = demux(bytes);
        if (!d || index >= WebPDemuxGetI(d.get(), WEBP_FF_FRAME_COUNT)) return false;
        info.width = WebPDemuxGetI(d.get(), WEBP_FF_CANVAS_WIDTH);
        info.height = WebPDemuxGetI(d.get(), WEBP_FF_CANVAS_HEIGHT);
        info.hasAlpha = (WebPDemuxGetI(d.get(), WEBP_FF_FORMAT_FLAGS) & ALPHA_FLAG) != 0;
        // When the container flag is unset, the bitstream header is asked as well. If that cannot
        // be read, the picture counts as opaque.
        if (!info.hasAlpha) {
            WebPBitstreamFeatures features;
            if (WebPGetFeatures(bytes.data(), bytes.size(), &features) == VP8_STATUS_OK) info.hasAlpha = features.has_alpha;
        }
        WebPChunkIterator chunk;
        // Chunk numbers start at 1. The iterator is released only after a successful lookup, once
        // the profile has been read from it.
        if (WebPDemuxGetChunk(d.get(), "ICCP", 1, &chunk)) {
            info.profile = ColorSpace::withICCProfile(chunk.chunk.bytes, chunk.chunk.size);
            WebPDemuxReleaseChunkIterator(&chunk);
        }
        return info.width > 0 && info.height > 0;
    }

    bool decode(const Data& bytes, size_t index, size_t, size_t, PixelFormat format, Decoded& out) const override {
        auto d = demux(bytes);
        if (!d || index >= WebPDemuxGetI(d.get(), WEBP_FF_FRAME_COUNT)) {
            logFormat("WebP frame %zu not decoded: unreadable container", index);
            return false;
        }
        const size_t width = WebPDemuxGetI(d.get(), WEBP_FF_CANVAS_WIDTH);
        const size_t height = WebPDemuxGetI(d.get(), WEBP_FF_CANVAS_HEIGHT);
        if (!allocateFrame(out, width, height, "WebP")) return false;
        // An animation of one frame must not take the still path: libwebp's plain decoder rejects
        // animated files, and the frame may cover just part of the canvas.
        if (WebPDemuxGetI(d.get(), WEBP_FF_FRAME_COUNT) == 1 && !(WebPDemuxGetI(d.get(), WEBP_FF_FORMAT_FLAGS) & ANIMATION_FLAG))
            return decodeStill(bytes, format, out);
        return decodeFrame(bytes, index, format, out);
    }

private:
    static bool decodeStill(const Data& bytes, PixelFormat format, Decoded& out) {
        WebPDecoderConfig config;
        if (!WebPInitDecoderConfig(&config)) return false;
        config.output.colorspace = premultipliedMode(format);
        // libwebp writes into the frame's own memory, limited by the stride and size below, so
        // there is no output buffer to free afterwards.
        config.output.is_external_memory = 1;
        config.output.u.RGBA.rgba = out.pixels.data();
        config.output.u.RGBA.stride = int(out.rowBytes);
        config.output.u.RGBA.size = out.pixels.size();
        // Incremental decoding keeps the rows of a truncated file.
        WebPIDecoder* decoder = WebPINewDecoder(&config.output);
        if (!decoder) return false;
        const VP8StatusCode status = WebPIUpdate(decoder, bytes.data(), bytes.size());
        int rows = 0;
        // The row count has to be fetched before the decoder is deleted, since it describes the
        // decoder's progress.
        WebPIDecGetRGB(decoder, &rows, nullptr, nullptr, nullptr);
        WebPIDelete(decoder);
        if (status == VP8_STATUS_OK) return true;
        if (status == VP8_STATUS_SUSPENDED && rows > 0) {
            logFormat("WebP decoded in part (%d of %zu rows): the file is truncated", rows, out.height);
            return true;
        }
        logFormat("WebP not decoded: status %d", int(status));
        return false;
    }

    // The animation's canvas after frame `index`, premultiplied R, G, B, A, converted afterwards.
    static bool decodeFrame(const Data& bytes, size_t index, PixelFormat format, Decoded& out) {
        WebPAnimDecoderOptions options;
        if (!WebPAnimDecoderOptionsInit(&options)) return false;
        // The animation decoder supports just the RGBA and BGRA orders, so the other formats need
        // the conversion at the end.
        options.color_mode = MODE_rgbA;
        options.use_threads = 0;
        WebPData data{bytes.data(), bytes.size()};
        std::unique_ptr<WebPAnimDecoder, AnimDeleter> decoder(WebPAnimDecoderNew(&data, &options));
        if (!decoder) {
            logFormat("WebP animation not decoded");
            return false;
        }
        uint8_t* canvas = nullptr;
        int timestamp = 0;
        // A frame may change only part of the canvas and build on the ones before it, so there is
        // no jumping ahead: index 3 takes four calls. Asking for ten frames one after the other
        // therefore decodes 1 + 2 + ... + 10 = 55.
        for (size_t i = 0; i <= index; ++i) {
            if (!WebPAnimDecoderGetNext(decoder.get(), &canvas, &timestamp)) {
                logFormat("WebP frame %zu not decoded", index);
                return false;
            }
        }
        // The canvas belongs to the decoder and must be copied before that is destroyed. Its rows
        // are packed at 4 x width bytes, while the frame's rows are rowBytes apart, hence the
        // conversion by row.
        for (size_t y = 0; y < out.height; ++y)
            convertPixels(canvas + y * out.width * 4, PixelFormat::RGBA, out.pixels.data() + y * out.rowBytes, format, out.width);
        return true;
    }
};

}  // namespace

// Built on the first call; C++ makes that initialisation safe when several threads arrive
// together.
const Codec& webpCodec() {
    static const WebPCodec codec;
    return codec;
}

}  // namespace platform::image::detail
