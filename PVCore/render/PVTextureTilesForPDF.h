#pragma once
// PVTextureTilesForPDF: texture tiles of page 1 of a PDF file, measured at 2.5 pixels a point and
// rendered at that density times the scale (which may be above 1), inside a one-pixel transparent
// margin. A page that would exceed what a locked bitmap holds is rendered at the largest scale that
// fits, its logical size kept (logged).
//
// Threads: createBitmap runs on the loading queue or the caller's thread, touching only its own
// fields, the file and the new buffer; see PVTextureTiles for the rest.
#include <PVCore/render/PVTextureTiles.h>

#include <Platform/foundation/Synchronized.h>
#include <Platform/foundation/Types.h>

#include <memory>
#include <string>

namespace platform::pdf {
class PDFDocument;
}

class PVTextureTilesForPDF : public PVTextureTiles {
public:
    static constexpr double kPointsToPixels = 2.5;
    static constexpr double kMargin = 1;

    void initWithFile(const std::string& path, double scale, ColorSpacePtr colorSpace, ContextPtr displayContext,
                      ContextPtr loadContext);

    // 0, or: -50 when the file gives no data or no document, the render's status otherwise.
    int32_t createBitmap() override;
    // Page 1's box x 2.5; (0, 0) without a page 1.
    static platform::Size sizeOfPDF(const platform::pdf::PDFDocument& document);

    std::string filePath() const { return filePath_.load(); }
    std::shared_ptr<const platform::Data> fileData() const { return fileData_.load(); }

private:
    platform::Synchronized<std::string> filePath_;
    platform::Synchronized<std::shared_ptr<const platform::Data>> fileData_;
};
