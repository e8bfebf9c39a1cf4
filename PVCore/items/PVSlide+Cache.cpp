// PVSlide(Cache): a slide's preview (fitting 480 x 480) and thumbnail (fitting 128 x 128), made
// lazily: from memory, else from their JPEG files in the document's cache folder, else by rendering
// the slide through the preview renderer and saving the result.
#include <PVCore/items/PVSlide.h>

#include <PVCore/engine/PVPreviewRenderingEngine.h>

#include <PVCore/document/PVCacheFileRef.h>
#include <PVCore/document/PVDocument.h>
#include <PVCore/document/PVFileRefController.h>
#include <PVCore/document/PVImageIO.h>
#include <PVCore/engine/PVPreviewRenderingEngine.h>
#include <PVCore/items/PVCacheFiles.h>
#include <PVCore/items/PVSlideFifoCache.h>
#include <PVCore/model/PVSettings.h>

#include <Platform/foundation/TypeIdentifier.h>
#include <Platform/foundation/Types.h>
#include <Platform/image/ColorSpace.h>

#include <VQFoundation/VQLog.h>
#include <VQMedia/VQBitmapContext.h>

#include <cmath>
#include <filesystem>
#include <string>

namespace {

// Both formats need their leading slash, which saveCacheFile strips for the URL, and one %s for
// the slide's uuid. The "preview-" and "thumbnail-" parts must match the patterns passed when
// loading and deleting, or the slide's own files would be refused.
constexpr const char* kPreviewFileFormat = "/PVSlide-preview-%s.jpg";
constexpr const char* kThumbnailFileFormat = "/PVSlide-thumbnail-%s.jpg";
constexpr double kCacheFileQuality = 0.6;

// Never deleted, so a render late in the program's shutdown still finds it.
platform::Synchronized<PVSlide::PreviewRenderer>& previewRenderer() {
    static auto* renderer = new platform::Synchronized<PVSlide::PreviewRenderer>;
    return *renderer;
}

// The stage size of the document fitted into the box, cut to whole pixels; zero when a side is
// below one pixel.
struct FittedSize {
    // Keeps the fractions for drawing, while the bitmap uses the whole numbers.
    platform::Size exact;
    unsigned long width = 0, height = 0;
    bool isEmpty() const { return width == 0 || height == 0; }
};

FittedSize fittedStageSize(const PVDocument& document, platform::Size box) {
    const auto settings = document.settings();
    FittedSize fitted;
    fitted.exact = PVImageIO::mapSize(settings ? settings->stageSize() : platform::Size{}, box);
    // Both sides are tested together: 480 x 270.7 gives 480 x 270 pixels, but 480 x 0.5 leaves
    // both counts at zero.
    if (fitted.exact.width >= 1 && fitted.exact.height >= 1) {
        fitted.width = static_cast<unsigned long>(fitted.exact.width);
        fitted.height = static_cast<unsigned long>(fitted.exact.height);
    }
    return fitted;
}

std::string cacheFileName(const char* format, const std::string& uuid) {
    std::string name = format;
    // The format must contain %s, since replace throws when find gives no position.
    name.replace(name.find("%s"), 2, uuid);
    return name;
}

// The path for log lines; the stored name when the reference resolves to nothing (a name that
// leaves the cache folder).
std::string describedPath(const PVCacheFileRef& fileRef, const std::string& path) {
    return path.empty() ? fileRef.cacheFilename() : path;
}

// The pattern may stand anywhere in the file name, but folders in the path don't count. The ending
// is compared exactly, so ".JPG" fails, and the length test keeps the subtraction from wrapping on
// very short names.
bool carriesPattern(const std::string& path, std::string_view pattern) {
    const std::string name = std::filesystem::path(path).filename().string();
    return name.find(pattern) != std::string::npos && name.size() >= 4 && name.compare(name.size() - 4, 4, ".jpg") == 0;
}

}  // namespace

void PVSlide::setPreviewRenderer(PreviewRenderer renderer) {
    previewRenderer().store(std::move(renderer));
}

// ---- Getters ----

PVSlide::ImagePtr PVSlide::preview() {
    // Without a document there is neither a cache folder nor a stage size, so only what is in
    // memory can be answered.
    if (!document()) return previewLowLevel();
    {
        // The lock spans both the check and the making. A second thread asking for the same slide
        // waits and then finds the first one's picture instead of rendering again.
        std::lock_guard guard(previewLock_);
        if (!previewLowLevel()) loadCacheFiles();
        if (!previewLowLevel()) setPreview(newPreviewByRenderingVisualItems());
    }
    // Done after the lock is released, on a hit in memory as well as after a render. The document
    // is asked for again because the slide may have lost it in the meantime.
    if (document()) PVSlideFifoCache::addSlideToPreviewCache(std::static_pointer_cast<PVSlide>(shared_from_this()));
    return previewLowLevel();
}

