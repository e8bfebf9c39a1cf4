/*
 * Gives model elements their common state: uuid, version, lock flag and weak links to document and
 * parent. Reading a dictionary ends in a uniqueness rule for uuids, applied at once against a
 * process-wide set or deferred as a claim when a rule is collecting on the thread. Changes travel
 * the other way: a delayed setNeedsUpdate runs update() on the element and climbs through the
 * parents to the document. The links and the uuid are guarded by linksMutex_, the known uuids by
 * their own mutex, and no code here holds both at once.
 */
#include <PVCore/model/PVModelElement.h>

#include <PVCore/document/PVDocument.h>

#include <Platform/foundation/CoalescedCalls.h>
#include <Platform/foundation/Exception.h>
#include <Platform/foundation/KeyTable.h>
#include <Platform/foundation/KeyValueChangeScope.h>
#include <Platform/foundation/NumberText.h>
#include <Platform/foundation/UUID.h>

#include <VQFoundation/VQLog.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

using platform::Value;

const double kUpdateDelayNone = 0.0;
const double kUpdateDelayShort = 0.1;
const double kUpdateDelayLong = 1.0;

namespace {

// A uuid as its 128 bits, so that uuids compare by value (a digit's letter case aside).
struct UUIDBits {
    uint64_t high = 0, low = 0;
    bool operator==(const UUIDBits&) const = default;
};

// The value of each hexadecimal digit of either case; -1 for any other character.
constexpr auto kHexDigitValues = [] {
    std::array<int8_t, 256> values{};
    values.fill(-1);
    for (int c = '0'; c <= '9'; ++c) values[size_t(c)] = int8_t(c - '0');
    // Both letter cases are filled in one pass: 'c' and 'C' each get 12.
    for (int c = 'a'; c <= 'f'; ++c) values[size_t(c)] = values[size_t(c - 'a' + 'A')] = int8_t(c - 'a' + 10);
    return values;
}();

// The bits of a uuid in its 36-character form (hexadecimal digits of either case, hyphens at 8,
// 13, 18 and 23); none for anything else.
std::optional<UUIDBits> uuidBits(std::string_view text) {
    // The length is tested first, so the four hyphen positions are known to exist when they are
    // read.
    if (text.size() != 36 || text[8] != '-' || text[13] != '-' || text[18] != '-' || text[23] != '-')
        return std::nullopt;
    // Fixed runs of digits, so the loops unroll: a reader checks one uuid per element it reads.
    int invalid = 0;  // negative once any character is no digit
    const auto digits = [&text, &invalid](uint64_t half, size_t from, size_t count) {
        for (size_t i = from; i < from + count; ++i) {
            const int value = kHexDigitValues[static_cast<unsigned char>(text[i])];
            // The value -1 has its sign bit set and OR never clears it, while digits 0 to 15 never
            // set it. One test after the loops therefore covers all 32 digits, and the bits
            // gathered from a bad character are thrown away with the result.
            invalid |= value;
            half = (half << 4) | uint64_t(value & 0xF);
        }
        return half;
    };
    // Each call continues the number passed to it, stepping over the hyphens: 8 + 4 + 4 digits
    // fill the 64 bits of the high half, 4 + 12 those of the low one.
    const uint64_t high = digits(digits(digits(0, 0, 8), 9, 4), 14, 4);
    const uint64_t low = digits(digits(0, 19, 4), 24, 12);
    if (invalid < 0) return std::nullopt;
    return UUIDBits{high, low};
}

std::string uuidText(const UUIDBits& bits) {
    std::string text;
    for (int digit = 0; digit < 32; ++digit) {
        // The positions count digits, not characters: hyphens before digits 8, 12, 16 and 20 land
        // at text positions 8, 13, 18 and 23, because each earlier hyphen shifts the rest by one.
        if (digit == 8 || digit == 12 || digit == 16 || digit == 20) text += '-';
        const uint64_t half = digit < 16 ? bits.high : bits.low;
        // The most significant digit comes first: digit 0 shifts by 60, digit 15 by 0, and digit
        // 16 starts again at 60 in the low half. Letters come out in upper case whatever the
        // stored text used.
        text += platform::upperHexDigit(unsigned(half >> (60 - 4 * (digit % 16))) & 0xF);
    }
    return text;
}

// A set of uuids in one flat table with linear probing: a document's reader inserts one per
// element, tens of thousands for a long show, and a node per uuid was most of the rule's cost.
class UUIDSet {
public:
    // Whether the uuid was new.
    bool insert(const UUIDBits& bits) {
        if (bits == UUIDBits{}) return !std::exchange(hasZero_, true);  // the empty slot's own value
        // The table stays at most half full, so the probing loop below always meets an empty slot
        // and ends. With 1024 slots the 512th uuid still fits; the next one doubles the table
        // first. An empty table grows here too, before slot() could mask with a size of zero.
        if (2 * (count_ + 1) > slots_.size()) grow();
        // Masking wraps the probe to the start of the table, which works only while the size is a
        // power of two; grow() keeps it so by doubling from 1024.
        for (size_t at = slot(bits);; at = (at + 1) & (slots_.size() - 1)) {
            if (slots_[at] == bits) return false;
            if (slots_[at] == UUIDBits{}) {
                slots_[at] = bits;
                ++count_;
                return true;
            }
        }
    }
    void clear() {
        std::fill(slots_.begin(), slots_.end(), UUIDBits{});
        count_ = 0;
        hasZero_ = false;
    }
    std::set<std::string> texts() const {
        std::set<std::string> texts;
        if (hasZero_) texts.insert(uuidText({}));
        for (const auto& bits : slots_)
            if (!(bits == UUIDBits{})) texts.insert(uuidText(bits));
        return texts;
    }

private:
    size_t slot(const UUIDBits& bits) const {
        return size_t((bits.high ^ (bits.low * 0x9E3779B97F4A7C15ull)) >> 7) & (slots_.size() - 1);
    }
    void grow() {
        // The vector is built as the larger, zeroed table and then swapped in, after which it
        // holds the previous entries.
        std::vector<UUIDBits> old(std::max<size_t>(1024, 2 * slots_.size()));
        old.swap(slots_);
        // Reinsertion counts each entry again. It can't trigger another growth, since the entries
        // fill at most a quarter of the new table. The flag for the zero value lives outside the
        // slots and needs no move.
        count_ = 0;
        for (const auto& bits : old)
            if (!(bits == UUIDBits{})) insert(bits);
    }

