#pragma once
// PDFDocument: a PDF file's pages through poppler-glib, rendered with Cairo into caller memory.
//
// A page's box is the size poppler reports for it (its media box, in points, with the page's
// rotation applied). Rendering draws the page's content only, no white paper, so what the page
// leaves empty stays transparent.
//
// Rendering is serialised on the document (poppler documents are not safe for concurrent use), so
// one document may be shared between threads. Rendering a large page is slow work: never on the
// main loop or in a frame callback.
#include <Platform/foundation/Geometry.h>
#include <Platform/foundation/Types.h>
#include <Platform/image/PixelFormat.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>

typedef struct _PopplerDocument PopplerDocument;

namespace platform::pdf {

class PDFDocument {
public:
    // A document over the bytes (kept, not copied); null (logged) when poppler cannot open them.
    static std::shared_ptr<PDFDocument> make(std::shared_ptr<const Data> bytes);
    static std::shared_ptr<PDFDocument> make(Data bytes) { return make(std::make_shared<const Data>(std::move(bytes))); }

    PDFDocument(std::shared_ptr<const Data> bytes, PopplerDocument* document);
    ~PDFDocument();
    PDFDocument(const PDFDocument&) = delete;
    PDFDocument& operator=(const PDFDocument&) = delete;

    size_t pageCount() const;
    // The box of page `index` (from 0) in points; nothing for a page that is not there.
    std::optional<Size> pageSize(size_t index) const;

    // The largest target side (Cairo's image surfaces); larger pictures are rendered in blocks.
    static constexpr size_t kMaxRenderSide = 32767;

    // Renders page `index` into width x height pixels (rowBytes apart, a multiple of 4) in B, G, R, A
    // or A, R, G, B order (premultiplied): the memory is cleared to transparent, then the page is
    // drawn with its top-left corner at (offsetX, offsetY) pixels, scaled by `scale` pixels per point.
    // False (logged) when the page is missing or the memory unusable.
    bool renderPage(size_t index, uint8_t* pixels, size_t width, size_t height, size_t rowBytes,
                    platform::image::PixelFormat format, double scale, double offsetX = 0, double offsetY = 0,
                    bool antialias = true) const;

private:
    std::shared_ptr<const Data> bytes_;
    PopplerDocument* document_;
    mutable std::mutex mutex_;
};

}  // namespace platform::pdf
