// HEIF through libheif: one frame per top-level image; libheif applies the stored rotation and
// mirroring, so pictures come upright and report no orientation.
#include <Platform/image/detail/Codec.h>

#include <Platform/foundation/Log.h>

#include <libheif/heif.h>

#include <memory>
#include <vector>

namespace platform::image::detail {

namespace {

// libheif's objects go back through its own release functions. In the methods below the context is
// declared first, so it is freed after the handle and image taken from it.
struct ContextDeleter {
    void operator()(heif_context* c) const { heif_context_free(c); }
};
struct HandleDeleter {
    void operator()(heif_image_handle* h) const { heif_image_handle_release(h); }
};
struct ImageDeleter {
    void operator()(heif_image* i) const { heif_image_release(i); }
};
using ContextPtr = std::unique_ptr<heif_context, ContextDeleter>;
using HandlePtr = std::unique_ptr<heif_image_handle, HandleDeleter>;

// The context reads the caller's bytes in place; they outlive it.
ContextPtr open(const Data& bytes) {
    ContextPtr context(heif_context_alloc());
    if (!context) return nullptr;
    // Set before reading, so that the limit already holds while the file is parsed.
    heif_context_set_maximum_image_size_limit(context.get(), int(kMaxSide));
    heif_error error = heif_context_read_from_memory_without_copy(context.get(), bytes.data(), bytes.size(), nullptr);
    if (error.code != heif_error_Ok) {
        logFormat("HEIF unreadable: %s", error.message);
        return nullptr;
    }
    return context;
}

// Turns a position among the top-level images into a handle. Item IDs are the file's own numbers
// and need not start at 0 or be consecutive, so the list is fetched and indexed. Null, without a
// log line, when the index is out of range or libheif refuses the item.
HandlePtr handleAt(heif_context* context, size_t index) {
    const int count = heif_context_get_number_of_top_level_images(context);
    if (count <= 0 || index >= size_t(count)) return nullptr;
    std::vector<heif_item_id> ids(static_cast<size_t>(count));
    heif_context_get_list_of_top_level_image_IDs(context, ids.data(), count);
    heif_image_handle* handle = nullptr;
    if (heif_context_get_image_handle(context, ids[index], &handle).code != heif_error_Ok) return nullptr;
    return HandlePtr(handle);
}

// Holds no state: each call parses the bytes again. count(), info() and decode() all go by
// libheif's list of top-level images, so an index means the same picture in each.
class HEIFCodec final : public Codec {
public:
    const char* type() const override { return "public.heic"; }

    size_t count(const Data& bytes) const override {
        ContextPtr context = open(bytes);
        return context ? size_t(std::max(0, heif_context_get_number_of_top_level_images(context.get()))) : 0;
    }

    bool info(const Data& bytes, size_t index, FrameInfo& info) const override {
        ContextPtr context = open(bytes);
        HandlePtr handle = context ? handleAt(context.get(), index) : nullptr;
        if (!handle) return false;
        info.width = size_t(std::max(0, heif_image_handle_get_width(handle.get())));
        info.height = size_t(std::max(0, heif_image_handle_get_height(handle.get())));
        info.hasAlpha = heif_image_handle_has_alpha_channel(handle.get());
        // libheif answers a negative number when the depth is unknown, which becomes 8 here; a
        // 10-bit picture reports 10, although decode() delivers 8 bits per sample.
        info.depth = std::max(8, heif_image_handle_get_luma_bits_per_pixel(handle.get()));
        info.model = ColorSpace::Model::RGB;
        // The length is 0 without an ICC profile. A profile that cannot be read leaves
        // info.profile as it was and does not fail the call.
        const size_t length = heif_image_handle_get_raw_color_profile_size(handle.get());
        if (length > 0) {
            std::vector<uint8_t> profile(length);
            if (heif_image_handle_get_raw_color_profile(handle.get(), profile.data()).code == heif_error_Ok)
                info.profile = ColorSpace::withICCProfile(profile.data(), profile.size());
        }
        return info.width > 0 && info.height > 0;
    }

    // Decodes at full size whatever the target. The frame takes its dimensions from the decoded
    // image, which may be smaller than the handle states but not larger.
    bool decode(const Data& bytes, size_t index, size_t, size_t, PixelFormat format, Decoded& out) const override {
        ContextPtr context = open(bytes);
        HandlePtr handle = context ? handleAt(context.get(), index) : nullptr;
        if (!handle) return false;
        const size_t width = size_t(std::max(0, heif_image_handle_get_width(handle.get())));
        const size_t height = size_t(std::max(0, heif_image_handle_get_height(handle.get())));
        // Checked on the stated size, before libheif spends memory on pixels.
        if (!sizeAllowed(width, height, "HEIF")) return false;
        heif_image* decoded = nullptr;
        // Interleaved RGBA means 8 bits per sample and 4 bytes per pixel, the layout both row
        // converters below take. The result is owned before the error is looked at, so every
        // return releases it.
        heif_error error = heif_decode_image(handle.get(), &decoded, heif_colorspace_RGB, heif_chroma_interleaved_RGBA, nullptr);
        std::unique_ptr<heif_image, ImageDeleter> image(decoded);
        if (error.code != heif_error_Ok || !image) {
            logFormat("HEIF not decoded: %s", error.message);
            return false;
        }
        int stride = 0;
        const uint8_t* plane = heif_image_get_plane_readonly(image.get(), heif_channel_interleaved, &stride);
        const size_t w = size_t(std::max(0, heif_image_get_width(image.get(), heif_channel_interleaved)));
        const size_t h = size_t(std::max(0, heif_image_get_height(image.get(), heif_channel_interleaved)));
        // libheif answers the coded picture, which a damaged file can make far larger than the size
        // its header states (a few hundred bytes for 180 megapixels): such a frame is not taken.
        if (w > width || h > height) {
            logFormat("HEIF frame decodes at %zu x %zu, beyond its stated %zu x %zu; refused", w, h, width, height);
            return false;
        }
        // The plane belongs to `image` and is valid only while that lives.
        if (!plane || !allocateFrame(out, w, h, "HEIF")) return false;
        // Decoded output must be premultiplied exactly once. A sample of 200 at alpha 128 becomes
        // about 100; multiplying an already premultiplied one again would darken it to about 50.
        const bool premultiplied = heif_image_handle_is_premultiplied_alpha(handle.get());
        for (size_t y = 0; y < h; ++y) {
            // Rows are stepped by libheif's stride, which may be wider than w x 4 because of
            // padding.
            const uint8_t* in = plane + y * size_t(stride);
            uint8_t* row = out.pixels.data() + y * out.rowBytes;
            if (premultiplied)
                convertPixels(in, PixelFormat::RGBA, row, format, w);
            else
                packStraightRGBA(in, row, w, format);
        }
        return true;
    }
};

}  // namespace

const Codec& heifCodec() {
    static const HEIFCodec codec;
    return codec;
}

}  // namespace platform::image::detail