    std::vector<UUIDBits> slots_;
    size_t count_ = 0;
    bool hasZero_ = false;
};

// The uuids met while reading dictionaries, under a mutex of their own rather than behind a hop to
// a queue: the reader meets one per element.
struct KnownUUIDs {
    std::mutex mutex;
    UUIDSet uuids;
};

KnownUUIDs& knownUUIDSet() {
    static auto* known = new KnownUUIDs;  // never destroyed: reached from the queues during exit
    return *known;
}

const bool registeredForArchives = (PVModelElement::registerCodingClass<PVModelElement>(), true);

// The rule collecting on this thread, if any (see DeferredUUIDRule::collect).
thread_local PVModelElement::DeferredUUIDRule* collectingUUIDRule = nullptr;


// Numbers, bools and strings answer a number (a string by its leading digits, as stored files have
// always been read); any other kind in a number's place is a reading error.
void requireNumberKind(const Value& value, std::string_view key, const PVModelElement& element) {
    if (value.isNumber() || value.isString()) return;
    throw platform::Exception(platform::Exception::TypeMismatch, element.className() + ": \"" + std::string(key) +
                                                                     "\" is a " + Value::kindName(value.kind()) +
                                                                     ", not a number");
}

const platform::KeyTable<PVModelElement>& keyTable() {
    // Writing by key takes the same path as a direct call, so "locked" records undo and announces
    // the change. Entries with nullptr in the last place offer no setter: position and links can
    // be read by key, but the table can't write them.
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
    // This must come first, because it clears both links; run after the two setters, it would drop
    // the document and parent just given.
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
        // A read element takes its stored uuid, or a fresh one from adoptStoredUUID.
        uuid_ = readingPlist_ ? std::string() : platform::makeUUIDString();
    }
    // These are the defaults that stay when a stored form lacks the keys: version 1, unlocked. The
    // lock flag is written directly, past setLocked, so initialising neither records undo nor
    // announces anything.
    version_.store(1);
    setAtomic_locked(false);
}

