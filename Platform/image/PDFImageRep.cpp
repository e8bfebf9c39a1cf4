/*
 * Draws a PDF page by rendering it to a temporary bitmap at device resolution, then drawing that
 * bitmap into the requested rectangle.
 */
#include <Platform/image/PDFImageRep.h>

#include <Platform/image/GraphicsContext.h>

#include <cmath>

namespace platform::image {

std::shared_ptr<PDFImageRep> PDFImageRep::make(std::shared_ptr<const pdf::PDFDocument> document, size_t page) {
    if (!document) return nullptr;
    auto box = document->pageSize(page);
    if (!box) return nullptr;
    return std::make_shared<PDFImageRep>(std::move(document), page, *box);
}

PDFImageRep::PDFImageRep(std::shared_ptr<const pdf::PDFDocument> document, size_t page, Size box)
    : ImageRep(box), document_(std::move(document)), page_(page), box_(box) {}

// Rounds down, so a box 595.28 wide reports 595; a negative side reports 0 rather than being
// converted to an unsigned size.
size_t PDFImageRep::pixelsWide() const { return size_t(std::max(0.0, std::floor(box_.width))); }
size_t PDFImageRep::pixelsHigh() const { return size_t(std::max(0.0, std::floor(box_.height))); }

bool PDFImageRep::drawInRect(GraphicsContext& context, const Rect& rect) const {
    // Rendered at the device size of the rectangle, then drawn as a bitmap.
    const Rect device = context.ctm().applyToRect(rect);
    const double w = std::ceil(device.size.width), h = std::ceil(device.size.height);
    // Written as a negated test so that NaN fails too; it must precede the conversions to size_t
    // and the divisions by the box.
    if (!(w >= 1 && h >= 1 && w <= 32767 && h <= 32767) || !(box_.width > 0) || !(box_.height > 0)) return false;
    const size_t width = size_t(w), height = size_t(h);
    PixelBuffer pixels = PixelBuffer::allocate(width * height * 4);
    if (pixels.empty()) return false;
    // The smaller ratio fits the whole page: a 600 x 800 box on 1200 x 1200 pixels uses 1.5, not
    // 2.
    if (!document_->renderPage(page_, pixels.data(), width, height, width * 4, PixelFormat::BGRA,
                               std::min(w / box_.width, h / box_.height)))
        return false;
    auto bitmap = Image::make(width, height, width * 4, PixelFormat::BGRA, std::move(pixels));
    if (!bitmap) return false;
    context.drawImage(rect, *bitmap);
    return true;
}

}  // namespace platform::image