PVSlide::ImagePtr PVSlide::thumbnail() {
    if (!document()) return thumbnailLowLevel();
    {
        std::lock_guard guard(previewLock_);
        // This reads the preview file too, so a missing thumbnail can often be scaled from a
        // stored preview without rendering the slide.
        if (!thumbnailLowLevel()) loadCacheFiles();
        if (!thumbnailLowLevel()) {
            if (!previewLowLevel()) setPreview(newPreviewByRenderingVisualItems());
            // If rendering failed, the preview is null and so is the thumbnail; the next call
            // tries again.
            setThumbnail(newThumbnailFromPreview(previewLowLevel()));
        }
    }
    if (document()) PVSlideFifoCache::addSlideToPreviewCache(std::static_pointer_cast<PVSlide>(shared_from_this()));
    return thumbnailLowLevel();
}

// ---- References ----

void PVSlide::setPreviewFile(const std::shared_ptr<PVCacheFileRef>& fileRef) {
    // The old reference has to be detached before it is overwritten, since it is found through the
    // same field. Null is passed to clear the reference.
    detachChild(atomic_previewFile());
    setAtomic_previewFile(fileRef);
    attachChild(fileRef);
}

void PVSlide::setThumbnailFile(const std::shared_ptr<PVCacheFileRef>& fileRef) {
    detachChild(atomic_thumbnailFile());
    setAtomic_thumbnailFile(fileRef);
    attachChild(fileRef);
}

// ---- Rendering ----

PVSlide::ImagePtr PVSlide::newPreviewByRenderingVisualItems() {
    const auto document = this->document();
    if (!document) return nullptr;
    const unsigned long i = index();
    // The middle of the slide's time span is drawn: checkpoints at 10 and 14 give 12. A slide that
    // is not in the document's list has no span and is drawn at 0.
    const double time = i == platform::NotFound
                            ? 0.0
                            : (document->checkpointTimeAtIndex(i) + document->checkpointTimeAtIndex(i + 1)) * 0.5;
    return newPreviewByRenderingVisualItemsAtEngineTime(time);
}

PVSlide::ImagePtr PVSlide::newPreviewByRenderingVisualItemsAtEngineTime(double engineTime) {
    VQTrace(kVQLogDomainModel, 3, "%s time=%.3f", __PRETTY_FUNCTION__, engineTime);
    const auto document = this->document();
    if (!document) return nullptr;
    // The one-slide preview engine unless another renderer was installed.
    const PreviewRenderer renderer = previewRenderer().load() ?: PreviewRenderer(&PVPreviewRenderingEngine::renderSlide);
    const FittedSize size = fittedStageSize(*document, kMaxPreviewSize);
    if (size.isEmpty()) {
        VQLog("%s: the stage fits into %.2f x %.2f pixels; no preview", __PRETTY_FUNCTION__, size.exact.width,
              size.exact.height);
        return nullptr;
    }
    // Four bytes for each pixel, so a width of 480 needs rows of 1920 bytes.
    auto bitmap = VQBitmapContext::bitmapContextWithBuffer(nullptr, size.width, size.height, size.width * 4,
                                                           platform::image::ColorSpace::sRGB());
    if (!bitmap) return nullptr;
    // A failed render returns before anything is saved, so an earlier preview file and its
    // reference stay in place.
    if (!renderer(*this, engineTime, *bitmap)) {
        VQLog("%s: rendering slide %s failed", __PRETTY_FUNCTION__, uuid().c_str());
        return nullptr;
    }
    auto image = bitmap->image();
    // If saving fails, the reference becomes null but the picture is still returned. It then lives
    // only in memory and is rendered again after a purge.
    setPreviewFile(saveCacheFile(image, kPreviewFileFormat));
    return image;
}

PVSlide::ImagePtr PVSlide::newThumbnailFromPreview(const ImagePtr& preview) {
    const auto document = this->document();
    if (!document || !preview) return nullptr;
    const FittedSize size = fittedStageSize(*document, kMaxThumbnailSize);
    if (size.isEmpty()) return nullptr;
    auto bitmap = VQBitmapContext::bitmapContextWithBuffer(nullptr, size.width, size.height, size.width * 4);
    if (!bitmap) return nullptr;
    const auto settings = document->settings();
    // The stage colour goes down first so that it shows wherever the preview is transparent;
    // opaque black stands in without settings.
    bitmap->eraseToColor(settings ? settings->stageColor() : platform::Color::rgb(0, 0, 0, 1));
    // Drawn at the exact size, which can reach a fraction of a pixel past the bitmap. At 128 x
    // 72.4 the 72 rows are filled completely, with no thin strip of background at the edge.
    bitmap->context()->drawImage(platform::Rect{{0, 0}, size.exact}, *preview);
    auto image = bitmap->image();
    setThumbnailFile(saveCacheFile(image, kThumbnailFileFormat));
    return image;
}

// ---- Cache files ----

