/*
 * Holds the document's model, made of slides, settings and a few values, and offers editing with
 * undo, queries over the tree, repairs after reading and key-value access. The slide list is
 * guarded by slidesLock_; queries take a copy through slides() and walk it with no lock held.
 * Public edits check their indexes and pass to insertSlides or removeSlides, whose undo actions
 * call the public edits again. Setters wrap their store in a change scope for observers, while
 * init and copy store directly. init has to run before loading starts, since it creates the file
 * IO queue and group.
 */
#include <PVCore/document/PVDocument.h>

#include <PVCore/document/PVCacheFileRef.h>
#include <PVCore/document/PVMediaFileRef.h>
#include <PVCore/items/PVModelObjectFifoCache.h>
#include <PVCore/items/PVSlide.h>
#include <PVCore/items/PVSlideFifoCache.h>
#include <PVCore/items/PVTitleItem.h>
#include <PVCore/items/PVTitleTokenObserverAudioMetadata.h>
#include <PVCore/model/NSLocale+PVAdditions.h>
#include <PVCore/model/NSMutableAttributedString+PVUtils.h>
#include <PVCore/model/PVModelElement.h>
#include <PVCore/model/PVSettings.h>
#include <PVCore/model/PVSnippetInfo.h>
#include <PVCore/model/PVObject.h>

#include <Platform/foundation/Bundle.h>
#include <Platform/foundation/CoalescedCalls.h>
#include <Platform/foundation/Geometry.h>
#include <Platform/foundation/KeyTable.h>
#include <Platform/foundation/KeyValueChangeScope.h>
#include <Platform/foundation/KeyedArchiver.h>
#include <Platform/foundation/KeyedUnarchiver.h>
#include <Platform/foundation/Types.h>
#include <Platform/text/AttributedString.h>
#include <Platform/text/MutableAttributedString.h>

#include <VQFoundation/VQFoundation.h>
#include <VQFoundation/VQLog.h>

#include <algorithm>
#include <cmath>
#include <utility>

using platform::Value;

const char* const kPictorelloSlideshowUTI = "com.velqo.pictorello.file.pvs";
const char* const kSlideshowPlayerUTI = "com.velqo.pictorello.file.app";
const char* const kSlideshowTempPackageUTI = "com.velqo.pictorello.file.temp";

namespace {

// The second line of the notice after the audio credits.
constexpr const char* kCreditsLicenceNotice =
    "Licensed under Creative Commons: By Attribution License\nhttps://creativecommons.org/licenses/by/4.0/";

// Whether the ascending indexes fit a list of `count` (insertion: one per slide, each at most the
// count it meets). Logs what is wrong.
bool areUsableIndexes(const PVDocument::Indexes& indexes, size_t count, bool insertion, const char* operation) {
    // The order must be strictly ascending, so a repeated index is refused. With 3 slides,
    // inserting at {3, 4} passes because the second slide meets a list of 4, while inserting at
    // {4} fails; removing at {3} fails because the last slide is 2.
    for (size_t i = 0; i < indexes.size(); ++i) {
        const bool ascending = i == 0 || indexes[i] > indexes[i - 1];
        const bool inside = insertion ? indexes[i] <= count + i : indexes[i] < count;
        if (!ascending || !inside) {
            VQLog("%s: index %zu (entry %zu) is not ascending or lies outside the %zu slides; refused", operation,
                  indexes[i], i, count);
            return false;
        }
    }
    return true;
}

// Copies an element by archiving it and reading the archive back, which clones all that the
// element archives. Null stays null.
template <class T>
std::shared_ptr<T> deepCopy(const std::shared_ptr<T>& element) {
    if (!element) return nullptr;
    const platform::Data data = platform::KeyedArchiver::archivedDataWithRootValue(Value(element));
    // Reading is limited to modelArchiveClasses(), so a new element class needs its name there
    // before documents holding it can be copied.
    return platform::KeyedUnarchiver::unarchivedValueFromData(data, PVDocument::modelArchiveClasses()).template objectAs<T>();
}


// Maps key names to the accessors used by valueForKey and setValueForKey. The table is built on
// first use and not freed, so it stays usable while other static objects are destroyed.
const platform::KeyTable<PVDocument>& keyTable() {
    static const auto* table = new platform::KeyTable<PVDocument>{
        {"applicationVersion", [](const PVDocument& d) { return Value(d.applicationVersion()); },
         [](PVDocument& d, const Value& v) { d.setApplicationVersion(v.integerValue()); }},
        {"fileFormatVersion", [](const PVDocument& d) { return Value(d.fileFormatVersion()); },
         [](PVDocument& d, const Value& v) { d.setFileFormatVersion(v.integerValue()); }},
        {"languageCode", [](const PVDocument& d) { return Value(d.languageCode()); },
         [](PVDocument& d, const Value& v) { d.setLanguageCode(v.stringValue()); }, false},
        {"optionalData", [](const PVDocument& d) { return d.optionalData(); },
         [](PVDocument& d, const Value& v) { d.setOptionalData(v); }, false},
        {"settings", [](const PVDocument& d) { return Value(d.settings()); },
         [](PVDocument& d, const Value& v) { d.setSettings(v.objectAs<PVSettings>()); }, false},
        {"slides",
         [](const PVDocument& d) {
             Value slides = Value::array();
             for (auto& slide : d.slides()) slides.push_back(Value(slide));
             return slides;
         },
         [](PVDocument& d, const Value& v) {
             // A null value empties the list. Going through setSlides gives this route the same
             // detaching, attaching and change notice as a direct call.
             PVDocument::Slides slides;
             if (!v.isNull()) {
                 for (const Value& entry : v.asArray()) slides.push_back(entry.objectAs<PVModelElement>());
             }
             d.setSlides(std::move(slides));
         },
         false},
    };
    return *table;
}

}  // namespace