bool PVModelElement::initWithPlist(const Value& plist, const std::shared_ptr<PVDocument>&,
                                   const std::shared_ptr<platform::Object>& parent) {
    VQTrace(kVQLogDomainModel, 4, "%s", __PRETTY_FUNCTION__);
    // The flag spans just this one call, so that no uuid is generated only to be overwritten by
    // the stored one. The unnamed document argument isn't used: the element stays without a
    // document until one is set.
    readingPlist_ = true;
    initDataFields();
    readingPlist_ = false;
    {
        // Stored, not announced: nothing observes an element while it is being read.
        std::lock_guard guard(linksMutex_);
        parentElement_ = parent;
    }
    if (!plist.isDictionary()) {
        throw platform::Exception(platform::Exception::TypeMismatch,
                                  "the dictionary form of " + className() + " is a " + Value::kindName(plist.kind()) +
                                      ", not a dictionary");
    }
    if (const Value* version = plist.find("version")) version_.store(integerFromPlist(*version, "version"));
    if (const Value* locked = plist.find("locked")) setAtomic_locked(boolFromPlist(*locked, "locked"));
    // An absent key arrives as a null pointer and is treated as a missing uuid.
    adoptStoredUUID(plist.find("uuid"));
    return true;
}

void PVModelElement::adoptStoredUUID(const Value* stored) {
    // A value that isn't a string has no bits and later counts as malformed, unless it is null,
    // which counts as missing.
    const std::optional<UUIDBits> bits = stored && stored->isString() ? uuidBits(stored->asString()) : std::nullopt;
    if (bits) {
        // Kept unless it was met before.
        std::lock_guard guard(linksMutex_);
        uuid_ = stored->asString();
    }
    if (collectingUUIDRule) {
        // The claim keeps a bare pointer into the dictionary, so the dictionary must stay alive
        // and unchanged until apply() has run. Until then the element carries its stored uuid even
        // if it is a duplicate, or an empty one if it was missing or malformed.
        collectingUUIDRule->claims_.push_back(
            {weak_from_this(), stored, bits.has_value(), bits ? bits->high : 0, bits ? bits->low : 0});
        return;
    }
    std::string fresh;
    UUIDOutcome outcome;
    {
        auto& known = knownUUIDSet();
        std::lock_guard guard(known.mutex);
        outcome = uuidRuleOutcome(stored, bits.has_value(), bits ? bits->high : 0, bits ? bits->low : 0, fresh);
    }
    if (outcome != UUIDOutcome::Taken) replaceUUID(stored, outcome, std::move(fresh));
}

// The caller must hold the mutex of the known uuids, because this reads and changes the set
// without locking. Insertion is test and reservation in one step: the first element to bring a
// uuid keeps it, a later one gets Duplicate.
PVModelElement::UUIDOutcome PVModelElement::uuidRuleOutcome(const Value* stored, bool wellFormed, uint64_t high,
                                                             uint64_t low, std::string& fresh) {
    UUIDOutcome outcome = UUIDOutcome::Taken;
    if (!stored || stored->isNull()) outcome = UUIDOutcome::Missing;
    else if (!wellFormed) outcome = UUIDOutcome::Malformed;
    else if (!knownUUIDSet().uuids.insert(UUIDBits{high, low})) outcome = UUIDOutcome::Duplicate;
    if (outcome != UUIDOutcome::Taken) {
        // The element gets a fresh uuid, which is known from now on.
        fresh = platform::makeUUIDString();
        // The dereference relies on makeUUIDString giving the 36-character form that uuidBits
        // accepts.
        knownUUIDSet().uuids.insert(*uuidBits(fresh));
    }
    return outcome;
}

