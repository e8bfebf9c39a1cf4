#include <PVCore/model/PVModelElement.h>

#include <PVCore/document/PVDocument.h>
#include <PVCore/model/PVBackgroundQueue.h>

#include <Platform/foundation/CoalescedCalls.h>
#include <Platform/foundation/Exception.h>
#include <Platform/foundation/KeyTable.h>
#include <Platform/foundation/KeyValueChangeScope.h>
#include <Platform/foundation/UUID.h>

#include <VQFoundation/VQLog.h>

#include <string>
#include <utility>

using platform::Value;

const double kUpdateDelayNone = 0.0;
const double kUpdateDelayShort = 0.1;
const double kUpdateDelayLong = 1.0;

namespace {

// The uuids met while reading dictionaries; touched only on the priority serial queue.
std::set<std::string>& knownUUIDSet() {
    static auto* known = new std::set<std::string>;  // never destroyed: reached from the queues during exit
    return *known;
}

const bool registeredForArchives = (PVModelElement::registerCodingClass<PVModelElement>(), true);

// Numbers, bools and strings answer a number (a string by its leading digits, as stored files have
// always been read); any other kind in a number's place is a reading error.
void requireNumberKind(const Value& value, std::string_view key, const std::string& className) {
    if (value.isNumber() || value.isString()) return;
    throw platform::Exception(platform::Exception::TypeMismatch, className + ": \"" + std::string(key) +
                                                                     "\" is a " + Value::kindName(value.kind()) +
                                                                     ", not a number");
}

const platform::KeyTable<PVModelElement>& keyTable() {
    static const auto* table = new platform::KeyTable<PVModelElement>{
        {"version", [](const PVModelElement& e) { return Value(e.version()); },
         [](PVModelElement& e, const Value& v) { e.setVersion(v.integerValue()); }},
        {"uuid", [](const PVModelElement& e) { return Value(e.uuid()); },
         [](PVModelElement& e, const Value& v) { e.setUuid(v.asString()); }},
        {"locked", [](const PVModelElement& e) { return Value(e.isLocked()); },
         [](PVModelElement& e, const Value& v) { e.setLocked(v.boolValue()); }},
        {"index", [](const PVModelElement& e) { return Value(e.index()); }, nullptr},
        {"document", [](const PVModelElement& e) { return Value(e.document()); }, nullptr},
        {"parentElement", [](const PVModelElement& e) { return Value(e.parentElement()); }, nullptr},
    };
    return *table;
}

}  // namespace

PVModelElement::~PVModelElement() {
    VQTrace(kVQLogDomainModel, 4, "%s", __PRETTY_FUNCTION__);
    platform::cancelAllDelayedSelectors(*this);
}

// ---- Init methods ----

bool PVModelElement::initWithDocument(const std::shared_ptr<PVDocument>& document,
                                      const std::shared_ptr<platform::Object>& parent) {
    VQTrace(kVQLogDomainModel, 4, "%s inDocument=%p inDocument=%p", __PRETTY_FUNCTION__,
            static_cast<void*>(document.get()), static_cast<void*>(parent.get()));
    initDataFields();
    setDocument(document);
    setParentElement(parent);
    return true;
}

void PVModelElement::initDataFields() {
    {
        std::lock_guard guard(linksMutex_);
        document_.reset();
        parentElement_.reset();
        uuid_ = platform::makeUUIDString();
    }
    version_.store(1);
    setAtomic_locked(false);
}

bool PVModelElement::initWithPlist(const Value& plist, const std::shared_ptr<PVDocument>&,
                                   const std::shared_ptr<platform::Object>& parent) {
    VQTrace(kVQLogDomainModel, 4, "%s", __PRETTY_FUNCTION__);
    initDataFields();
    setParentElement(parent);
    if (!plist.isDictionary()) {
        throw platform::Exception(platform::Exception::TypeMismatch,
                                  "the dictionary form of " + className() + " is a " + Value::kindName(plist.kind()) +
                                      ", not a dictionary");
    }
    if (const Value* version = plist.find("version")) version_.store(integerFromPlist(*version, "version"));
    if (const Value* locked = plist.find("locked")) setAtomic_locked(boolFromPlist(*locked, "locked"));
    const Value* stored = plist.find("uuid");
    adoptStoredUUID(stored ? *stored : Value());
    return true;
}

