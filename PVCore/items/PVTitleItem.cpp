#include <PVCore/items/PVTitleItem.h>

#include <PVCore/document/PVCacheFileRef.h>
#include <PVCore/document/PVDocument.h>
#include <PVCore/document/PVFileRef.h>
#include <PVCore/document/PVImageIO.h>
#include <PVCore/document/PVMediaFileRef.h>
#include <PVCore/items/PVModelObjectFifoCache.h>
#include <PVCore/items/PVTitleTokenObserver.h>
#include <PVCore/items/PVTitleTokenObserverAudioMetadata.h>
#include <PVCore/items/PVTitleTokenObserverLocalized.h>
#include <PVCore/model/NSAttributedString+PVAdditions.h>
#include <PVCore/model/NSMutableAttributedString+PVUtils.h>
#include <PVCore/model/PVBackgroundQueue.h>
#include <PVCore/model/PVSettings.h>
#include <PVCore/render/PVTextBitmap.h>
#include <PVCore/render/PVTextViewPool.h>

#include <Platform/foundation/Bundle.h>
#include <Platform/foundation/FileContents.h>
#include <Platform/foundation/KeyTable.h>
#include <Platform/foundation/KeyValueChangeScope.h>
#include <Platform/foundation/KeyedArchiver.h>
#include <Platform/foundation/KeyedUnarchiver.h>
#include <Platform/foundation/TypeIdentifier.h>
#include <Platform/text/RTFD.h>

#include <VQFoundation/VQFileLock.h>
#include <VQFoundation/VQLog.h>

#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <limits>
#include <utility>

namespace fs = std::filesystem;
using platform::Size;
using platform::Value;
using platform::text::AttributedString;
using platform::text::MutableAttributedString;

namespace {

const bool registeredForArchives = (PVModelElement::registerCodingClass<PVTitleItem>(), true);
const bool registeredAsItem = (PVVisualItem::registerItemClass<PVTitleItem>(), true);

constexpr const char* kTitleFilePrefix = "title-";
constexpr const char* kTitleFileSuffix = ".png";
constexpr double kAutoWrapFactor = 0.9;
constexpr double kStageWidthWithoutDocument = 1920;
constexpr double kMinimumScale = 0.01;

// The token strings of the audio-artists and audio-credits kinds, in every language, once each.
const std::vector<std::string>& audioCreditsTokens() {
    static const auto* tokens = [] {
        auto* list = new std::vector<std::string>;
        for (const PVTitleTokenKind* kind :
             {&PVTitleTokenObserverAudioArtists::kind(), &PVTitleTokenObserverAudioCredits::kind()})
            for (const auto& [language, token] : kind->tokenStrings())
                if (std::find(list->begin(), list->end(), token) == list->end()) list->push_back(token);
        return list;
    }();
    return *tokens;
}

// Token observers exist only in an authoring client, told by the main bundle's identifier.
bool makesTokenObservers() {
    std::string identifier = platform::Bundle::mainBundle()->bundleIdentifier();
    std::transform(identifier.begin(), identifier.end(), identifier.begin(),
                   [](unsigned char c) { return char(std::tolower(c)); });
    return identifier.rfind("com.velqo.pictorello", 0) == 0;
}

platform::Synchronized<std::function<void(bool)>>& saveHook() {
    static auto* hook = new platform::Synchronized<std::function<void(bool)>>;
    return *hook;
}

void callSaveHook(bool locked) {
    if (const auto hook = saveHook().load()) hook(locked);
}

bool isTitleFileName(const std::string& name) {
    const size_t prefix = std::strlen(kTitleFilePrefix), suffix = std::strlen(kTitleFileSuffix);
    return name.size() >= prefix + suffix && name.compare(0, prefix, kTitleFilePrefix) == 0 &&
           name.compare(name.size() - suffix, suffix, kTitleFileSuffix) == 0;
}

std::string format(const char* pattern, double value) {
    char text[64];
    std::snprintf(text, sizeof text, pattern, value);
    return text;
}

// A scale times 100000, truncated toward zero; nothing when that is not a finite number in range.
std::optional<long long> fiveDecimals(double scale) {
    const double scaled = std::trunc(scale * 100000);
    if (!std::isfinite(scaled) || std::abs(scaled) > 9e15) return std::nullopt;
    return (long long)scaled;
}

bool fillColorsMatch(const PVColor* current, const PVColor* recorded) {
    if (!current || !recorded) return !current && !recorded;
    return current->isEqualToColor(recorded);
}

const platform::KeyTable<PVTitleItem>& keyTable() {
    static const auto* table = new platform::KeyTable<PVTitleItem>{
        {"text", [](const PVTitleItem& t) { return Value(t.text()); },
         [](PVTitleItem& t, const Value& v) { t.setText(v.objectAs<AttributedString>()); }, false},
        {"string", [](const PVTitleItem& t) { return Value(t.string()); }, nullptr, false},
        {"width", [](const PVTitleItem& t) { return Value(t.width()); },
         [](PVTitleItem& t, const Value& v) { t.setWidth(v.doubleValue()); }},
        {"opacity", [](const PVTitleItem& t) { return Value(t.opacity()); },
         [](PVTitleItem& t, const Value& v) { t.setOpacity(v.doubleValue()); }},
        {"autoWrapWidth", [](const PVTitleItem& t) { return Value(t.autoWrapWidth()); }},
        {"layoutWidth", [](const PVTitleItem& t) { return Value(t.layoutWidth()); }},
        {"textUndoEnabled", [](const PVTitleItem& t) { return Value(t.textUndoEnabled()); },
         [](PVTitleItem& t, const Value& v) { t.setTextUndoEnabled(v.boolValue()); }},
        {"suppressRenderingWhileSaving", [](const PVTitleItem& t) { return Value(t.suppressRenderingWhileSaving()); },
         [](PVTitleItem& t, const Value& v) { t.setSuppressRenderingWhileSaving(v.boolValue()); }},
        {"dataIsIncomplete", [](const PVTitleItem& t) { return Value(t.dataIsIncomplete()); }},
        {"cachedImageScale", [](const PVTitleItem& t) { return Value(t.cachedImageScale()); },
         [](PVTitleItem& t, const Value& v) { t.setCachedImageScale(v.doubleValue()); }},
        {"cachedImageFile", [](const PVTitleItem& t) { return Value(t.cachedImageFile()); },
         [](PVTitleItem& t, const Value& v) { t.setCachedImageFile(v.objectAs<PVMediaFileRef>()); }, false},
        {"cachedImageFillColor", [](const PVTitleItem& t) { return Value(t.cachedImageFillColor()); },
         [](PVTitleItem& t, const Value& v) { t.setCachedImageFillColor(v.objectAs<PVColor>()); }, false},
    };
    return *table;
}

}  // namespace