void PVModelElement::replaceUUID(const Value* stored, UUIDOutcome outcome, std::string fresh) {
    {
        std::lock_guard guard(linksMutex_);
        // Stored without an announcement, like the rest of reading.
        uuid_ = std::move(fresh);
    }
    const void* self = this;
    switch (outcome) {
    case UUIDOutcome::Taken: break;
    case UUIDOutcome::Missing:
        VQTrace(kVQLogDomainModel, 2, "%s Warning: uuid was nil of %s %p", __PRETTY_FUNCTION__, className().c_str(),
                self);
        break;
    case UUIDOutcome::Malformed:
        // A malformed uuid would end up in cache file names: it is replaced like a missing one.
        VQTrace(kVQLogDomainModel, 2, "%s Warning: replaced malformed uuid %s of %s %p", __PRETTY_FUNCTION__,
                stored->description().c_str(), className().c_str(), self);
        break;
    case UUIDOutcome::Duplicate:
        VQTrace(kVQLogDomainModel, 2, "%s Warning: replaced duplicate uuid of %s %p", __PRETTY_FUNCTION__,
                className().c_str(), self);
        break;
    }
}

void PVModelElement::DeferredUUIDRule::collect(const std::function<void()>& read) {
    // The destructor puts the previous rule back even when the read throws, and nested collections
    // return to the outer rule.
    struct Restore {
        DeferredUUIDRule* previous;
        ~Restore() { collectingUUIDRule = previous; }
    } restore{std::exchange(collectingUUIDRule, this)};
    read();
}

void PVModelElement::DeferredUUIDRule::apply() {
    struct Replacement {
        const Claim* claim;
        UUIDOutcome outcome;
        std::string fresh;
    };
    std::vector<Replacement> replacements;
    {
        // One lock for the whole part: the rule runs once per element read.
        auto& known = knownUUIDSet();
        std::lock_guard guard(known.mutex);
        // Claims are settled in the order they were read: for uuids A, B, A the third element gets
        // a fresh one. The replacements point into claims_, so that vector must not change before
        // the final clear().
        for (const Claim& claim : claims_) {
            std::string fresh;
            const UUIDOutcome outcome = uuidRuleOutcome(claim.stored, claim.wellFormed, claim.high, claim.low, fresh);
            if (outcome != UUIDOutcome::Taken) replacements.push_back({&claim, outcome, std::move(fresh)});
        }
    }
    // Replacing happens after the mutex is released, since it takes each element's own mutex and
    // writes to the log.
    for (auto& replacement : replacements) {
        // An element that died since its claim is skipped, though its uuid stays in the known set.
        if (const auto element = replacement.claim->element.lock())
            static_cast<PVModelElement&>(*element).replaceUUID(replacement.claim->stored, replacement.outcome,
                                                               std::move(replacement.fresh));
    }
    claims_.clear();
}

std::set<std::string> PVModelElement::knownUUIDs() {
    auto& known = knownUUIDSet();
    std::lock_guard guard(known.mutex);
    // The texts are rebuilt from the bits in upper case, so a uuid stored in lower case doesn't
    // match its entry here letter for letter.
    return known.uuids.texts();
}

void PVModelElement::resetKnownUUIDs() {
    auto& known = knownUUIDSet();
    std::lock_guard guard(known.mutex);
    // Afterwards a uuid that was read before counts as new again, so the same stored form can be
    // read once more with its uuids kept.
    known.uuids.clear();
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
        // Null entries are left out, so positions can shift: element, null, element gives an array
        // of two.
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
    requireNumberKind(value, key, *this);
    return value.integerValue();
}

bool PVModelElement::boolFromPlist(const Value& value, std::string_view key) const {
    requireNumberKind(value, key, *this);
    return value.boolValue();
}