PVDocument::~PVDocument() {
    // Delayed calls are cancelled first, as they would otherwise reach an object that is going
    // away.
    platform::cancelAllDelayedSelectors(*this);
    // Slides can outlive the document when someone else still holds them, so their links to it are
    // cleared.
    for (auto& slide : slides_) attachSlide(slide, nullptr);
}

long PVDocument::runningBuildNumber() {
    // Only a version made wholly of digits counts: "4040" gives 4040, while "4.0.4" falls back to
    // kMaxRevisionNumber because of its dots. The limit of 18 digits keeps std::stol from
    // overflowing a 64-bit long, which can hold any number of that length.
    const std::string version = platform::Bundle::mainBundle()->version();
    if (version.empty() || version.size() > 18 || !std::all_of(version.begin(), version.end(), ::isdigit))
        return kMaxRevisionNumber;
    return std::stol(version);
}

bool PVDocument::init() {
    // The fields are stored directly, not through the setters, so setting up a document sends no
    // change notices.
    applicationVersion_.store(runningBuildNumber());
    // A new document starts at format 3, whereas the reader assumes 2 for a file that does not
    // state its format.
    fileFormatVersion_.store(3);
    languageCode_.store(preferredUserLanguage().value_or(""));
    optionalData_.store(Value::dictionary());
    allowsDataModelUndo_.store(false);
    allowsUpdatingDataModel_.store(false);
    hasMissingMediaFiles_.store(false);
    packageFormat_.store(false);
    repairedTiming_.store(false);
    repairedLayout_.store(false);
    iPhoneLastCommand_.store(0);
    {
        std::lock_guard guard(slidesLock_);
        slides_.clear();
    }
    fileIOQueue_ = platform::DispatchQueue::makeSerial("com.velq.pictorello.documentFileIO");
    // Aliasing pointer without an owner: the queue must not keep itself alive.
    fileIOQueue_->setSpecific(kPVCurrentQueueKey, std::shared_ptr<void>(std::shared_ptr<void>(), fileIOQueue_.get()));
    fileIOGroup_ = platform::DispatchGroup::make();
    // Needs shared_from_this(), so init can only run once a shared pointer owns the document; a
    // call from the constructor would fail.
    settings_.store(PVSettings::settingsWithDocument(std::static_pointer_cast<PVDocument>(shared_from_this())));
    return true;
}

std::shared_ptr<PVDocument> PVDocument::newDocument() const {
    return platform::make<PVDocument>();
}

// Names the classes an archive of model elements may hold: those of attributed strings, the
// model's own and those of property lists. The set is built once and shared by later calls.
const platform::KeyedUnarchiver::ClassSet& PVDocument::modelArchiveClasses() {
    static const auto* classes = [] {
        auto* set = new platform::KeyedUnarchiver::ClassSet(platform::text::attributedStringArchiveClasses());
        for (const char* name :
             {"PVSettings", "PVSnippetInfo", "PVColor", "PVTransform", "PVSimpleTransform", "PVMediaFileRef",
              "PVCacheFileRef", "PVAbsoluteFileRef", "PVSlide", "PVTransitionItem", "PVChapter", "VQHotkey",
              "PVImageItem", "PVMovieItem", "PVTitleItem", "PVAudioItem", "PVAudioMarker", "PVVolumeEnvelope",
              "PVOpacityEnvelope", "PVAnimationEnvelope", "PVMask", "PVSimpleMask"})
            set->insert(name);
        for (const auto& name : platform::KeyedUnarchiver::propertyListClasses()) set->insert(name);
        return set;
    }();
    return *classes;
}