void PVTitleItem::setSaveHookForTesting(std::function<void(bool locked)> hook) { saveHook().store(std::move(hook)); }

// ---- Making ----

std::shared_ptr<PVTitleItem> PVTitleItem::titleItemWithText(const TextPtr& text, const std::shared_ptr<PVDocument>& document,
                                                            const std::shared_ptr<platform::Object>& parent) {
    auto title = platform::make<PVTitleItem>();
    if (!title->initWithText(text, document, parent)) return nullptr;
    return title;
}

std::shared_ptr<PVTitleItem> PVTitleItem::titleItemWithFileRef(const std::shared_ptr<PVFileRef>& fileRef,
                                                               const std::shared_ptr<PVDocument>& document,
                                                               const std::shared_ptr<platform::Object>& parent) {
    auto title = platform::make<PVTitleItem>();
    if (!title->initWithFileRef(fileRef, document, parent)) return nullptr;
    return title;
}

bool PVTitleItem::initWithText(const TextPtr& text, const std::shared_ptr<PVDocument>& document,
                               const std::shared_ptr<platform::Object>& parent) {
    VQTrace(kVQLogDomainModel, 3, "%s", __PRETTY_FUNCTION__);
    if (!initWithDocument(document, parent)) return false;
    const auto settings = document ? document->settings() : nullptr;
    setAtomic_text(text);
    setAtomic_width(kAutoWrapFactor * (settings ? double(settings->width()) : kStageWidthWithoutDocument));
    setAtomic_opacity(1.0);
    setNeedsUpdateAfterDelay(kUpdateDelayNone);
    initTokenHelpers();
    return true;
}

bool PVTitleItem::initWithFileRef(const std::shared_ptr<PVFileRef>& fileRef, const std::shared_ptr<PVDocument>& document,
                                  const std::shared_ptr<platform::Object>& parent) {
    if (!fileRef) return false;
    const std::string path = fileRef->path();
    auto view = PVTextViewPool::popTextView();
    std::error_code error;
    bool read = false;
    if (!path.empty() && fs::is_directory(fs::symlink_status(path, error))) {
        if (auto folder = platform::text::RTFD::attributedStringFromFolder(path)) {
            view->textStorage()->setAttributedString(*folder);
            read = true;
        }
    } else if (!path.empty()) {
        const platform::FileContents contents = platform::readFileContents(path, platform::text::RTFD::kMaxBytes);
        if (contents.data) read = view->replaceCharactersInRangeWithRTFD(platform::Range{0, 0}, *contents.data);
        else VQLog("%s: %s cannot be read (%s)", __PRETTY_FUNCTION__, path.c_str(), std::strerror(contents.error));
    }
    if (!read) VQLog("%s: no text in %s; the title starts empty", __PRETTY_FUNCTION__, path.c_str());
    TextPtr text = view->textStorage()->copy();
    PVTextViewPool::pushTextView(std::move(view));
    return initWithText(text, document, parent);
}

