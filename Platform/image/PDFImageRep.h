#pragma once
// PDFImageRep: a vector representation of one PDF page; its pixel size is the page box in points
// and it draws by rendering the page at the scale of the rectangle it is drawn into.
#include <Platform/image/ImageRep.h>
#include <Platform/pdf/PDFDocument.h>

#include <memory>

namespace platform::image {

class PDFImageRep : public ImageRep {
public:
    // The page's representation; null when the page is not there.
    static std::shared_ptr<PDFImageRep> make(std::shared_ptr<const pdf::PDFDocument> document, size_t page = 0);

    size_t pixelsWide() const override;
    size_t pixelsHigh() const override;
    const std::shared_ptr<const pdf::PDFDocument>& document() const { return document_; }
    size_t page() const { return page_; }
    bool drawInRect(GraphicsContext& context, const Rect& rect) const override;

    PDFImageRep(std::shared_ptr<const pdf::PDFDocument> document, size_t page, Size box);

private:
    std::shared_ptr<const pdf::PDFDocument> document_;
    size_t page_;
    Size box_;
};

}  // namespace platform::image