// Fills a freshly initialised document with deep copies of settings and slides. Undo permission,
// repair marks and package format are not carried over and keep what init gave them. Gives null if
// init fails.
std::shared_ptr<PVDocument> PVDocument::copy() const {
    auto copy = newDocument();
    if (!copy || !copy->init()) return nullptr;
    copy->settings_.store(deepCopy(settings()));
    Slides slides;
    // slides() returns a copy of the list, so the archiving of each slide runs without holding
    // this document's lock, and the two documents' locks are not held together.
    for (const auto& slide : this->slides()) slides.push_back(deepCopy(slide));
    {
        std::lock_guard guard(copy->slidesLock_);
        copy->slides_ = std::move(slides);
    }
    copy->optionalData_.store(optionalData());
    copy->applicationVersion_.store(applicationVersion());
    copy->fileFormatVersion_.store(fileFormatVersion());
    copy->languageCode_.store(languageCode());
    return copy;
}

// ---- Settings ----

void PVDocument::setSettings(std::shared_ptr<PVSettings> settings) {
    // The scope opens before the store and closes after it on return, so observers are told around
    // the change. The other value setters follow the same pattern.
    platform::KeyValueChangeScope change(*this, "settings");
    settings_.store(std::move(settings));
}

// ---- Values ----

void PVDocument::setApplicationVersion(long version) {
    platform::KeyValueChangeScope change(*this, "applicationVersion");
    applicationVersion_.store(version);
}

void PVDocument::setFileFormatVersion(long version) {
    platform::KeyValueChangeScope change(*this, "fileFormatVersion");
    fileFormatVersion_.store(version);
}

std::string PVDocument::languageCode() const { return languageCode_.load(); }

void PVDocument::setLanguageCode(std::string languageCode) {
    platform::KeyValueChangeScope change(*this, "languageCode");
    languageCode_.store(std::move(languageCode));
}

Value PVDocument::optionalData() const { return optionalData_.load(); }

void PVDocument::setOptionalData(Value optionalData) {
    platform::KeyValueChangeScope change(*this, "optionalData");
    optionalData_.store(std::move(optionalData));
}

// ---- Slides ----

void PVDocument::attachSlide(const std::shared_ptr<PVModelElement>& slide, const std::shared_ptr<PVDocument>& document) {
    // Sets both upward links together, or clears both when the document is null. A null slide is
    // tolerated, so lists with gaps can be passed through.
    if (!slide) return;
    slide->setDocument(document);
    slide->setParentElement(document);
}

PVDocument::Slides PVDocument::slides() const {
    // Hands out a copy of the list whose entries are the same slide objects: later insertions do
    // not disturb a caller's loop, but changes to a slide are seen by everyone.
    std::lock_guard guard(slidesLock_);
    return slides_;
}

void PVDocument::setSlides(Slides slides) {
    auto self = std::static_pointer_cast<PVDocument>(shared_from_this());
    // Declared first, so the replaced slides go last: a slide that dies runs will-dealloc blocks,
    // which must not run under the slides lock or inside the change.
    Slides replaced;
    platform::KeyValueChangeScope change(*this, "slides");
    {
        std::lock_guard guard(slidesLock_);
        // The parameter is copied into the member rather than moved, because the loop below still
        // needs it after the lock is released.
        replaced = std::exchange(slides_, slides);
    }
    // Observers of a slide's "document" and "parentElement" may read the slides: no lock is held.
    for (auto& slide : replaced) attachSlide(slide, nullptr);
    // New slides are attached after the old ones are detached, so a slide in both lists ends up
    // attached: going from {A, B} to {B, C} clears B's links and then sets them again.
    for (auto& slide : slides) attachSlide(slide, self);
}

unsigned long PVDocument::countOfSlides() const {
    std::lock_guard guard(slidesLock_);
    return slides_.size();
}

std::shared_ptr<PVModelElement> PVDocument::objectInSlidesAtIndex(unsigned long index) const {
    std::lock_guard guard(slidesLock_);
    // An index past the end gives null instead of failing, and callers here use that as their
    // range check.
    return index < slides_.size() ? slides_[index] : nullptr;
}

// Finds the element by address, not by uuid, so an equal copy is not found.
unsigned long PVDocument::indexOfElement(const PVModelElement& element) const {
    std::lock_guard guard(slidesLock_);
    for (size_t i = 0; i < slides_.size(); ++i) {
        if (slides_[i].get() == &element) return i;
    }
    return platform::NotFound;
}

// ---- Editing the slides ----

void PVDocument::insertObjectInSlidesAtIndex(const std::shared_ptr<PVModelElement>& slide, unsigned long index) {
    VQTrace(kVQLogDomainModel, 4, "%s", __PRETTY_FUNCTION__);
    // An index equal to the count is allowed and appends.
    if (!slide || index > countOfSlides()) return;
    insertSlides({slide}, {index});
}

void PVDocument::insertObjectsInSlidesAtIndexes(const Slides& slides, const Indexes& indexes) {
    VQTrace(kVQLogDomainModel, 4, "%s", __PRETTY_FUNCTION__);
    // Sizes and null entries are checked before anything changes, so a refused call leaves list
    // and undo stack untouched.
    if (slides.size() != indexes.size() || std::find(slides.begin(), slides.end(), nullptr) != slides.end()) {
        VQLog("%s: %zu slides for %zu indexes, or a missing slide; refused", __PRETTY_FUNCTION__, slides.size(),
              indexes.size());
        return;
    }
    if (slides.empty() || !areUsableIndexes(indexes, countOfSlides(), true, __PRETTY_FUNCTION__)) return;
    insertSlides(slides, indexes);
}