void PVTitleItem::initTokenHelpers() {
    if (!makesTokenObservers()) return;
    titleTokenHelpers_.store(
        PVTitleTokenObserver::tokenHelpersForTitleItem(std::static_pointer_cast<PVTitleItem>(shared_from_this())));
}

// ---- Text, width, opacity ----

void PVTitleItem::dropCachedImageAndFiles() {
    setCachedImageNeedsUpdate();
    setCachedImageFileNeedsUpdate();
    setThumbnailFile(nullptr);
}

void PVTitleItem::setText(TextPtr text) {
    VQTrace(kVQLogDomainModel, 4, "%s", __PRETTY_FUNCTION__);
    if (isLocked()) return;
    const TextPtr old = atomic_text();
    if (old == text || (old && text && old->isEqualToAttributedString(*text))) return;
    if (textUndoEnabled()) recordUndoInvocation<PVTitleItem>([old](PVTitleItem& title) { title.setText(old); });
    {
        platform::KeyValueChangeScope change(*this, "text");
        setAtomic_text(std::move(text));
    }
    dropCachedImageAndFiles();
    setNeedsUpdateAfterDelay(kUpdateDelayLong);
}

std::string PVTitleItem::string() const {
    const TextPtr text = atomic_text();
    return text ? text->string() : std::string();
}

void PVTitleItem::setWidth(double width) {
    VQTrace(kVQLogDomainModel, 4, "%s", __PRETTY_FUNCTION__);
    if (isLocked()) return;
    const double old = atomic_width();
    if (old == width) return;
    recordUndoInvocation<PVTitleItem>([old](PVTitleItem& title) { title.setWidth(old); });
    {
        platform::KeyValueChangeScope change(*this, "width");
        setAtomic_width(width);
    }
    dropCachedImageAndFiles();
    setNeedsUpdateAfterDelay(kUpdateDelayLong);
}

void PVTitleItem::setOpacity(double opacity) {
    VQTrace(kVQLogDomainModel, 4, "%s", __PRETTY_FUNCTION__);
    if (isLocked()) return;
    const double old = atomic_opacity();
    if (old == opacity) return;
    recordUndoInvocation<PVTitleItem>([old](PVTitleItem& title) { title.setOpacity(old); });
    {
        platform::KeyValueChangeScope change(*this, "opacity");
        setAtomic_opacity(opacity);
    }
    dropCachedImageAndFiles();
    setNeedsUpdateAfterDelay(kUpdateDelayLong);
}

double PVTitleItem::autoWrapWidth() const {
    const auto document = this->document();
    const auto settings = document ? document->settings() : nullptr;
    return settings ? kAutoWrapFactor * settings->stageWidth() : 0.0;
}

double PVTitleItem::layoutWidth() const {
    const double width = atomic_width();
    return width > 0 ? width : autoWrapWidth();
}

// ---- Cached bitmap ----

PVTitleItem::ImagePtr PVTitleItem::cachedImage() {
    std::lock_guard guard(lock());
    if (!cachedImage_) loadCachedImage();
    if (!cachedImage_) createCachedImageAsync(true);
    return cachedImage_;
}

void PVTitleItem::setCachedImage(ImagePtr image) {
    std::lock_guard guard(lock());
    if (!image) VQTrace(kVQLogDomainModel, 2, "%s NULL", __PRETTY_FUNCTION__);
    platform::KeyValueChangeScope change(*this, "cachedImage");
    cachedImage_ = std::move(image);
}

bool PVTitleItem::cachedImageNeedsUpdate() const {
    std::lock_guard guard(lock());
    return !cachedImage_;
}

void PVTitleItem::setCachedImageNeedsUpdate() { setCachedImage(nullptr); }

void PVTitleItem::setCachedImageFile(const std::shared_ptr<PVMediaFileRef>& fileRef) {
    std::lock_guard guard(lock());
    if (!fileRef) VQTrace(kVQLogDomainModel, 2, "%s nil", __PRETTY_FUNCTION__);
    const auto old = atomic_cachedImageFile();
    if (old == fileRef) return;
    detachChild(old);
    attachChild(fileRef);
    setAtomic_cachedImageFile(fileRef);
}

