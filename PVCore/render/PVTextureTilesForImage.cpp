/*
 * Turns an image file into a filled locked bitmap. initWithFile only records the URL and the
 * scale; createBitmap later loads the bytes, builds a source over them, settles scale and sizes,
 * and renders the largest frame. fileData_ carries the bytes from createBitmap to newImageSource.
 * A failure is kept in status, so later steps are skipped but the bytes are still released at the
 * end.
 */
#include <PVCore/render/PVTextureTilesForImage.h>

#include <PVCore/document/PVFileRefController.h>
#include <PVCore/document/PVImageIO.h>
#include <VQFoundation/VQLog.h>

#include <cmath>

void PVTextureTilesForImage::initWithFile(const std::string& path, double scale, ColorSpacePtr colorSpace,
                                          ContextPtr displayContext, ContextPtr loadContext) {
    initWithWidth(0, 0, scale, std::move(displayContext), std::move(loadContext), std::move(colorSpace));
    setUrl(path.empty() ? platform::URL() : platform::URL::fileURLWithPath(path));
}

PVTextureTilesForImage::ImageSourcePtr PVTextureTilesForImage::newImageSource() {
    ImageSourcePtr source;
    // Loaded bytes win over the file; outside createBitmap there are none, so the file is opened
    // by its path.
    if (auto data = fileData()) source = platform::image::ImageSource::make(std::move(data));
    else if (url().isValid()) source = PVImageIO::imageSourceForFile(url().path());
    // Stored on failure too, so the type of an earlier source does not linger.
    uti_.store(source ? source->type() : std::string());
    return source;
}

platform::Size PVTextureTilesForImage::sizeOfImageSource(const platform::image::ImageSource& source) {
    platform::Size best;
    for (size_t i = 0; i < source.count(); ++i) {
        const platform::Size size = source.pixelSize(i).value_or(platform::Size{});
        // The strict comparison keeps the first of equal areas, as largestFrame does; both must
        // pick the same frame, or the bitmap would be sized for one and filled from another.
        if (size.width * size.height > best.width * best.height) best = size;
    }
    return best;
}

namespace {

// The index of the frame with the largest area, the first of equals.
size_t largestFrame(const platform::image::ImageSource& source) {
    size_t best = 0;
    double bestArea = -1;
    for (size_t i = 0; i < source.count(); ++i) {
        const platform::Size size = source.pixelSize(i).value_or(platform::Size{});
        if (size.width * size.height > bestArea) best = i, bestArea = size.width * size.height;
    }
    return best;
}

}  // namespace

int32_t PVTextureTilesForImage::createBitmap() {
    if (url().isValid()) {
        PVFileRefController::ErrorPtr error;
        fileData_.store(PVFileRefController::sharedController()->fileContentsAtURL(url(), &error));
        // A file that cannot be read gives no data: the source below then reports the failure.
        if (error) VQLog("%s: %s", __PRETTY_FUNCTION__, error->description().c_str());
    }
    int32_t status = kPVRenderNoError;
    const ImageSourcePtr source = newImageSource();
    if (!source) {
        status = kPVRenderParameterError;
        VQLogError(status, "_createImageSource", __FILE__, __LINE__);
    }
    // Cut to 1 before the bitmap limits are applied, so the picture is never enlarged.
    if (scale() > 1) setScale(1);
    const platform::Size size = source ? sizeOfImageSource(*source) : platform::Size{};
    // A source without frames, or whose frames give no size, ends here with 0 x 0.
    if (source && !(size.width > 0 && size.height > 0)) {
        status = kPVRenderParameterError;
        VQLogError(status, "createImageForImageSource:", __FILE__, __LINE__);
    }
    if (status == kPVRenderNoError) {
        setMargin(0);
        const double asked = scale();
        const double s = scaleWithinBitmapLimits(size.width, size.height, asked, 0);
        if (s != asked)
            VQLog("%s: %s (%.0f x %.0f pixels) made at scale %g instead of %g, the most a bitmap holds",
                  __PRETTY_FUNCTION__, url().path().c_str(), size.width, size.height, s, asked);
        setScale(s);
        // 1001 x 500 pixels at scale 0.5 give 501 x 250, as 500.5 rounds up; the logical width is
        // then 501 / 0.5 = 1002, following the rounded bitmap rather than the file.
        const double width = std::round(size.width * s), height = std::round(size.height * s);
        setPhysicalSize(width, height);
        setLogicalSize(width / s, height / s);
        auto buffer = PVLockedBitmapBuffer::bitmapBufferWithWidth(uint64_t(width), uint64_t(height), colorSpace());
        status = buffer->renderImage(*source, largestFrame(*source), margin(), s != 1);
        VQLogError(status, "renderImage:margin:antiAlias:", __FILE__, __LINE__);
        // Handed over only after a successful render, so a half-made bitmap never becomes the
        // tiles' buffer.
        if (status == kPVRenderNoError) setBitmapBuffer(std::move(buffer));
    }
    // Reached on failure as well; otherwise the encoded bytes would stay in memory along with the
    // tiles.
    fileData_.store(nullptr);
    return status;
}