void PVDocument::removeObjectFromSlidesAtIndex(unsigned long index) {
    VQTrace(kVQLogDomainModel, 4, "%s", __PRETTY_FUNCTION__);
    if (index >= countOfSlides()) return;
    removeSlides({index});
}

void PVDocument::removeObjectsFromSlidesAtIndexes(const Indexes& indexes) {
    VQTrace(kVQLogDomainModel, 4, "%s", __PRETTY_FUNCTION__);
    // The indexes refer to the list as it is before the removal.
    if (indexes.empty() || !areUsableIndexes(indexes, countOfSlides(), false, __PRETTY_FUNCTION__)) return;
    removeSlides(indexes);
}

void PVDocument::replaceObjectInSlidesAtIndex(unsigned long index, const std::shared_ptr<PVModelElement>& slide) {
    VQTrace(kVQLogDomainModel, 4, "%s", __PRETTY_FUNCTION__);
    const auto old = objectInSlidesAtIndex(index);
    // A null old slide means the index was out of range. Replacing a slide by itself is skipped
    // too, so no empty undo step appears.
    if (!old || !slide || old == slide) return;
    auto self = std::static_pointer_cast<PVDocument>(shared_from_this());
    // The undo action calls this same method with the old slide, which registers the opposite swap
    // and so provides redo.
    undoManager()->registerUndo<PVDocument>(self, [index, old](PVDocument& d) { d.replaceObjectInSlidesAtIndex(index, old); });
    attachSlide(old, nullptr);
    {
        platform::KeyValueChangeScope change(*this, "slides", platform::KeyValueChangeKind::Replacement, {index});
        // The guard is declared after the change scope and therefore released before it closes.
        // Swapping the two lines would notify observers under the lock, and one that reads the
        // slides would block.
        std::lock_guard guard(slidesLock_);
        slides_[index] = slide;
    }
    attachSlide(slide, self);
    setNeedsCheckpointTimesUpdate();
}

void PVDocument::insertSlides(const Slides& slides, const Indexes& indexes) {
    auto self = std::static_pointer_cast<PVDocument>(shared_from_this());
    // The insertion indexes are final positions, so the same indexes name exactly these slides
    // when the undo removes them.
    undoManager()->registerUndo<PVDocument>(self, [indexes](PVDocument& d) { d.removeObjectsFromSlidesAtIndexes(indexes); });
    {
        // Observers may read the slides: the lock is held only while the list changes.
        platform::KeyValueChangeScope change(*this, "slides", platform::KeyValueChangeKind::Insertion, indexes);
        std::lock_guard guard(slidesLock_);
        // Each index applies to the list as already grown. Inserting X and Y at {1, 3} into A B C
        // gives A X B C, then A X B Y C.
        for (size_t i = 0; i < slides.size(); ++i) slides_.insert(slides_.begin() + long(indexes[i]), slides[i]);
    }
    for (const auto& slide : slides) attachSlide(slide, self);
    setNeedsCheckpointTimesUpdate();
}

void PVDocument::removeSlides(const Indexes& indexes) {
    auto self = std::static_pointer_cast<PVDocument>(shared_from_this());
    // Keeps the slides alive through the removal and supplies the undo action with them. Putting A
    // and C back at {0, 2} into B D gives A B D, then A B C D.
    Slides removed;
    {
        std::lock_guard guard(slidesLock_);
        for (size_t index : indexes) removed.push_back(slides_[index]);
    }
    // Undoing puts the same slide objects back where they were.
    undoManager()->registerUndo<PVDocument>(
        self, [removed, indexes](PVDocument& d) { d.insertObjectsInSlidesAtIndexes(removed, indexes); });
    for (const auto& slide : removed) attachSlide(slide, nullptr);
    {
        platform::KeyValueChangeScope change(*this, "slides", platform::KeyValueChangeKind::Removal, indexes);
        std::lock_guard guard(slidesLock_);
        // Erases from the back so that the remaining indexes stay valid. Removing {0, 2} from A B
        // C D takes C, then A, and leaves B D; from the front, the second step would hit D.
        for (auto index = indexes.rbegin(); index != indexes.rend(); ++index) slides_.erase(slides_.begin() + long(*index));
    }
    setNeedsCheckpointTimesUpdate();
}

// ---- Aggregates ----

std::vector<std::shared_ptr<PVSlide>> PVDocument::slideObjects() const {
    // Elements that are not PVSlide are left out, so a position in this result can differ from the
    // index in slides(). Methods that take a slide index use the full list instead.
    std::vector<std::shared_ptr<PVSlide>> result;
    for (const auto& element : slides()) {
        if (auto slide = std::dynamic_pointer_cast<PVSlide>(element)) result.push_back(std::move(slide));
    }
    return result;
}