bool PVTitleItem::cachedImageFileNeedsUpdate() const {
    std::lock_guard guard(lock());
    const auto fileRef = atomic_cachedImageFile();
    const std::string path = fileRef ? fileRef->path() : std::string();
    if (path.empty() || !isTitleFileName(fs::path(path).filename().string())) return true;
    std::error_code error;
    return !fs::exists(path, error);
}

void PVTitleItem::setCachedImageFileNeedsUpdate() {
    std::lock_guard guard(lock());
    const auto fileRef = atomic_cachedImageFile();
    if (!fileRef) return;
    const std::string path = fileRef->path();
    removeTitleFileAtPath(path);
    const auto document = this->document();
    platform::URL package = document ? document->fileURL() : platform::URL();
    if (document && !package.isValid()) package = document->autosavedContentsFileURL();
    std::error_code error;
    if (!path.empty() && package.isValid() && fs::exists(package.path(), error)) {
        const std::string name = fs::path(path).filename().string();
        fs::path candidate = fs::path(package.path()) / "Files" / name;
        if (!fs::exists(fs::symlink_status(candidate, error))) candidate = fs::path(package.path()) / "Titles" / name;
        removeTitleFileAtPath(candidate.string());
    }
    setCachedImageFile(nullptr);
}

void PVTitleItem::setCachedImageFillColor(const std::shared_ptr<PVColor>& color) {
    auto copy = copyOf(color);
    detachChild(atomic_cachedImageFillColor());
    attachChild(copy);
    setAtomic_cachedImageFillColor(std::move(copy));
}

Size PVTitleItem::bitmapSizeWithScale(double* scale) const {
    double s = scale ? *scale : 1.0;
    s = s > kMinimumScale ? s : kMinimumScale;  // NaN too
    const auto written = [&](Size size) {
        if (scale) *scale = s;
        return size;
    };
    const double width = layoutWidth();
    if (!std::isfinite(width)) return written({});
    const Size natural = PVTextBitmap::naturalSizeForAttributedString(atomic_text(), width, kTextInset);
    const double w = s * natural.width, h = s * natural.height;
    if (w > kMaxBitmapSide && h > kMaxBitmapSide) s *= std::min(kMaxBitmapSide / w, kMaxBitmapSide / h);
    else if (w > kMaxBitmapSide) s *= kMaxBitmapSide / w;
    else if (h > kMaxBitmapSide) s *= kMaxBitmapSide / h;
    return written({natural.width * s, natural.height * s});
}

std::shared_ptr<MutableAttributedString> PVTitleItem::replacedText() const {
    const TextPtr text = atomic_text();
    auto replaced = text ? text->mutableCopy() : MutableAttributedString::make();
    for (const auto& helper : titleTokenHelpers()) helper->replaceTokenStringsInText(replaced.get());
    return replaced;
}

PVTitleItem::ImagePtr PVTitleItem::imageForScale(double* scale) {
    std::lock_guard guard(lock());
    const double s = scale ? *scale : 1.0;
    auto text = replacedText();
    // Shadow offsets and blur are device pixels to the text bitmap: they follow the scale here.
    scaleWithFactor(*text, s, false, true);
    const auto fill = atomic_fillColor();
    auto bitmap = PVTextBitmap::textBitmapWithAttributedString(
        text, layoutWidth(), atomic_opacity(), s, kTextInset,
        fill ? std::optional<platform::Color>(fill->color()) : std::nullopt);
    if (scale) *scale = bitmap->scale();
    return bitmap->image();
}

void PVTitleItem::createCachedImageAsync(bool async) {
    VQTrace(kVQLogDomainModel, 3, "%s %s", __PRETTY_FUNCTION__, async ? "YES" : "NO");
    std::lock_guard guard(lock());
    double s = maxZoom();
    bitmapSizeWithScale(&s);
    ImagePtr image = imageForScale(&s);
    if (!image) return;
    setCachedImage(std::move(image));
    setCachedImageScale(s);
    setCachedImageFillColor(atomic_fillColor());
    setCachedImageFileNeedsUpdate();
    if (async) saveCachedImageInBackground();
    else saveCachedImage();
}