void PVModelElement::adoptStoredUUID(const Value& stored) {
    enum class Outcome { Taken, Missing, Malformed, Duplicate };
    Outcome outcome = Outcome::Taken;
    std::string adopted = uuid();  // the fresh one from initDataFields
    PVBackgroundQueue::dispatchSyncSerialVIP([&] {
        auto& known = knownUUIDSet();
        if (stored.isNull()) outcome = Outcome::Missing;
        else if (!stored.isString() || !platform::isUUIDString(stored.asString())) outcome = Outcome::Malformed;
        else if (known.count(stored.asString())) outcome = Outcome::Duplicate;
        else adopted = stored.asString();
        known.insert(adopted);
    });
    setUuid(adopted);
    const void* self = this;
    switch (outcome) {
    case Outcome::Taken: break;
    case Outcome::Missing:
        VQTrace(kVQLogDomainModel, 2, "%s Warning: uuid was nil of %s %p", __PRETTY_FUNCTION__, className().c_str(),
                self);
        break;
    case Outcome::Malformed:
        // A malformed uuid would end up in cache file names: it is replaced like a missing one.
        VQTrace(kVQLogDomainModel, 2, "%s Warning: replaced malformed uuid %s of %s %p", __PRETTY_FUNCTION__,
                stored.description().c_str(), className().c_str(), self);
        break;
    case Outcome::Duplicate:
        VQTrace(kVQLogDomainModel, 2, "%s Warning: replaced duplicate uuid of %s %p", __PRETTY_FUNCTION__,
                className().c_str(), self);
        break;
    }
}

std::set<std::string> PVModelElement::knownUUIDs() {
    std::set<std::string> copy;
    PVBackgroundQueue::dispatchSyncSerialVIP([&] { copy = knownUUIDSet(); });
    return copy;
}

void PVModelElement::resetKnownUUIDs() {
    PVBackgroundQueue::dispatchSyncSerialVIP([] { knownUUIDSet().clear(); });
}

// ---- Forms ----

Value PVModelElement::plist() const {
    VQTrace(kVQLogDomainModel, 4, "%s", __PRETTY_FUNCTION__);
    Value plist = Value::dictionary();
    plist.set("version", version());
    plist.set("uuid", uuid());
    plist.set("locked", isLocked());
    return plist;
}

Value PVModelElement::plistsWithModelElements(const std::vector<std::shared_ptr<PVModelElement>>& elements) {
    Value plists = Value::array();
    for (const auto& element : elements) {
        if (element) plists.push_back(element->plist());
    }
    return plists;
}

void PVModelElement::throwNotAList(const Value& value) {
    throw platform::Exception(platform::Exception::TypeMismatch,
                              std::string("a list of elements is a ") + Value::kindName(value.kind()) +
                                  ", not an array");
}

long PVModelElement::integerFromPlist(const Value& value, std::string_view key) const {
    requireNumberKind(value, key, className());
    return value.integerValue();
}

bool PVModelElement::boolFromPlist(const Value& value, std::string_view key) const {
    requireNumberKind(value, key, className());
    return value.boolValue();
}

void PVModelElement::encodeWithCoder(platform::KeyedArchiver& coder) const {
    coder.encodeConditionalObject(document(), "document");
    coder.encodeConditionalObject(parentElement(), "parentElement");
    coder.encodeInteger(version(), "version");
    coder.encodeObject(uuid(), "uuid");
    coder.encodeBool(isLocked(), "locked");
}

bool PVModelElement::initWithCoder(platform::KeyedUnarchiver& coder) {
    initDataFields();
    auto document = std::dynamic_pointer_cast<PVDocument>(coder.decodeConditionalObject("document"));
    auto parent = coder.decodeConditionalObject("parentElement");
    {
        std::lock_guard guard(linksMutex_);
        document_ = document;
        parentElement_ = parent;
    }
    version_.store(coder.decodeInteger("version"));
    setAtomic_locked(coder.decodeBool("locked"));
    return true;
}

std::vector<std::string> PVModelElement::codingClasses() {
    return {"PVModelElement", "PVObject", "NSObject"};
}

std::shared_ptr<PVModelElement> PVModelElement::copy() const {
    VQTrace(kVQLogDomainModel, 4, "%s", __PRETTY_FUNCTION__);
    auto copy = newInstance();
    copy->initDataFields();
    copy->copyFieldsFrom(*this);
    return copy;
}

std::shared_ptr<PVModelElement> PVModelElement::newInstance() const {
    return platform::make<PVModelElement>();
}

void PVModelElement::copyFieldsFrom(const PVModelElement& source) {
    version_.store(source.version());
    setAtomic_locked(source.atomic_locked());
}

// ---- Identity and tree ----

std::shared_ptr<PVDocument> PVModelElement::document() const {
    std::lock_guard guard(linksMutex_);
    return document_.lock();
}

void PVModelElement::setDocument(const std::shared_ptr<PVDocument>& document) {
    platform::KeyValueChangeScope change(*this, "document");
    std::lock_guard guard(linksMutex_);
    document_ = document;
}

std::shared_ptr<platform::Object> PVModelElement::parentElement() const {
    std::lock_guard guard(linksMutex_);
    return parentElement_.lock();
}

void PVModelElement::setParentElement(const std::shared_ptr<platform::Object>& parent) {
    platform::KeyValueChangeScope change(*this, "parentElement");
    std::lock_guard guard(linksMutex_);
    parentElement_ = parent;
}

void PVModelElement::setVersion(int64_t version) {
    platform::KeyValueChangeScope change(*this, "version");
    version_.store(version);
}