std::optional<std::vector<std::shared_ptr<PVChapter>>> PVDocument::chapters() const {
    std::vector<std::shared_ptr<PVChapter>> result;
    for (const auto& slide : slideObjects()) {
        if (auto chapter = slide->chapter()) result.push_back(std::move(chapter));
    }
    // No chapters at all is reported as nullopt, not as an empty list, so callers must test before
    // they dereference.
    if (result.empty()) return std::nullopt;
    return result;
}

unsigned long PVDocument::countOfChapters() const {
    const auto list = chapters();
    return list ? list->size() : 0;
}

// The index counts chapters in slide order, not slides: if only slides 0 and 4 have chapters,
// index 1 is the chapter of slide 4.
std::shared_ptr<PVChapter> PVDocument::objectInChaptersAtIndex(unsigned long index) const {
    const auto list = chapters();
    return list && index < list->size() ? (*list)[index] : nullptr;
}

// Here the index is that of the slide itself, and null also stands for a slide without a
// transition.
std::shared_ptr<PVTransitionItem> PVDocument::objectInTransitionItemsAtIndex(unsigned long index) const {
    const auto slide = std::dynamic_pointer_cast<PVSlide>(objectInSlidesAtIndex(index));
    return slide ? slide->transitionItem() : nullptr;
}

std::vector<std::shared_ptr<PVTitleItem>> PVDocument::allTitleItems() const {
    std::vector<std::shared_ptr<PVTitleItem>> titles;
    for (const auto& item : allVisualItems()) {
        if (auto title = std::dynamic_pointer_cast<PVTitleItem>(item)) titles.push_back(std::move(title));
    }
    return titles;
}

// Collects in slide order and, within a slide, in the order the slide gives. The list is rebuilt
// on each call, so a loop should keep the result rather than ask again.
std::vector<std::shared_ptr<PVVisualItem>> PVDocument::allVisualItems() const {
    std::vector<std::shared_ptr<PVVisualItem>> items;
    for (const auto& slide : slideObjects()) {
        auto slideItems = slide->visualItems();
        items.insert(items.end(), slideItems.begin(), slideItems.end());
    }
    return items;
}

namespace {

bool isOfClass(const PVVisualItem& item, std::string_view className) {
    // The base class name matches every item without asking it.
    return className == "PVVisualItem" || item.isKindOfClassNamed(className);
}

}  // namespace

unsigned long PVDocument::countOfVisualItemsOfClass(std::string_view className) const {
    const auto items = allVisualItems();
    return std::count_if(items.begin(), items.end(), [&](const auto& item) { return isOfClass(*item, className); });
}

std::shared_ptr<PVVisualItem> PVDocument::objectInVisualItemsOfClass(std::string_view className,
                                                                     unsigned long index) const {
    for (const auto& item : allVisualItems()) {
        // The index is only counted down on items of the class, since && skips the decrement for
        // others. For index 1 the first match lowers it to 0 and the second match is returned.
        if (isOfClass(*item, className) && index-- == 0) return item;
    }
    return nullptr;
}

std::vector<std::shared_ptr<PVSlideElement>> PVDocument::allAudioItems() const {
    std::vector<std::shared_ptr<PVSlideElement>> items;
    for (const auto& slide : slideObjects()) {
        auto slideItems = slide->audioItems();
        items.insert(items.end(), slideItems.begin(), slideItems.end());
    }
    return items;
}

unsigned long PVDocument::countOfAudioItems() const {
    unsigned long count = 0;
    for (const auto& slide : slideObjects()) count += slide->countOfAudioItems();
    return count;
}

std::shared_ptr<PVSlideElement> PVDocument::objectInAudioItemsAtIndex(unsigned long index) const {
    for (const auto& slide : slideObjects()) {
        const unsigned long count = slide->countOfAudioItems();
        // The index is reduced slide by slide. With 2, 0 and 3 audio items, index 3 becomes 1
        // after the first slide, stays 1 after the second and picks item 1 of the third.
        if (index < count) return slide->objectInAudioItemsAtIndex(index);
        index -= count;
    }
    return nullptr;
}

std::optional<std::vector<std::shared_ptr<PVSlideElement>>> PVDocument::audioItemsPlayingAtIndex(
    unsigned long index) const {
    const Slides all = slides();
    // An index past the end gives nullopt, while a valid slide with no sound playing gives an
    // empty list.
    if (index >= all.size()) return std::nullopt;
    std::vector<std::shared_ptr<PVSlideElement>> items;
    // Walks from the slide itself back to the first, so items that started nearest come first. The
    // decrement inside the test lets the unsigned counter reach 0 without wrapping.
    for (unsigned long i = index + 1; i-- > 0;) {
        const auto slide = std::dynamic_pointer_cast<PVSlide>(all[i]);
        if (!slide) continue;
        // An item on slide 2 with length 3 plays on slides 2 to 4: for index 4 the test is 2 >= 2
        // and holds, for index 5 it is 2 >= 3 and fails.
        for (const auto& item : slide->audioItems()) {
            // Item i covers slides i to i + length - 1; a length of 0 covers none.
            if (item->length() > 0 && item->length() - 1 >= index - i) items.push_back(item);
        }
    }
    return items;
}