void PVTitleItem::saveCachedImageInBackground() {
    const auto document = this->document();
    if (!document) return;
    auto group = document->fileIOGroup();
    group->enter();
    std::weak_ptr<PVTitleItem> weak = std::static_pointer_cast<PVTitleItem>(shared_from_this());
    PVBackgroundQueue::dispatchAsync([weak, group] {
        struct Leave {
            const std::shared_ptr<platform::DispatchGroup>& group;
            ~Leave() { group->leave(); }
        } leave{group};
        callSaveHook(false);
        if (auto title = weak.lock()) title->saveCachedImage();
    });
}

bool PVTitleItem::saveCachedImage() {
    const auto document = this->document();
    // Rendered for a stage adjusted to a screen: kept in memory only (see PVDocument).
    if (document && document->isStageAdjusted()) return false;
    // The folder first: the document answers on its file-IO queue, which never waits for a title.
    const platform::URL folder = document ? document->shadowFilesFolderURL() : platform::URL();
    std::lock_guard guard(lock());
    const ImagePtr image = cachedImage_;
    if (!image) return false;
    const std::string name = kTitleFilePrefix + uuid() + kTitleFileSuffix;
    const platform::URL url = folder.isValid() ? folder.URLByAppendingPathComponent(name) : platform::URL();
    callSaveHook(true);
    // Written to a temporary file beside it and renamed over any file of that name.
    if (url.isValid() && PVImageIO::saveImage(image, url.path(), platform::TypeIdentifier::PNG, 1.0)) {
        auto fileRef = PVFileRef::fileRefWithURL<PVMediaFileRef>(url);
        if (fileRef) {
            fileRef->didCopyFileToShadowFolderOfDocument(document, name);
            setCachedImageFile(fileRef);
            VQTrace(kVQLogDomainFileIO, 4, "%s saved file %s", __PRETTY_FUNCTION__, url.path().c_str());
            return true;
        }
    }
    setCachedImageFile(nullptr);
    VQLog("%s failed for %s", __PRETTY_FUNCTION__, url.isValid() ? url.path().c_str() : name.c_str());
    return false;
}

void PVTitleItem::loadCachedImage() {
    std::lock_guard guard(lock());
    const auto fileRef = atomic_cachedImageFile();
    const std::string path = fileRef ? fileRef->path() : std::string();
    if (path.empty()) return;
    if (!isTitleFileName(fs::path(path).filename().string())) {
        VQLog("%s failed for %s", __PRETTY_FUNCTION__, path.c_str());
        setCachedImageFile(nullptr);
        return;
    }
    // A title file is one of our bitmaps: a picture of larger sides is not one, and is not decoded.
    const Size size = PVImageIO::imageSizeForFile(path);
    if (!(size.width >= 1 && size.height >= 1 && size.width <= kMaxBitmapSide && size.height <= kMaxBitmapSide)) {
        VQLog("%s: %s is no title bitmap (%g x %g)", __PRETTY_FUNCTION__, path.c_str(), size.width, size.height);
        return;
    }
    if (ImagePtr image = PVImageIO::newImageForFile(path))
        setCachedImage(image->converted(platform::image::PixelFormat::BGRA));
}

bool PVTitleItem::isOwnTitleFileName(const std::string& name) const {
    return name == kTitleFilePrefix + uuid() + kTitleFileSuffix;
}

std::vector<std::string> PVTitleItem::titleFileFolders() const {
    std::vector<std::string> folders;
    const auto document = this->document();
    if (!document) return folders;
    if (const platform::URL files = document->shadowFilesFolderURL(); files.isValid()) folders.push_back(files.path());
    platform::URL package = document->fileURL();
    if (!package.isValid()) package = document->autosavedContentsFileURL();
    if (package.isValid()) {
        folders.push_back((fs::path(package.path()) / "Files").string());
        folders.push_back((fs::path(package.path()) / "Titles").string());
    }
    return folders;
}

bool PVTitleItem::removeTitleFileAtPath(const std::string& path) {
    if (path.empty()) return false;
    const fs::path file(path);
    std::error_code error;
    const fs::path parent = fs::canonical(file.parent_path(), error);
    bool inTitleFolder = false;
    for (const std::string& folder : error ? std::vector<std::string>{} : titleFileFolders()) {
        std::error_code folderError;
        const fs::path canonicalFolder = fs::canonical(folder, folderError);
        if (!folderError && canonicalFolder == parent) inTitleFolder = true;
    }
    struct stat status {};
    if (::lstat(path.c_str(), &status) != 0) return false;  // nothing there to delete
    if (!isOwnTitleFileName(file.filename().string()) || !inTitleFolder || !S_ISREG(status.st_mode)) {
        VQLog("%s WARNING trying to delete file: %s", __PRETTY_FUNCTION__, path.c_str());
        return false;
    }
    VQTrace(kVQLogDomainModel, 3, "%s deleting file", __PRETTY_FUNCTION__);
    if (::unlink(path.c_str()) == 0) return true;
    if (errno != ENOENT) VQLog("%s error deleting file: %s (%s)", __PRETTY_FUNCTION__, path.c_str(), std::strerror(errno));
    return false;
}

