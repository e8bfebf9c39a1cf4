/*
 * Opens a PDF held in memory, measures its pages and draws them into a caller's pixel buffer. make
 * lets poppler parse the bytes and hands both to the object, which keeps the bytes alive while the
 * document reads from them. pageCount, pageSize and renderPage each hold the one mutex while they
 * use the document. That mutex is not recursive, so the latter two ask poppler for the page count
 * themselves instead of calling pageCount.
 */
#include <Platform/pdf/PDFDocument.h>

#include <Platform/foundation/Log.h>

#include <cairo.h>
#include <poppler.h>

#include <cmath>
#include <cstring>

namespace platform::pdf {

namespace {

void logPoppler(const gchar* domain, GLogLevelFlags, const gchar* message, gpointer) {
    logFormat("%s: %s", domain ? domain : "Poppler", message ? message : "");
}

void dropPoppler(const gchar*, GLogLevelFlags, const gchar*, gpointer) {}

// poppler-glib reports through GLib's log under its domain: warnings and worse go to our log; its
// informational syntax complaints (hidden by GLib by default) are dropped rather than printed.
void routeMessagesOnce() {
    // GLib keeps log handlers for the whole process, so they are set once however many documents
    // are opened.
    static std::once_flag once;
    std::call_once(once, [] {
        // GLib picks a handler only if its mask covers all bits of a message, so the fatal and
        // recursion flags are part of the mask.
        g_log_set_handler("Poppler",
                          GLogLevelFlags(G_LOG_LEVEL_ERROR | G_LOG_LEVEL_CRITICAL | G_LOG_LEVEL_WARNING |
                                         G_LOG_LEVEL_MESSAGE | G_LOG_FLAG_FATAL | G_LOG_FLAG_RECURSION),
                          logPoppler, nullptr);
        g_log_set_handler("Poppler", GLogLevelFlags(G_LOG_LEVEL_INFO | G_LOG_LEVEL_DEBUG), dropPoppler, nullptr);
    });
}

// Gives the page back on every way out. It is declared after the lock, so the page is released
// while the mutex is still held.
struct PageRef {
    PopplerPage* page;
    ~PageRef() {
        if (page) g_object_unref(page);
    }
};

}  // namespace

std::shared_ptr<PDFDocument> PDFDocument::make(std::shared_ptr<const Data> bytes) {
    routeMessagesOnce();
    if (!bytes || bytes->empty()) return nullptr;
    // This wraps the memory without copying it, which is why the shared pointer must go on to the
    // object.
    GBytes* wrapped = g_bytes_new_static(bytes->data(), bytes->size());
    GError* error = nullptr;
    PopplerDocument* document = poppler_document_new_from_bytes(wrapped, nullptr, &error);
    g_bytes_unref(wrapped);
    if (!document) {
        logFormat("PDF not opened: %s", error ? error->message : "unknown error");
        if (error) g_error_free(error);
        return nullptr;
    }
    return std::make_shared<PDFDocument>(std::move(bytes), document);
}

PDFDocument::PDFDocument(std::shared_ptr<const Data> bytes, PopplerDocument* document)
    : bytes_(std::move(bytes)), document_(document) {}

// The body runs before the members are destroyed, so bytes_ is still there while poppler lets go
// of the document.
PDFDocument::~PDFDocument() { g_object_unref(document_); }

size_t PDFDocument::pageCount() const {
    std::lock_guard lock(mutex_);
    return size_t(std::max(0, poppler_document_get_n_pages(document_)));
}

std::optional<Size> PDFDocument::pageSize(size_t index) const {
    std::lock_guard lock(mutex_);
    if (index >= size_t(std::max(0, poppler_document_get_n_pages(document_)))) return std::nullopt;
    PageRef page{poppler_document_get_page(document_, int(index))};
    if (!page.page) return std::nullopt;
    double width = 0, height = 0;
    poppler_page_get_size(page.page, &width, &height);
    if (!std::isfinite(width) || !std::isfinite(height) || width < 0 || height < 0) return std::nullopt;
    return Size{width, height};
}

bool PDFDocument::renderPage(size_t index, uint8_t* pixels, size_t width, size_t height, size_t rowBytes,
                             platform::image::PixelFormat format, double scale, double offsetX, double offsetY,
                             bool antialias) const {
    using platform::image::PixelFormat;
    // Writing !(scale > 0) also refuses NaN. The limit on the sides keeps their casts to int in
    // range.
    if (!pixels || width == 0 || height == 0 || width > kMaxRenderSide || height > kMaxRenderSide ||
        rowBytes < width * 4 || rowBytes % 4 != 0 || !(scale > 0) || !std::isfinite(scale) ||
        !std::isfinite(offsetX) || !std::isfinite(offsetY) || (format != PixelFormat::BGRA && format != PixelFormat::ARGB)) {
        logFormat("PDF page %zu not rendered: unusable target (%zu x %zu, row bytes %zu)", index, width, height, rowBytes);
        return false;
    }
    std::lock_guard lock(mutex_);
    if (index >= size_t(std::max(0, poppler_document_get_n_pages(document_)))) {
        logFormat("PDF page %zu not rendered: the document has %d pages", index, poppler_document_get_n_pages(document_));
        return false;
    }
    PageRef page{poppler_document_get_page(document_, int(index))};
    if (!page.page) return false;
    // Just the width * 4 bytes of each row are cleared; padding up to rowBytes keeps its contents.
    for (size_t y = 0; y < height; ++y) std::memset(pixels + y * rowBytes, 0, width * 4);
    // A surface that Cairo refuses comes back in an error state, not as null, and the context
    // takes that state over, so the one status check below covers it.
    cairo_surface_t* surface =
        cairo_image_surface_create_for_data(pixels, CAIRO_FORMAT_ARGB32, int(width), int(height), int(rowBytes));
    cairo_t* cr = cairo_create(surface);
    cairo_set_antialias(cr, antialias ? CAIRO_ANTIALIAS_DEFAULT : CAIRO_ANTIALIAS_NONE);
    // The translation comes before the scale so that offsets count in pixels: with scale 2 and
    // offsetX 10, x = 5 points lands at pixel 20.
    cairo_translate(cr, offsetX, offsetY);
    cairo_scale(cr, scale, scale);
    poppler_page_render(page.page, cr);
    // The status is read while the context still exists.
    const cairo_status_t status = cairo_status(cr);
    cairo_destroy(cr);
    cairo_surface_flush(surface);
    cairo_surface_destroy(surface);
    if (status != CAIRO_STATUS_SUCCESS) {
        logFormat("PDF page %zu not rendered: %s", index, cairo_status_to_string(status));
        return false;
    }
    // Cairo's ARGB32 is a native word: B, G, R, A bytes on this machine.
    if (format == PixelFormat::ARGB)
        for (size_t y = 0; y < height; ++y)
            platform::image::convertPixels(pixels + y * rowBytes, PixelFormat::BGRA, pixels + y * rowBytes,
                                           PixelFormat::ARGB, width);
    return true;
}

}  // namespace platform::pdf
