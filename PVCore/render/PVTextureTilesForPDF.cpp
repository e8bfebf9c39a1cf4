/*
 * Turns the first page of a PDF file into a locked bitmap for the tiles. createBitmap reads the
 * file, measures the page, settles the scale, sets the margin and sizes from it, and only then
 * allocates and renders the buffer. The scale it settles on replaces the one asked for, so later
 * readers of scale() see what was used.
 */
#include <PVCore/render/PVTextureTilesForPDF.h>

#include <PVCore/document/PVFileRefController.h>
#include <VQFoundation/VQLog.h>

#include <Platform/foundation/URL.h>
#include <Platform/pdf/PDFDocument.h>

#include <cmath>

void PVTextureTilesForPDF::initWithFile(const std::string& path, double scale, ColorSpacePtr colorSpace,
                                        ContextPtr displayContext, ContextPtr loadContext) {
    // Width and height start at 0 because they are known only once createBitmap has measured the
    // page.
    initWithWidth(0, 0, scale, std::move(displayContext), std::move(loadContext), std::move(colorSpace));
    filePath_.store(path);
}

platform::Size PVTextureTilesForPDF::sizeOfPDF(const platform::pdf::PDFDocument& document) {
    const auto page = document.pageSize(0);
    if (!page) return {};
    return {page->width * kPointsToPixels, page->height * kPointsToPixels};
}

int32_t PVTextureTilesForPDF::createBitmap() {
    if (!filePath().empty()) {
        PVFileRefController::ErrorPtr error;
        fileData_.store(PVFileRefController::sharedController()->fileContentsAtURL(
            platform::URL::fileURLWithPath(filePath()), &error));
        if (error) VQLog("%s: %s", __PRETTY_FUNCTION__, error->description().c_str());
    }
    const auto data = fileData();
    const auto document = data ? platform::pdf::PDFDocument::make(data) : nullptr;
    int32_t status = kPVRenderNoError;
    if (!document) {
        status = kPVRenderParameterError;
        VQLogError(status, "_createPDFDocument", __FILE__, __LINE__);
    } else {
        const platform::Size size = sizeOfPDF(*document);
        setMargin(kMargin);
        const double asked = scale();
        const double s = scaleWithinBitmapLimits(size.width, size.height, asked, kMargin);
        if (s != asked)
            VQLog("%s: page 1 of %s (%.0f x %.0f units) rendered at scale %g instead of %g, the most a bitmap holds",
                  __PRETTY_FUNCTION__, filePath().c_str(), size.width, size.height, s, asked);
        setScale(s);
        // A page of 612 x 792 points measures 1530 x 1980; at scale 0.5 that is 765 x 990, and
        // with the margin on both sides 767 x 992 pixels.
        const double width = std::round(size.width * s) + 2 * kMargin;
        const double height = std::round(size.height * s) + 2 * kMargin;
        setPhysicalSize(width, height);
        // Dividing by the scale takes the margin along: the same page gets 1534 x 1984, its
        // one-pixel margin counting as 2 units a side.
        setLogicalSize(width / s, height / s);
        auto buffer = PVLockedBitmapBuffer::bitmapBufferWithWidth(uint64_t(width), uint64_t(height), colorSpace());
        // The page is still in points here, so both factors apply: scale 0.5 gives 1.25 pixels a
        // point.
        status = buffer->renderPDF(*document, kMargin, s * kPointsToPixels);
        VQLogError(status, "renderPDF:margin:scale:", __FILE__, __LINE__);
        // A failed render hands nothing over; the new buffer is dropped with this scope.
        if (status == kPVRenderNoError) setBitmapBuffer(std::move(buffer));
    }
    // Cleared on success and failure alike, so the file's bytes are not held after the bitmap is
    // made.
    fileData_.store(nullptr);
    return status;
}