PVTitleItem::ImagePtr PVTitleItem::CGImageWithScale(double* scale) const {
    std::lock_guard guard(lock());
    if (scale) *scale = cachedImageScale();
    return cachedImage_;
}

Size PVTitleItem::originalSize() const {
    // Asking for the size may load or render the bitmap, as the engine expects.
    const ImagePtr image = const_cast<PVTitleItem*>(this)->cachedImage();
    return image ? image->size() : Size{};
}

Size PVTitleItem::rotatedSize() const { return originalSize(); }

// ---- Text helpers ----

std::shared_ptr<AttributedString> PVTitleItem::titleByReplacingTokenStrings() const { return replacedText(); }

void PVTitleItem::localizeText() {
    for (const auto& helper : titleTokenHelpers()) {
        if (!dynamic_cast<PVTitleTokenObserverLocalized*>(helper.get())) continue;
        helper->checkForTokens();
        if (!helper->isActive()) return;
        const TextPtr text = atomic_text();
        auto localized = text ? text->mutableCopy() : MutableAttributedString::make();
        helper->replaceTokenStringsInText(localized.get());
        setText(std::move(localized));
        return;
    }
}

bool PVTitleItem::containsAudioCreditsToken() const {
    const std::string plain = string();
    const auto& tokens = audioCreditsTokens();
    return std::any_of(tokens.begin(), tokens.end(),
                       [&](const std::string& token) { return plain.find(token) != std::string::npos; });
}

// ---- Visual item hooks ----

bool PVTitleItem::updateContentWithMasterVisualItem(const std::shared_ptr<PVVisualItem>& master, bool) {
    if (!master || master.get() == this) return false;
    const auto title = std::dynamic_pointer_cast<PVTitleItem>(master);
    if (!title) return false;
    const TextPtr text = title->text();
    setText(text ? text->mutableCopy() : nullptr);
    setWidth(title->width());
    setOpacity(title->opacity());
    setFillColor(copyOf(title->fillColor()));
    dropCachedImageAndFiles();
    return true;
}

void PVTitleItem::loadThumbnailImage() {
    VQTrace(kVQLogDomainModel, 3, "%s %p", __PRETTY_FUNCTION__, static_cast<void*>(this));
    if (thumbnailImage()) return;
    const auto thumbnailFile = atomic_thumbnailFile();
    const auto titleFile = atomic_cachedImageFile();
    const std::string thumbnailPath = thumbnailFile ? thumbnailFile->path() : std::string();
    const std::string titlePath = titleFile ? titleFile->path() : std::string();
    std::weak_ptr<PVTitleItem> weak = std::static_pointer_cast<PVTitleItem>(shared_from_this());
    PVBackgroundQueue::dispatchAsync([weak, thumbnailPath, titlePath] {
        auto self = weak.lock();
        if (!self || !self->document()) return;
        ImagePtr image;
        if (!thumbnailPath.empty()) image = PVImageIO::newImageForFile(thumbnailPath);
        if (!image && !titlePath.empty()) {
            VQFileLock lock(titlePath);
            image = PVImageIO::newThumbnailForFile(titlePath, kThumbnailMaxSize, false);
            lock.unlock();
            self->saveThumbnailToCacheFolder(image);
        }
        dispatch_async_main_queue([self = std::move(self), image = std::move(image)]() mutable {
            if (!self->document()) return;
            if (!image) {
                ImagePtr bitmap;
                {
                    std::lock_guard guard(self->lock());
                    bitmap = self->cachedImage();
                }
                if (bitmap) {
                    const Size size = PVImageIO::mapSize(bitmap->size(), {kThumbnailMaxSize, kThumbnailMaxSize});
                    image = PVImageIO::scaleImage(bitmap, size);
                    self->saveThumbnailToCacheFolder(image);
                }
            }
            PVModelObjectFifoCache::addModelObject(self);
            self->setThumbnailImage(image);
            self->didChangeThumbnailImage();
        });
    });
}

void PVTitleItem::update() {
    VQTrace(kVQLogDomainModel, 3, "%s %p", __PRETTY_FUNCTION__, static_cast<void*>(this));
    const std::optional<long long> zoom = fiveDecimals(maxZoom());
    const std::optional<long long> recorded = fiveDecimals(cachedImageScale());
    const auto fill = atomic_fillColor();
    const auto recordedFill = atomic_cachedImageFillColor();
    if (!zoom || !recorded || *zoom != *recorded || !fillColorsMatch(fill.get(), recordedFill.get()))
        dropCachedImageAndFiles();
    PVVisualItem::update();
}