void PVModelElement::encodeWithCoder(platform::KeyedArchiver& coder) const {
    // Document and parent are links up the tree that the element holds weakly; they are encoded
    // conditionally, unlike the values below.
    coder.encodeConditionalObject(document(), "document");
    coder.encodeConditionalObject(parentElement(), "parentElement");
    coder.encodeInteger(version(), "version");
    coder.encodeObject(uuid(), "uuid");
    coder.encodeBool(isLocked(), "locked");
}

bool PVModelElement::initWithCoder(platform::KeyedUnarchiver& coder) {
    // This gives the element a fresh uuid, which it keeps, as the steps below restore links,
    // version and lock flag but no uuid.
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
    // The virtual newInstance supplies the right class. initDataFields then gives the copy its own
    // uuid and no links, and copyFieldsFrom brings over the values, so the copy starts detached.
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
    // The scope is declared before the lock and so ends after it: the mutex is already free when
    // the change closes, and an observer may call document() without blocking. The setters of
    // parent and uuid need the same order.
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
    // This changes the uuid without asking the set of known uuids, so both elements carry the same
    // one afterwards.
    if (element) setUuid(element->uuid());
}

unsigned long PVModelElement::index() const {
    // The position isn't stored but looked up in the parent on each call. The local pointer keeps
    // the parent alive during the search; without a parent the answer is NotFound.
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
    // Recorded after the equality test, so setting the same state twice leaves a single undo step.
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
    // A null result means that nothing is recorded, which also covers elements without a document,
    // such as those still being read.
    if (!document || !document->allowsDataModelUndo()) return nullptr;
    return document->undoManager();
}

void PVModelElement::setNeedsUpdateAfterDelay(double delay) {
    auto document = this->document();
    // The same test is repeated in setNeedsUpdate when the delay is over, because the document may
    // be gone or may have stopped updates by then.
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
    // A detached child of a detached parent (every child while a document is read) keeps its
    // empty document unannounced: setting it again changes nothing.
    if (auto document = this->document(); document || child->document()) child->setDocument(document);
    // The parent follows the document, so an observer of "parentElement" finds the child's
    // document already set. shared_from_this requires that this element is owned by a shared
    // pointer, which rules out calls from a constructor.
    child->setParentElement(shared_from_this());
}

void PVModelElement::detachChild(const std::shared_ptr<PVModelElement>& child) {
    if (!child) return;
    // Just the child's links are cleared; taking it out of the list that holds it is left to the
    // caller.
    child->setParentElement(nullptr);
    child->setDocument(nullptr);
}

bool PVModelElement::isIndexInList(unsigned long index, size_t count, size_t extra, const char* noun,
                                   const char* operation) {
    // With a count of 3, an extra of 0 admits 0 to 2, and an extra of 1 also admits 3, the place
    // after the last. A negative number passed as index wraps to a huge one and is refused.
    if (index < count + extra) return true;
    VQLog("%s: index %lu is outside the %zu %s; refused", operation, index, count, noun);
    return false;
}

void PVModelElement::setNeedsUpdate() {
    auto document = this->document();
    if (!document || !document->allowsUpdatingDataModel()) return;
    // The element updates before its parent, so an ancestor's update() sees its descendants on
    // this path already updated. The climb ends at the document, at a missing parent or at an
    // element whose document is gone or disallows updates.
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
    // One tab per element level: an element three levels deep gets three. A document as parent
    // fails the cast and adds none.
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
    // Fields stand one tab deeper than the header of the same element.
    line += '\t';
    line += name;
    line += " = ";
    line += value;
    line += '\n';
    return line;
}

// ---- Key-value coding ----

Value PVModelElement::valueForKey(const std::string& key) const {
    // The table is asked first; keys it doesn't know go on to PVObject.
    if (auto value = keyTable().get(*this, key)) return *value;
    return PVObject::valueForKey(key);
}

void PVModelElement::setValueForKey(const Value& value, const std::string& key) {
    if (!keyTable().set(*this, key, value)) PVObject::setValueForKey(value, key);
}

void PVModelElement::setNilValueForKey(const std::string& key) {
    // The scope opens and closes at once: the key is announced as changed while the stored value
    // stays as it was.
    platform::KeyValueChangeScope change(*this, key);
}