// Compares the uuids of the slides in order and returns the first match, or null if none has it.
std::shared_ptr<PVSlide> PVDocument::slideWithUUID(const std::string& uuid) const {
    for (const auto& slide : slideObjects()) {
        if (slide->uuid() == uuid) return slide;
    }
    return nullptr;
}

std::shared_ptr<PVSlideElement> PVDocument::audioItemWithUUID(const std::string& uuid) const {
    for (const auto& item : allAudioItems()) {
        if (item->uuid() == uuid) return item;
    }
    return nullptr;
}

std::vector<std::shared_ptr<PVMediaFileRef>> PVDocument::mediaFileRefs() const {
    std::vector<std::shared_ptr<PVMediaFileRef>> refs;
    // Keeps only references that are PVMediaFileRef; null and other kinds of reference drop out in
    // the cast. Nothing is merged, so a reference met twice is listed twice.
    const auto add = [&refs](const std::shared_ptr<PVFileRef>& ref) {
        if (auto media = std::dynamic_pointer_cast<PVMediaFileRef>(ref)) refs.push_back(std::move(media));
    };
    for (const auto& slide : slideObjects()) {
        for (const auto& item : slide->visualItems()) {
            add(item->fileRef());
            if (const auto title = std::dynamic_pointer_cast<PVTitleItem>(item)) add(title->cachedImageFile());
            if (const auto mask = item->mask()) add(mask->file());
        }
        for (const auto& item : slide->audioItems()) add(item->fileRef());
    }
    if (const auto settings = this->settings()) {
        add(settings->backgroundFile());
        add(settings->foregroundFile());
    }
    return refs;
}

std::vector<std::shared_ptr<PVCacheFileRef>> PVDocument::cacheFileRefs() const {
    std::vector<std::shared_ptr<PVCacheFileRef>> refs;
    const auto settings = this->settings();
    const auto snippet = settings ? settings->snippetInfo() : nullptr;
    // When the settings carry a snippet with an identifier, the slides' previews and thumbnails
    // are left out, but the thumbnails of visual items are still listed.
    const bool slideFiles = !(snippet && snippet->identifier());
    const auto add = [&refs](std::shared_ptr<PVCacheFileRef> ref) {
        if (ref) refs.push_back(std::move(ref));
    };
    for (const auto& slide : slideObjects()) {
        if (slideFiles) {
            add(slide->previewFile());
            add(slide->thumbnailFile());
        }
        for (const auto& item : slide->visualItems()) add(item->thumbnailFile());
    }
    return refs;
}

double PVDocument::minimumZoom() const {
    // Starting from 1.0 caps the result: zooms of 1.5 and 2 give 1, and a single zoom of 0.4 gives
    // 0.4. A document without visual items gives 1 as well.
    double zoom = 1.0;
    for (const auto& item : allVisualItems()) {
        for (const auto& transform : item->transforms()) zoom = std::min(zoom, transform->zoom());
    }
    return zoom;
}

Value PVDocument::statistics() {
    Value statistics = Value::dictionary();
    // The index is one past the last slide, so the time asked for is the one at the end of the
    // list.
    statistics.set("duration", checkpointTimeAtIndex(countOfSlides()));
    const auto settings = this->settings();
    statistics.set("stageSize", platform::stringFromSize(settings ? settings->stageSize() : platform::Size{}));
    statistics.set("countOfSlides", countOfSlides());
    statistics.set("countOfChapters", countOfChapters());
    statistics.set("countOfVisualItems", countOfVisualItems());
    statistics.set("countOfImageItems", countOfImageItems());
    statistics.set("countOfMovieItems", countOfMovieItems());
    statistics.set("countOfTitleItems", countOfTitleItems());
    statistics.set("countOfAudioItems", countOfAudioItems());
    return statistics;
}

std::string PVDocument::audioCredits() const {
    const auto items = allAudioItems();
    if (items.empty()) return "";
    const std::string credits = PVTitleTokenObserverAudioCredits::creditsForAudioItems(items);
    // The licence notice is only added to actual credits and does not appear alone.
    if (credits.empty()) return "";
    return credits + "\n\n" + kCreditsLicenceNotice;
}