// ---- Contract ----

void PVTitleItem::cleanupSubTree() {
    PVVisualItem::cleanupSubTree();
    for (const auto& helper : titleTokenHelpers()) helper->cleanupSubTree();
}

void PVTitleItem::initDataFields() {
    PVVisualItem::initDataFields();
    setAtomic_text(nullptr);
    setAtomic_width(0);
    setAtomic_opacity(1.0);
    setCachedImageScale(1.0);
    setTextUndoEnabled(true);
    dataIsIncomplete_.store(false);
    setSuppressRenderingWhileSaving(false);
    setAtomic_strokeWidth(0);
    setAtomic_strokeColor(nullptr);
    setAtomic_applyColorCorrection(false);
}

void PVTitleItem::setDocument(const std::shared_ptr<PVDocument>& document) {
    PVVisualItem::setDocument(document);
    if (const auto fileRef = atomic_cachedImageFile()) fileRef->setDocument(document);
    if (const auto color = atomic_cachedImageFillColor()) color->setDocument(document);
    for (const auto& helper : titleTokenHelpers()) helper->setDocument(document);
    bool unsaved;
    {
        std::lock_guard guard(lock());
        unsaved = cachedImage_ && !atomic_cachedImageFile();
    }
    if (document && unsaved) saveCachedImageInBackground();
}

Value PVTitleItem::plist() const {
    VQTrace(kVQLogDomainModel, 3, "%s", __PRETTY_FUNCTION__);
    Value plist = PVVisualItem::plist();
    if (const TextPtr text = atomic_text()) {
        if (platform::Data archive = archiveData(*text); !archive.empty()) plist.set("attributedString", std::move(archive));
        if (platform::Data rtfd = RTFDData(*text); !rtfd.empty()) plist.set("text", std::move(rtfd));
    }
    plist.set("width", atomic_width());
    plist.set("opactiy", atomic_opacity());
    if (const auto fileRef = atomic_cachedImageFile()) plist.set("cachedImageFile", fileRef->plist());
    if (const auto color = atomic_cachedImageFillColor()) plist.set("cachedImageFillColor", color->plist());
    plist.set("cachedImageScale", cachedImageScale());
    return plist;
}

bool PVTitleItem::initWithPlist(const Value& plist, const std::shared_ptr<PVDocument>& document,
                                const std::shared_ptr<platform::Object>& parent) {
    VQTrace(kVQLogDomainModel, 3, "%s", __PRETTY_FUNCTION__);
    if (!PVVisualItem::initWithPlist(plist, document, parent)) return false;
    const auto self = shared_from_this();
    const auto data = [&](const char* key) -> std::optional<platform::Data> {
        const Value* value = plist.find(key);
        if (!value || !value->isData()) return std::nullopt;
        return value->asData();
    };
    if (plist.find("attributedString")) setAtomic_text(attributedStringWithArchiveData(data("attributedString")));
    else if (plist.find("text")) setAtomic_text(attributedStringWithRTFDData(data("text")));
    setAtomic_width(plist.get("width").doubleValue());
    setAtomic_opacity(plist.get("opactiy").doubleValue());
    if (const Value* fileRef = plist.find("cachedImageFile"))
        setAtomic_cachedImageFile(PVMediaFileRef::fileRefWithPlist(*fileRef, document, self));
    else
        dataIsIncomplete_.store(true);
    if (const Value* color = plist.find("cachedImageFillColor"))
        setAtomic_cachedImageFillColor(makeWithPlist<PVColor>(*color, document, self));
    if (const Value* scale = plist.find("cachedImageScale")) setCachedImageScale(scale->doubleValue());
    else dataIsIncomplete_.store(true);
    setAtomic_strokeWidth(0);
    setAtomic_strokeColor(nullptr);
    setAtomic_applyColorCorrection(false);
    initTokenHelpers();
    return true;
}

void PVTitleItem::encodeWithCoder(platform::KeyedArchiver& coder) const {
    VQTrace(kVQLogDomainModel, 3, "%s", __PRETTY_FUNCTION__);
    PVVisualItem::encodeWithCoder(coder);
    coder.encodeObject(Value(atomic_text()), "attributedString");
    coder.encodeDouble(atomic_width(), "width");
    coder.encodeDouble(atomic_opacity(), "opactiy");
    coder.encodeObject(Value(atomic_cachedImageFile()), "cachedImageFile");
    coder.encodeObject(Value(atomic_cachedImageFillColor()), "cachedImageFillColor");
    coder.encodeDouble(cachedImageScale(), "cachedImageScale");
    coder.encodeBool(suppressRenderingWhileSaving(), "suppressRenderingWhileSaving");
}

