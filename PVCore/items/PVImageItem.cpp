/*
 * Reads a still picture's size and orientation from its media file, keeps the pair under a mutex,
 * and derives the upright size and the rotation from it. A new file reference refreshes the pair
 * at once and a size query fills it while it is empty, but preferredRotation and needsRotating
 * just use what is there. Thumbnails go through the inherited loader, which is given a lambda that
 * decodes under the media file's lock.
 */
#include <PVCore/items/PVImageItem.h>

#include <PVCore/document/PVDocument.h>
#include <PVCore/document/PVFileRef.h>
#include <PVCore/document/PVImageIO.h>

#include <Platform/foundation/Synchronized.h>
#include <Platform/foundation/TypeIdentifier.h>

#include <VQFoundation/VQFileLock.h>
#include <VQFoundation/VQLog.h>

#include <utility>

using platform::Size;

namespace {

// The comma expression turns a registration call into an initializer, so both registrations run
// during static initialization.
const bool registeredForArchives = (PVModelElement::registerCodingClass<PVImageItem>(), true);
const bool registeredAsItem = (PVVisualItem::registerItemClass<PVImageItem>(), true);

platform::Synchronized<std::function<void(bool)>>& thumbnailReadHook() {
    // Never deleted, so a background reader can still load the hook while statics are destroyed at
    // exit.
    static auto* hook = new platform::Synchronized<std::function<void(bool)>>;
    return *hook;
}

bool turnsByAQuarter(int32_t orientation) {
    return orientation >= 5 && orientation <= 8;
}

}  // namespace

void PVImageItem::setThumbnailReadHookForTesting(std::function<void(bool reading)> hook) {
    thumbnailReadHook().store(std::move(hook));
}

bool PVImageItem::initWithFileRef(const std::shared_ptr<PVFileRef>& fileRef, const std::shared_ptr<PVDocument>& document,
                                  const std::shared_ptr<platform::Object>& parent) {
    VQTrace(kVQLogDomainModel, 3, "%s", __PRETTY_FUNCTION__);
    if (!initWithDocument(document, parent)) return false;
    setAtomic_fileRef(fileRef);
    setAtomic_originalFileRef(fileRef);
    setMediaItemLook();
    setNeedsUpdateAfterDelay(kUpdateDelayNone);
    return true;
}

void PVImageItem::setFileRef(const std::shared_ptr<PVFileRef>& fileRef) {
    PVVisualItem::setFileRef(fileRef);
    setNeedsUpdateAfterDelay(kUpdateDelayNone);
    readImageSize();
}

// ---- Size and orientation ----

void PVImageItem::readImageSize() const {
    const platform::URL url = readableMediaURL();
    const std::string path = url.isValid() ? url.path() : std::string();
    Size size;
    int32_t orientation = 0;
    if (!path.empty()) {
        // A PDF keeps orientation 0. A path that is empty or yields no image source leaves the
        // size at zero, which imageInfo takes as not yet read.
        if (platform::TypeIdentifier::conformsTo(PVImageIO::utiForFile(path), platform::TypeIdentifier::PDF)) {
            size = PVImageIO::imageSizeForPDF(path);
        } else if (const auto source = PVImageIO::imageSourceForFile(path)) {
            size = PVImageIO::imageSizeForImageSource(source);
            orientation = int32_t(PVImageIO::imageOrientationForImageSource(source));
        }
    }
    // The file has been read before the lock is taken, so a slow volume does not block threads
    // asking for the stored values. Both fields change under one lock, so imageInfo cannot pair
    // one file's size with another's orientation.
    std::lock_guard guard(imageInfoMutex_);
    imageSize_ = size;
    imageOrientation_ = orientation;
}