bool PVDocument::hasMissingMediaFiles() const {
    // For the items' own files an absent reference counts as missing, just like a file that does
    // not exist.
    const auto missing = [](const std::shared_ptr<PVFileRef>& ref) { return !ref || !ref->fileExists(); };
    for (const auto& slide : slideObjects()) {
        for (const auto& item : slide->visualItems()) {
            // Titles are exempt, since they may have no file of their own.
            if (!item->isKindOfClassNamed("PVTitleItem") && missing(item->fileRef())) return true;
        }
        for (const auto& item : slide->visualItems()) {
            const auto mask = item->mask();
            // A mask without a file is fine; only a file that is named and not there counts. The
            // background and foreground layers below follow the same rule.
            if (mask && mask->file() && !mask->file()->fileExists()) return true;
        }
        for (const auto& item : slide->audioItems()) {
            if (missing(item->fileRef())) return true;
        }
    }
    const auto settings = this->settings();
    if (!settings) return false;
    for (const auto& layer : {settings->foregroundFile(), settings->backgroundFile()}) {
        if (layer && !layer->fileExists()) return true;
    }
    return false;
}

// ---- Repairs and stage size ----

namespace {

// Sets the document's allowsUpdatingDataModel for a scope and puts back what it found.
class UpdatesAllowed {
public:
    explicit UpdatesAllowed(PVDocument& document) : document_(document), was_(document.allowsUpdatingDataModel()) {
        document_.setAllowsUpdatingDataModel(true);
    }
    // Restores the earlier value rather than false, so scopes can nest without the inner one
    // ending the permission of the outer.
    ~UpdatesAllowed() { document_.setAllowsUpdatingDataModel(was_); }
    UpdatesAllowed(const UpdatesAllowed&) = delete;
    UpdatesAllowed& operator=(const UpdatesAllowed&) = delete;

private:
    PVDocument& document_;
    const bool was_;
};

void scaleTransform(PVSimpleTransform& transform, double factor) {
    // Position and zoom scale by the same factor: at 0.5, position (100, 40) with zoom 0.8 becomes
    // (50, 20) with zoom 0.4.
    const platform::Point position = transform.position();
    // The storage steps: a locked element scales too.
    transform.PVSimpleTransform::setPosition({position.x * factor, position.y * factor});
    transform.PVSimpleTransform::setZoom(transform.zoom() * factor);
}

}  // namespace

// Shortens a transition that lasts longer than its slide to the slide's duration: 5 s into a slide
// of 3 s becomes 3 s. The result tells the reader whether anything was changed. A transition
// duration that is not a number fails the comparison and is left alone.
bool PVDocument::fixTimingInconsistencies() {
    bool changed = false;
    for (const auto& slide : slideObjects()) {
        const auto transition = slide->transitionItem();
        const double duration = slide->duration();
        // A slide duration that is negative or not a number is guarded where it is used.
        if (!transition || !std::isfinite(duration) || duration < 0 || !(transition->duration() > duration)) continue;
        VQTrace(kVQLogDomainModel, 2, "%s: the transition into slide %s lasts %g s, longer than the slide's %g s",
                __PRETTY_FUNCTION__, slide->uuid().c_str(), transition->duration(), duration);
        transition->setAtomic_duration(duration);
        changed = true;
    }
    return changed;
}

bool PVDocument::fixLayoutOfTitleItems() {
    // Both the version and the format must be old: version 4039 with format 1 is widened, version
    // 4039 with format 2 is not. A file that states no format is read as 2 and so is left alone.
    if (applicationVersion() >= 4040 || fileFormatVersion() >= 2) return false;
    VQTrace(kVQLogDomainModel, 2, "%s: titles of version %ld, format %ld are widened", __PRETTY_FUNCTION__,
            applicationVersion(), fileFormatVersion());
    UpdatesAllowed updating(*this);
    for (const auto& title : allTitleItems()) {
        // The 10 units are added on every run, so this must run only once per reading; a second
        // run would widen the titles again.
        title->setWidth(title->width() + 10.0);
        if (title->dataIsIncomplete()) updateChangeCount(ChangeType::Done);
    }
    // True means that the rule applied to this document, even if it holds no titles.
    return true;
}

bool PVDocument::fixCachedTitleImages() {
    UpdatesAllowed updating(*this);
    bool touched = false;
    for (const auto& title : allTitleItems()) {
        // Only titles whose data is incomplete are marked, both for the image in memory and for
        // its file. The reader calls this after the width repair.
        if (!title->dataIsIncomplete()) continue;
        title->setCachedImageNeedsUpdate();
        title->setCachedImageFileNeedsUpdate();
        touched = true;
    }
    return touched;
}