std::string PVModelElement::uuid() const {
    std::lock_guard guard(linksMutex_);
    return uuid_;
}

void PVModelElement::setUuid(std::string uuid) {
    platform::KeyValueChangeScope change(*this, "uuid");
    std::lock_guard guard(linksMutex_);
    uuid_ = std::move(uuid);
}

void PVModelElement::cloneUIIDFrom(const std::shared_ptr<PVModelElement>& element) {
    if (element) setUuid(element->uuid());
}

unsigned long PVModelElement::index() const {
    auto parent = parentElement();
    if (auto element = dynamic_cast<const PVModelElement*>(parent.get())) return element->indexOfElement(*this);
    if (auto document = dynamic_cast<const PVDocument*>(parent.get())) return document->indexOfElement(*this);
    return platform::NotFound;
}

unsigned long PVModelElement::indexOfElement(const PVModelElement&) const {
    return platform::NotFound;
}

// ---- Locking ----

void PVModelElement::setLocked(bool locked) {
    VQTrace(kVQLogDomainModel, 4, "%s", __PRETTY_FUNCTION__);
    bool old = atomic_locked();
    if (old == locked) return;
    recordUndoInvocation<PVModelElement>([old](PVModelElement& element) { element.setLocked(old); });
    platform::KeyValueChangeScope change(*this, "locked");
    setAtomic_locked(locked);
}

bool PVModelElement::isInLockedTree() const {
    auto parent = std::dynamic_pointer_cast<PVModelElement>(parentElement());
    if (parent && parent->isLocked()) return true;
    return isLocked();
}

// ---- Changes ----

std::shared_ptr<platform::UndoManager> PVModelElement::undoManagerForRecording() const {
    auto document = this->document();
    if (!document || !document->allowsDataModelUndo()) return nullptr;
    return document->undoManager();
}

void PVModelElement::setNeedsUpdateAfterDelay(double delay) {
    auto document = this->document();
    if (!document || !document->allowsUpdatingDataModel()) return;
    performCoalescedSetNeedsUpdate(std::static_pointer_cast<PVModelElement>(shared_from_this()), delay);
}

void PVModelElement::performCoalescedSetNeedsUpdate(const std::shared_ptr<PVModelElement>& element, double delay) {
    platform::performCoalescedSelector(
        element, "setNeedsUpdate",
        [](platform::Object& target) { static_cast<PVModelElement&>(target).setNeedsUpdate(); }, delay);
}

void PVModelElement::attachChild(const std::shared_ptr<PVModelElement>& child) {
    if (!child) return;
    child->setDocument(document());
    child->setParentElement(shared_from_this());
}

void PVModelElement::detachChild(const std::shared_ptr<PVModelElement>& child) {
    if (!child) return;
    child->setParentElement(nullptr);
    child->setDocument(nullptr);
}

bool PVModelElement::isIndexInList(unsigned long index, size_t count, size_t extra, const char* noun,
                                   const char* operation) {
    if (index < count + extra) return true;
    VQLog("%s: index %lu is outside the %zu %s; refused", operation, index, count, noun);
    return false;
}

void PVModelElement::setNeedsUpdate() {
    auto document = this->document();
    if (!document || !document->allowsUpdatingDataModel()) return;
    update();
    auto parent = parentElement();
    if (auto element = dynamic_cast<PVModelElement*>(parent.get())) element->setNeedsUpdate();
    else if (auto parentDocument = dynamic_cast<PVDocument*>(parent.get())) parentDocument->setNeedsUpdate();
}

void PVModelElement::update() {
    VQTrace(kVQLogDomainModel, 3, "%s", __PRETTY_FUNCTION__);
}

// ---- Hooks ----

void PVModelElement::cleanup() {}

void PVModelElement::cleanupSubTree() {
    cleanup();
}

void PVModelElement::purgeCachedData() {}

std::string PVModelElement::indentString() const {
    auto parent = std::dynamic_pointer_cast<PVModelElement>(parentElement());
    return parent ? parent->indentString() + "\t" : "\t";
}

std::string PVModelElement::description() const {
    return {};
}

std::string PVModelElement::descriptionHeader() const {
    return indentString() + className() + ":\n";
}

std::string PVModelElement::descriptionField(std::string_view name, std::string_view value) const {
    std::string line = indentString();
    line += '\t';
    line += name;
    line += " = ";
    line += value;
    line += '\n';
    return line;
}

// ---- Key-value coding ----

Value PVModelElement::valueForKey(const std::string& key) const {
    if (auto value = keyTable().get(*this, key)) return *value;
    return PVObject::valueForKey(key);
}

void PVModelElement::setValueForKey(const Value& value, const std::string& key) {
    if (!keyTable().set(*this, key, value)) PVObject::setValueForKey(value, key);
}

void PVModelElement::setNilValueForKey(const std::string& key) {
    platform::KeyValueChangeScope change(*this, key);
}