std::shared_ptr<PVCacheFileRef> PVSlide::saveImage(const ImagePtr& image, const platform::URL& url) {
    // The old file is removed before the image is checked, so a null image or a failed save does
    // not leave an outdated picture under this name.
    if (url.isValid()) {
        std::error_code ignored;
        std::filesystem::remove(url.path(), ignored);
    }
    if (!image || !url.isValid()) return nullptr;
    if (!PVImageIO::saveImage(image, url.path(), platform::TypeIdentifier::JPEG, kCacheFileQuality)) return nullptr;
    VQTrace(kVQLogDomainFileIO, 4, "%s saved file %s", __PRETTY_FUNCTION__, url.lastPathComponent().c_str());
    return PVFileRef::fileRefWithURL<PVCacheFileRef>(url);
}

std::shared_ptr<PVCacheFileRef> PVSlide::saveCacheFile(const ImagePtr& image, const char* format) {
    const auto document = this->document();
    if (!document) return nullptr;
    const auto group = document->fileIOGroup();
    // Every enter needs its leave, or whoever waits for the group would wait forever. Don't add a
    // return between the two.
    group->enter();
    const std::string name = cacheFileName(format, uuid());  // keeps its leading "/"
    const auto folder = document->cacheFilesFolderURL();
    const auto url = folder.isValid() ? folder.URLByAppendingPathComponent(name.substr(1)) : platform::URL();
    auto fileRef = saveImage(image, url);
    if (fileRef) {
        // The reference is told its name in the cache folder, with the leading slash, before it is
        // handed to the controller.
        fileRef->didCopyFileToCacheFolderOfDocument(document, name);
        PVFileRefController::sharedController()->copyFile(fileRef, "Cache", document, nullptr);
    }
    group->leave();
    return fileRef;
}

void PVSlide::loadCacheFiles() {
    loadThumbnailFile();
    loadPreviewFile();
}

void PVSlide::loadPreviewFile() {
    loadCacheFile(previewFile(), "preview-", true, __PRETTY_FUNCTION__);
}

void PVSlide::loadThumbnailFile() {
    loadCacheFile(thumbnailFile(), "thumbnail-", false, __PRETTY_FUNCTION__);
}

// A file is read only if its name carries the right pattern and it is a regular file in this
// document's cache folder. A reference that names something else is treated like a picture that
// can't be decoded.
void PVSlide::loadCacheFile(const std::shared_ptr<PVCacheFileRef>& fileRef, const char* pattern, bool isPreview,
                            const char* operation) {
    if (!fileRef) return;
    const std::string path = fileRef->path();
    const auto document = this->document();
    ImagePtr image;
    if (!path.empty() && document && carriesPattern(path, pattern) &&
        PVCacheFiles::isRegularFileInFolder(path, document->cacheFilesFolderURL()))
        image = PVImageIO::newImageForFile(path);
    if (image) {
        isPreview ? setPreview(std::move(image)) : setThumbnail(std::move(image));
        return;
    }
    VQLog("%s failed for %s", operation, describedPath(*fileRef, path).c_str());
    // Dropping the reference means the getter falls through to rendering, and later calls don't
    // try the same file again.
    isPreview ? setPreviewFile(nullptr) : setThumbnailFile(nullptr);
}

// The reference is cleared whether or not a file was deleted, so the next save starts with a new
// one.
void PVSlide::setPreviewFileNeedsUpdate() {
    deleteCacheFile(previewFile(), "preview-", __PRETTY_FUNCTION__);
    setAtomic_previewFile(nullptr);
}

void PVSlide::setThumbnailFileNeedsUpdate() {
    deleteCacheFile(thumbnailFile(), "thumbnail-", __PRETTY_FUNCTION__);
    setAtomic_thumbnailFile(nullptr);
}

void PVSlide::deleteCacheFile(const std::shared_ptr<PVCacheFileRef>& fileRef, const char* pattern,
                              const char* operation) {
    if (!fileRef) return;
    const std::string path = fileRef->path();
    const auto document = this->document();
    // The same test as for loading, and it matters more here: a reference that points to one of
    // the user's own pictures must not get it deleted.
    if (!path.empty() && document && carriesPattern(path, pattern) &&
        PVCacheFiles::isRegularFileInFolder(path, document->cacheFilesFolderURL())) {
        // With an error code, remove does not throw, and a file that is already gone is no
        // problem.
        std::error_code ignored;
        std::filesystem::remove(path, ignored);
        VQTrace(kVQLogDomainFileIO, 4, "%s deleted file %s", operation,
                std::filesystem::path(path).filename().c_str());
        return;
    }
    VQLog("%s WARNING trying to delete file: %s", operation, describedPath(*fileRef, path).c_str());
}

// Frees memory only. The files and their references remain, so the next getter reads the JPEG
// instead of rendering.
void PVSlide::purgeCacheImages() {
    setPreview(nullptr);
    setThumbnail(nullptr);
}

// Leaves the pictures in memory, and the getters go on returning those. To have a changed slide
// drawn anew, purgeCacheImages is needed as well.
void PVSlide::purgeCacheFiles() {
    setPreviewFileNeedsUpdate();
    setThumbnailFileNeedsUpdate();
}