void PVDocument::adjustStageSizeWithFactor(double factor) {
    VQTrace(kVQLogDomainModel, 3, "%s %g", __PRETTY_FUNCTION__, factor);
    // A factor of zero or below, infinite or not a number would ruin every position and zoom it
    // touched, so it is refused before the first change.
    if (!std::isfinite(factor) || factor <= 0) {
        VQLog("%s: the factor %g is not a positive number; nothing changes", __PRETTY_FUNCTION__, factor);
        return;
    }
    stageAdjusted_.store(true);
    const auto settings = this->settings();
    if (settings) {
        // Adding 0.5 before the cut to an integer rounds to the nearest: a width of 1025 at factor
        // 0.5 gives 512.5, then 513.
        settings->setWidth(int64_t(double(settings->width()) * factor + 0.5));
        settings->setHeight(int64_t(double(settings->height()) * factor + 0.5));
    }
    for (const auto& item : allVisualItems()) {
        for (const auto& transform : item->transforms()) scaleTransform(*transform, factor);
        if (const auto mask = item->mask()) {
            if (const auto transforms = mask->transforms())
                for (const auto& transform : *transforms) scaleTransform(*transform, factor);
        }
    }
    for (const auto& title : allTitleItems()) {
        const auto text = title->text();
        if (!text) continue;
        // The scaling works on a mutable copy, so the title's current text is not altered in place
        // and the change arrives through the setter.
        auto scaled = platform::text::MutableAttributedString::makeWithAttributedString(*text);
        scaleWithFactor(*scaled, factor, false, true);
        // Stored as the transforms are, so a locked title scales too. The image of the old stage
        // goes from memory; its file stays in the package, which still describes that stage.
        title->setAtomic_text(std::move(scaled));
        title->setCachedImageNeedsUpdate();
        title->setCachedImageFile(nullptr);
    }
    if (settings) {
        // Either layer transform may be absent. The array holds shared pointers, which keep both
        // transforms alive during the loop.
        for (const auto& layer : {settings->foregroundTransform(), settings->backgroundTransform()})
            if (layer) scaleTransform(*layer, factor);
    }
}

// ---- Hooks ----

void PVDocument::clearUndoHistory() {
    // The history is emptied first, then a change is counted that no undo action stands for.
    undoManager()->removeAllActions();
    updateChangeCount(ChangeType::Done);
}

void PVDocument::didFinishLoadingDocument() {
    VQTrace(kVQLogDomainFileIO, 3, "%s", __PRETTY_FUNCTION__);
}

std::string PVDocument::relativeComponentOfBundlePath(const std::string& path) {
    // Returns what follows the package folder: "/Shows/Trip.pvs/Files/a.jpg" gives "Files/a.jpg".
    // The markers are tried in this order over the whole path, so in "/X.app/Y.pvs/Files/a" the
    // ".pvs/" wins although ".app/" stands earlier. Without a marker the path comes back whole.
    for (const char* marker : {".ssp/", ".pvs/", ".app/", ".saver/"}) {
        if (const size_t found = path.find(marker); found != std::string::npos)
            return path.substr(found + std::char_traits<char>::length(marker));
    }
    return path;
}

// ---- Will-dealloc blocks ----

PVObject::WillDeallocToken PVDocument::addWillDeallocBlock(Block block) {
    // An empty block is not stored and yields token 0.
    if (!block) return 0;
    std::lock_guard guard(lock());
    return willDeallocBlocks_.add(std::move(block), className());
}

void PVDocument::removeWillDeallocBlock(PVObject::WillDeallocToken token) { willDeallocBlocks_.remove(token); }

void PVDocument::willDealloc() {
    // The elements' links to this document can no longer be locked: the caches match them by owner.
    const std::weak_ptr<platform::Object> self = weak_from_this();
    // The caches are purged before the blocks run, and the base class is called last, after the
    // blocks have finished.
    PVSlideFifoCache::purgeDocument(self);
    PVModelObjectFifoCache::purgeCachedDataOfDocument(self);
    std::lock_guard guard(lock());
    willDeallocBlocks_.run(className());
    platform::Document::willDealloc();
}

// ---- File IO and loading ----

void PVDocument::enterDocumentLoadingGroup() {
    VQTrace(kVQLogDomainFileIO, 4, "%s", __PRETTY_FUNCTION__);
    // Each enter needs one matching exit, or anyone waiting for the group would wait forever.
    // readFromURL pairs them with a scope object, so an early return or exception still leaves the
    // group.
    fileIOGroup_->enter();
}

void PVDocument::exitDocumentLoadingGroup() {
    VQTrace(kVQLogDomainFileIO, 4, "%s", __PRETTY_FUNCTION__);
    fileIOGroup_->leave();
}

// Both media file hooks do nothing here.
void PVDocument::beginUsingMediaFileWithIdentifier(const std::string&, const std::string&) {}

void PVDocument::endUsingMediaFileWithIdentifier(const std::string&, const std::string&) {}

// ---- Key-value coding ----

Value PVDocument::valueForKey(const std::string& key) const {
    // The document's own keys are looked up first; any other key goes to the base class.
    if (auto value = keyTable().get(*this, key)) return *value;
    return platform::Document::valueForKey(key);
}

void PVDocument::setValueForKey(const Value& value, const std::string& key) {
    // set reports whether the table knows the key, so the base class sees only keys that are not
    // the document's own.
    if (!keyTable().set(*this, key, value)) platform::Document::setValueForKey(value, key);
}
