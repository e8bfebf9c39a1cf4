#include <PVCore/document/PVDocument.h>

#include <PVCore/items/PVModelObjectFifoCache.h>
#include <PVCore/items/PVSlide.h>
#include <PVCore/items/PVSlideFifoCache.h>
#include <PVCore/model/NSLocale+PVAdditions.h>
#include <PVCore/model/PVModelElement.h>
#include <PVCore/model/PVSettings.h>
#include <PVCore/model/PVObject.h>

#include <Platform/foundation/Bundle.h>
#include <Platform/foundation/CoalescedCalls.h>
#include <Platform/foundation/KeyTable.h>
#include <Platform/foundation/KeyValueChangeScope.h>
#include <Platform/foundation/Types.h>

#include <VQFoundation/VQLog.h>

#include <utility>

using platform::Value;

namespace {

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
    platform::cancelAllDelayedSelectors(*this);
    for (auto& slide : slides_) attachSlide(slide, nullptr);
}

bool PVDocument::init() {
    applicationVersion_.store(Value(platform::Bundle::mainBundle()->version()).integerValue());
    fileFormatVersion_.store(3);
    languageCode_.store(preferredUserLanguage().value_or(""));
    optionalData_.store(Value::dictionary());
    allowsDataModelUndo_.store(false);
    allowsUpdatingDataModel_.store(false);
    hasMissingMediaFiles_.store(false);
    {
        std::lock_guard guard(slidesLock_);
        slides_.clear();
    }
    fileIOQueue_ = platform::DispatchQueue::makeSerial("com.velq.pictorello.documentFileIO");
    // Aliasing pointer without an owner: the queue must not keep itself alive.
    fileIOQueue_->setSpecific(kPVCurrentQueueKey, std::shared_ptr<void>(std::shared_ptr<void>(), fileIOQueue_.get()));
    fileIOGroup_ = platform::DispatchGroup::make();
    settings_.store(PVSettings::settingsWithDocument(std::static_pointer_cast<PVDocument>(shared_from_this())));
    return true;
}

// ---- Settings ----

void PVDocument::setSettings(std::shared_ptr<PVSettings> settings) {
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
    if (!slide) return;
    slide->setDocument(document);
    slide->setParentElement(document);
}

PVDocument::Slides PVDocument::slides() const {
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
        replaced = std::exchange(slides_, slides);
    }
    // Observers of a slide's "document" and "parentElement" may read the slides: no lock is held.
    for (auto& slide : replaced) attachSlide(slide, nullptr);
    for (auto& slide : slides) attachSlide(slide, self);
}

unsigned long PVDocument::countOfSlides() const {
    std::lock_guard guard(slidesLock_);
    return slides_.size();
}

std::shared_ptr<PVModelElement> PVDocument::objectInSlidesAtIndex(unsigned long index) const {
    std::lock_guard guard(slidesLock_);
    return index < slides_.size() ? slides_[index] : nullptr;
}

std::vector<std::shared_ptr<PVVisualItem>> PVDocument::allVisualItems() const {
    std::vector<std::shared_ptr<PVVisualItem>> items;
    for (const auto& element : slides()) {
        if (auto slide = std::dynamic_pointer_cast<PVSlide>(element)) {
            auto slideItems = slide->visualItems();
            items.insert(items.end(), slideItems.begin(), slideItems.end());
        }
    }
    return items;
}

double PVDocument::checkpointTimeAtIndex(unsigned long) {
    return 0.0;
}

unsigned long PVDocument::indexOfElement(const PVModelElement& element) const {
    std::lock_guard guard(slidesLock_);
    for (size_t i = 0; i < slides_.size(); ++i) {
        if (slides_[i].get() == &element) return i;
    }
    return platform::NotFound;
}

// ---- Will-dealloc blocks ----

PVObject::WillDeallocToken PVDocument::addWillDeallocBlock(Block block) {
    if (!block) return 0;
    std::lock_guard guard(lock());
    return willDeallocBlocks_.add(std::move(block), className());
}

void PVDocument::removeWillDeallocBlock(PVObject::WillDeallocToken token) { willDeallocBlocks_.remove(token); }

void PVDocument::willDealloc() {
    // The elements' links to this document can no longer be locked: the caches match them by owner.
    const std::weak_ptr<platform::Object> self = weak_from_this();
    PVSlideFifoCache::purgeDocument(self);
    PVModelObjectFifoCache::purgeCachedDataOfDocument(self);
    std::lock_guard guard(lock());
    willDeallocBlocks_.run(className());
    platform::Document::willDealloc();
}

// ---- File IO and loading ----

void PVDocument::enterDocumentLoadingGroup() {
    VQTrace(kVQLogDomainFileIO, 4, "%s", __PRETTY_FUNCTION__);
    fileIOGroup_->enter();
}

void PVDocument::exitDocumentLoadingGroup() {
    VQTrace(kVQLogDomainFileIO, 4, "%s", __PRETTY_FUNCTION__);
    fileIOGroup_->leave();
}

void PVDocument::beginUsingMediaFileWithIdentifier(const std::string&, const std::string&) {}

void PVDocument::endUsingMediaFileWithIdentifier(const std::string&, const std::string&) {}

// ---- Key-value coding ----

Value PVDocument::valueForKey(const std::string& key) const {
    if (auto value = keyTable().get(*this, key)) return *value;
    return platform::Document::valueForKey(key);
}

void PVDocument::setValueForKey(const Value& value, const std::string& key) {
    if (!keyTable().set(*this, key, value)) platform::Document::setValueForKey(value, key);
}