std::pair<Size, int32_t> PVImageItem::imageInfo() const {
    {
        std::lock_guard guard(imageInfoMutex_);
        if (imageSize_.width >= 0.5 && imageSize_.height >= 0.5) return {imageSize_, imageOrientation_};
    }
    // readImageSize locks the same non-recursive mutex, so the guard above must have ended with
    // its block; holding it here would deadlock.
    readImageSize();
    std::lock_guard guard(imageInfoMutex_);
    return {imageSize_, imageOrientation_};
}

Size PVImageItem::originalSize() const {
    return imageInfo().first;
}

Size PVImageItem::rotatedSize() const {
    const auto [size, orientation] = imageInfo();
    // A stored 4000 x 3000 with orientation 6 gives 3000 x 4000.
    return turnsByAQuarter(orientation) ? Size{size.height, size.width} : size;
}

// Answers 0 until a size query or setFileRef has read the file, so ask for the size first when the
// rotation matters.
double PVImageItem::preferredRotation() const {
    int32_t orientation;
    {
        std::lock_guard guard(imageInfoMutex_);
        orientation = imageOrientation_;
    }
    switch (orientation) {
    case 3: return 180;
    case 5:
    case 8: return 90;
    case 6:
    case 7: return -90;
    default: return 0;
    }
}

bool PVImageItem::needsRotating() const {
    std::lock_guard guard(imageInfoMutex_);
    return turnsByAQuarter(imageOrientation_);
}

bool PVImageItem::thumbnailIsTransparent() const {
    const auto fileRef = atomic_fileRef();
    return !(fileRef && platform::TypeIdentifier::conformsTo(fileRef->uti(), platform::TypeIdentifier::JPEG));
}

// ---- Thumbnail ----

void PVImageItem::loadThumbnailImage() {
    VQTrace(kVQLogDomainModel, 3, "%s %p", __PRETTY_FUNCTION__, static_cast<void*>(this));
    loadThumbnailImageWith(
        [](const std::string& mediaPath) {
            // Declared first, so it is released last, after the image is decoded and the hook has
            // had its second call.
            VQFileLock lock(mediaPath);
            // One copy serves both calls, so replacing the hook during a decode cannot split the
            // true and false pair.
            const auto hook = thumbnailReadHook().load();
            if (hook) hook(true);
            auto image = PVImageIO::newThumbnailForFile(mediaPath, kThumbnailMaxSize, false);
            if (hook) hook(false);
            return image;
        },
        EmptyThumbnail::HandOver);
}

// ---- Smart groups ----

bool PVImageItem::updateContentWithMasterVisualItem(const std::shared_ptr<PVVisualItem>& master, bool adjustTransforms) {
    if (!master || master.get() == this) return false;
    // Rereads size and orientation as well, so the transforms are adjusted below with the new
    // media's values already stored.
    setFileRef(copyOf(master->fileRef()));
    setOriginalFileRef(copyOf(master->originalFileRef()));
    setMediaFileIdentifier(master->mediaFileIdentifier());
    setStrokeColor(copyOf(master->strokeColor()));
    setStrokeWidth(master->strokeWidth());
    setTint(copyOf(master->tint()));
    setSaturation(master->saturation());
    setGamma(master->gamma());
    if (isPlaceholder()) setPlaceholderReplaceCount(placeholderReplaceCount() + 1);
    if (adjustTransforms) adjustTransformsAfterReplacingMediaFile();
    // Comes after the media and colour setters, so a later load starts from the new values.
    invalidateThumbnail();
    return true;
}

// ---- Contract ----

std::string PVImageItem::description() const {
    return indentString() + "PVImageItem " + std::to_string(int(index())) + " (" + uuid() + "):\n" +
           itemDescriptionLines();
}

std::vector<std::string> PVImageItem::codingClasses() {
    auto classes = PVVisualItem::codingClasses();
    classes.insert(classes.begin(), "PVImageItem");
    return classes;
}

std::shared_ptr<PVModelElement> PVImageItem::newInstance() const {
    (void)registeredForArchives;
    (void)registeredAsItem;
    return platform::make<PVImageItem>();
}