bool PVTitleItem::initWithCoder(platform::KeyedUnarchiver& coder) {
    VQTrace(kVQLogDomainModel, 3, "%s", __PRETTY_FUNCTION__);
    if (!PVVisualItem::initWithCoder(coder)) return false;
    setAtomic_text(coder.decodeObject("attributedString").objectAs<AttributedString>());
    setAtomic_width(coder.decodeDouble("width"));
    setAtomic_opacity(coder.decodeDouble("opactiy"));
    setAtomic_cachedImageFile(coder.decodeObject("cachedImageFile").objectAs<PVMediaFileRef>());
    setAtomic_cachedImageFillColor(coder.decodeObject("cachedImageFillColor").objectAs<PVColor>());
    setCachedImageScale(coder.decodeDouble("cachedImageScale"));
    setSuppressRenderingWhileSaving(coder.decodeBool("suppressRenderingWhileSaving"));
    setAtomic_applyColorCorrection(false);
    initTokenHelpers();
    for (const auto& helper : titleTokenHelpers()) helper->setInitialDiscardCachedImageIfActive(true);
    return true;
}

std::vector<std::string> PVTitleItem::codingClasses() {
    auto classes = PVVisualItem::codingClasses();
    classes.insert(classes.begin(), "PVTitleItem");
    return classes;
}

std::string PVTitleItem::description() const {
    // The position first: the parent's list lock is never taken inside the title's lock.
    const int position = int(index());
    const std::string indent = indentString();
    std::lock_guard guard(lock());
    const auto line = [&](const std::string& name, const std::string& value) {
        return indent + "\t" + name + " = " + value + "\n";
    };
    const auto describe = [](const auto& element) { return element ? element->description() : std::string("(null)"); };
    std::string text = indent + "PVTitleItem " + std::to_string(position) + " (" + uuid() + "):\n";
    text += line("thumbnailFile", describe(atomic_thumbnailFile()));
    text += appearanceDescriptionLines();
    const TextPtr string = atomic_text();
    text += line("attributedString", string ? "\"" + string->string() + "\"" : std::string("nil"));
    text += line("width", format("%.3f", atomic_width()));
    text += line("opacity", format("%.3f", atomic_opacity()));
    text += line("cachedImageFile", describe(atomic_cachedImageFile()));
    text += line("smartGroup", "(" + smartGroupDescription() + ")");
    return text + animationDescriptionLines();
}

// ---- Key-value coding ----

Value PVTitleItem::valueForKey(const std::string& key) const {
    if (auto value = keyTable().get(*this, key)) return *value;
    return PVVisualItem::valueForKey(key);
}

void PVTitleItem::setValueForKey(const Value& value, const std::string& key) {
    if (!keyTable().set(*this, key, value)) PVVisualItem::setValueForKey(value, key);
}

bool PVTitleItem::validateValue(Value& value, const std::string& key) {
    if (key == "width") {
        const double proposed = value.isNull() ? width() : value.doubleValue();
        value = proposed >= 1 ? proposed : 1.0;
        return true;
    }
    if (key == "opacity") {
        const double proposed = value.isNull() ? opacity() : value.doubleValue();
        value = proposed > 0 ? std::min(proposed, 1.0) : 0.0;
        return true;
    }
    return PVVisualItem::validateValue(value, key);
}

// ---- Copies ----

std::shared_ptr<PVModelElement> PVTitleItem::newInstance() const {
    (void)registeredForArchives;
    (void)registeredAsItem;
    return platform::make<PVTitleItem>();
}

void PVTitleItem::copyFieldsFrom(const PVModelElement& source) {
    PVVisualItem::copyFieldsFrom(source);
    const auto& other = static_cast<const PVTitleItem&>(source);
    setAtomic_text(other.text());  // not refused when the source (and so the copy) is locked
    setAtomic_width(other.atomic_width());
    setAtomic_opacity(other.atomic_opacity());
    double scale = 1.0;
    ImagePtr bitmap = other.CGImageWithScale(&scale);
    {
        std::lock_guard guard(lock());
        cachedImage_ = std::move(bitmap);
    }
    setCachedImageScale(scale);
    setCachedImageFillColor(other.atomic_cachedImageFillColor());
    initTokenHelpers();
}
