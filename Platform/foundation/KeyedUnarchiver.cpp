/*
 * Rebuilds a value from a keyed archive and throws Malformed where the archive's structure does
 * not hold up. unarchivedValue checks the outer dictionary and follows the root reference;
 * decodeUid, decodeEntry and decodeRecord then recurse through the entries. A codable object is
 * made empty and its initWithCoder calls back the decode operations, which look keys up in the
 * record on top of `current`. One slot per entry remembers progress and result, so repeats are
 * reused and cycles noticed. Nesting depth and accumulated cost are counted over the whole run and
 * checked against the caller's limits.
 */
#include <Platform/foundation/KeyedUnarchiver.h>

#include <Platform/foundation/Coding.h>
#include <Platform/foundation/Exception.h>
#include <Platform/foundation/KeyedArchiveFormat.h>
#include <Platform/foundation/Object.h>

#include <cmath>
#include <map>
#include <utility>
#include <vector>

namespace platform {

namespace ka = keyedarchive;

namespace {

[[noreturn]] void fail(const std::string& reason) {
    throw Exception(Exception::Malformed, "keyed archive: " + reason);
}

std::string entryName(uint64_t uid) { return "entry " + std::to_string(uid); }

[[noreturn]] void failKind(std::string_view key, const char* expected, Value::Kind found) {
    fail("key \"" + std::string(key) + "\": expected " + expected + ", found " + Value::kindName(found));
}

// A URL record's relative string read against its base; only file URLs are kept.
URL resolvedURL(const URL& base, const std::string& relative) {
    URL url = URL::URLWithString(relative);
    if (!url.isValid() && base.isFileURL() && !relative.empty()) {
        std::string absolute = relative.front() == '/' ? "file://" + relative : base.absoluteString() + "/" + relative;
        url = URL::URLWithString(absolute).URLByStandardizingPath();
    }
    // A valid URL of another scheme comes back as an empty URL, not as an error.
    return url.isFileURL() ? url : URL();
}

}  // namespace

// The state of one decoding run. It refers to the caller's entries, class set and limits without
// copying them, so these must outlive it.
struct KeyedUnarchiver::State {
    // A slot moves from NotStarted to InProgress and from there to Done or Failed; it never goes
    // back, so an entry is decoded at most once.
    enum class Status { NotStarted, InProgress, Done, Failed };
    // What a decoded value costs: values made, and bytes of strings and data.
    struct Cost {
        size_t values = 0;
        size_t bytes = 0;
    };
    struct Slot {
        Status status = Status::NotStarted;
        Value result;  // the object itself while it is in progress
        Cost cost;     // of the result, everything it holds included
    };

    State(const Array& entries, const ClassSet& allowed, const KeyedArchiveLimits& limits)
        : objects(entries), allowedClasses(allowed), limits(limits), slots(entries.size()) {}

    // Set by the KeyedUnarchiver constructor, since the state is built before its owner.
    KeyedUnarchiver* owner = nullptr;  // the coder handed to initWithCoder
    const Array& objects;
    const ClassSet& allowedClasses;
    const KeyedArchiveLimits& limits;
    std::vector<Slot> slots;
    // Callers keep references to these names across recursion, which works because inserting into
    // a std::map does not move its other elements.
    std::map<uint64_t, std::string> classNames;  // validated class records by UID
    // Points into the archive's own entries; pushed and popped around initWithCoder, so nested
    // objects each read their own keys.
    std::vector<const Dictionary*> current;      // records of the objects whose keys are being read
    size_t depth = 0;
    Cost made;  // by the whole decoding, copies of repeated values included

    // One level of nesting for its lifetime; refused past the depth bound.
    class Nesting {
    public:
        Nesting(size_t& depth, size_t maxDepth) : depth_(depth) {
            // Checked before counting: with a bound of 2, two levels open and the third fails.
            // When the constructor throws, the destructor does not run, so the count stays right.
            if (depth_ >= maxDepth) fail("nested deeper than " + std::to_string(maxDepth));
            ++depth_;
        }
        ~Nesting() { --depth_; }
        Nesting(const Nesting&) = delete;
        Nesting& operator=(const Nesting&) = delete;

    private:
        size_t& depth_;
    };

    // Adds first and compares afterwards; a total equal to the limit still passes. The totals are
    // not taken back on failure, so once a limit is passed later charges fail too.
    void charge(Cost cost) {
        made.values += cost.values;
        made.bytes += cost.bytes;
        if (made.values > limits.maxValues) fail("more than " + std::to_string(limits.maxValues) + " values");
        if (made.bytes > limits.maxBytes) fail("more than " + std::to_string(limits.maxBytes) + " bytes of strings and data");
    }

    // Compares the exact class name; an allowed superclass does not admit its subclasses.
    void requireAllowed(const std::string& className) const {
        if (!allowedClasses.contains(className)) fail("class " + className + " is not allowed");
    }

    // Answers the class name of a record, following its "$class" reference. Class records are
    // validated at first use and then found by UID.
    const std::string& className(const Dictionary& record, uint64_t uid) {
        const Value* reference = record.find(ka::ClassKey);
        if (!reference) fail(entryName(uid) + " has no \"$class\"");
        if (!reference->isUid()) fail(entryName(uid) + ": \"$class\" is not a UID");
        uint64_t classUid = reference->asUid().value;
        auto known = classNames.find(classUid);
        if (known != classNames.end()) return known->second;
        // UID 0 is the null entry and so cannot name a class.
        if (classUid == 0 || classUid >= objects.size())
            fail(entryName(uid) + ": class UID " + std::to_string(classUid) + " outside \"$objects\"");
        const Value& classRecord = objects[classUid];
        const Value* name = classRecord.find(ka::ClassNameKey);
        const Value* chain = classRecord.find(ka::ClassesKey);
        if (!classRecord.isDictionary() || !name || !name->isString() || !chain || !chain->isArray() ||
            chain->size() == 0)
            fail(entryName(classUid) + " is not a class record");
        // The class list is checked for its form only; the name alone decides how the record is
        // decoded.
        for (const Value& item : chain->asArray())
            if (!item.isString()) fail(entryName(classUid) + ": \"$classes\" holds a non-string");
        return classNames.emplace(classUid, name->asString()).first->second;
    }

    // Demands the exact kind, so an integer does not pass for a real. The answer refers into the
    // archive and is not a copy.
    static const Value& field(const Dictionary& record, const char* key, Value::Kind kind, uint64_t uid) {
        const Value* value = record.find(key);
        if (!value || value->kind() != kind)
            fail(entryName(uid) + ": \"" + key + "\" missing or not " + Value::kindName(kind));
        return *value;
    }

    Value decodeArray(const Dictionary& record, uint64_t uid) {
        Array items;
        // UID 0 among the items yields a null element. Passing false makes an array that contains
        // itself fail as a cycle.
        for (const Value& item : field(record, ka::ObjectsField, Value::Kind::Array, uid).asArray())
            items.push_back(decodeReference(item, false));
        return items;
    }

    Value decodeDictionary(const Dictionary& record, uint64_t uid) {
        const Array& keys = field(record, ka::KeysField, Value::Kind::Array, uid).asArray();
        const Array& items = field(record, ka::ObjectsField, Value::Kind::Array, uid).asArray();
        // Must precede the loop, which indexes both lists by the size of the first.
        if (keys.size() != items.size()) fail(entryName(uid) + ": \"NS.keys\" and \"NS.objects\" differ in size");
        std::vector<Dictionary::Entry> entries;
        entries.reserve(keys.size());
        for (size_t i = 0; i < keys.size(); ++i) {
            Value key = decodeReference(keys[i], false);
            // Refuses a null key as well, since UID 0 decodes to null.
            if (!key.isString()) fail(entryName(uid) + ": a dictionary key is not a string");
            entries.emplace_back(std::move(key.asString()), decodeReference(items[i], false));
        }
        return Dictionary::fromEntries(std::move(entries));
    }

    // Makes an object through its registered factory and lets it read its own record. decodeRecord
    // has checked the class name against the allowed set before this point, so no factory runs for
    // a refused class.
    Value decodeCodable(const std::string& name, const Dictionary& record, uint64_t uid) {
        std::optional<Coding::ClassInfo> info = Coding::registeredClass(name);
        if (!info) fail("class " + name + " is not registered for coding");
        std::shared_ptr<Object> object = info->make();
        auto* coding = dynamic_cast<Coding*>(object.get());
        // A factory that makes the wrong thing is a fault of the program, hence not Malformed.
        if (!coding) throw Exception(Exception::InternalInconsistency, "the factory of " + name + " made no codable object");
        // Stored before initWithCoder so that a descendant's conditional reference can find this
        // object. What it gets then is an object whose reading has not finished.
        slots[uid].result = object;
        current.push_back(&record);
        // A destructor does the pop, so the stack is right again even when initWithCoder throws.
        struct Pop {
            std::vector<const Dictionary*>& stack;
            ~Pop() { stack.pop_back(); }
        } pop{current};
        // A class's own reading refuses what it cannot take (an object of another class where it
        // wants its own kind, say); that is a fault of the archive too.
        try {
            // An object that answers false decodes to null rather than failing the archive.
            return coding->initWithCoder(*owner) ? Value(object) : Value();
        } catch (const Exception& e) {
            // Nested failures arrive already as Malformed and pass through, keeping the name of
            // the innermost entry. Other platform exceptions are turned into Malformed, naming
            // this entry and class.
            if (e.name() == Exception::Malformed || e.name() == Exception::InternalInconsistency) throw;
            fail(entryName(uid) + " (" + name + "): " + e.reason());
        }
    }

    // Built-in names are matched before the registry is asked. Mutable and immutable names lead to
    // the same kind of value.
    Value decodeRecord(const Dictionary& record, uint64_t uid) {
        const std::string& name = className(record, uid);
        requireAllowed(name);
        if (name == ka::ArrayClass || name == ka::MutableArrayClass) return decodeArray(record, uid);
        if (name == ka::DictionaryClass || name == ka::MutableDictionaryClass) return decodeDictionary(record, uid);
        if (name == ka::DateClass) {
            const Value& time = field(record, ka::TimeField, Value::Kind::Real, uid);
            // A real may hold infinity or NaN, neither of which is a point in time.
            if (!std::isfinite(time.asReal())) fail(entryName(uid) + ": \"NS.time\" is not finite");
            return Date{time.asReal()};
        }
        if (name == ka::DataClass || name == ka::MutableDataClass)
            return field(record, ka::DataField, Value::Kind::Data, uid);
        if (name == ka::StringClass || name == ka::MutableStringClass)
            return field(record, ka::StringField, Value::Kind::String, uid);
        return decodeCodable(name, record, uid);
    }

    // Strings, numbers, bools and data may stand in the entry list without a record. They still
    // need their class to be allowed, bools under the number class.
    Value decodeEntry(const Value& entry, uint64_t uid) {
        switch (entry.kind()) {
        case Value::Kind::String:
            requireAllowed(ka::StringClass);
            return entry;
        case Value::Kind::Bool:
        case Value::Kind::Integer:
        case Value::Kind::Real:
            requireAllowed(ka::NumberClass);
            return entry;
        case Value::Kind::Data:
            requireAllowed(ka::DataClass);
            return entry;
        case Value::Kind::Dictionary:
            return decodeRecord(entry.asDictionary(), uid);
        // Takes in a bare null, array, date or UID: none of these may be an entry by itself.
        default:
            fail(entryName(uid) + " is no object: found " + Value::kindName(entry.kind()));
        }
    }

    // Decodes the object a UID refers to. `conditional` admits an object still being decoded
    // (a back reference to an ancestor); any other reference to one is a cycle.
    Value decodeUid(uint64_t uid, bool conditional) {
        if (uid >= objects.size())
            fail("UID " + std::to_string(uid) + " outside \"$objects\" (" + std::to_string(objects.size()) +
                 " entries)");
        // Null costs nothing and does not count as a level.
        if (uid == 0) return Value();
        Slot& slot = slots[uid];
        switch (slot.status) {
        // A repeat costs as much as the first decoding: a 100-byte string referred to three times
        // is charged 3 values and 300 bytes. This bounds small archives that describe huge values;
        // ten arrays, each listing the previous one twice and the first listing one number twice,
        // come to 2047 values.
        case Status::Done:
            // A repeated container, string or data is copied; a repeated object is shared.
            charge(slot.result.isObject() ? Cost{1, 0} : slot.cost);
            return slot.result;
        case Status::InProgress:
            // Only codable objects put a result in the slot early, so a container still in
            // progress counts as a cycle even for a conditional reference.
            if (conditional && slot.result.isObject()) return slot.result;
            fail("cycle: " + entryName(uid) + " is reached again while it is decoded");
        // Reached when an initWithCoder caught the first failure and the same entry is asked for
        // again.
        case Status::Failed:
            fail(entryName(uid) + " failed to decode before");
        case Status::NotStarted:
            break;
        }
        // Opened after the status check, so reusing a finished entry adds no depth.
        Nesting nesting(depth, limits.maxDepth);
        // Taken before the entry's own charge, so the difference at the end includes the entry
        // itself.
        Cost before = made;
        charge({1, 0});
        slot.status = Status::InProgress;
        try {
            Value result = decodeEntry(objects[uid], uid);
            // The size is charged here for bare strings and for those unwrapped from a record
            // alike; containers were charged through their elements.
            if (result.isString()) charge({0, result.asString().size()});
            if (result.isData()) charge({0, result.asData().size()});
            // `slots` never grows, so `slot` stays valid across the recursion.
            slot.status = Status::Done;
            slot.cost = {made.values - before.values, made.bytes - before.bytes};
            slot.result = result;
            return result;
        } catch (...) {
            // Marks the entry so it is not tried again, and lets go of a half-read object before
            // passing the exception on.
            slot.status = Status::Failed;
            slot.result = Value();
            throw;
        }
    }

    // A URL record and the base records it is read against. Records are not shared through slots:
    // each holds one string, and the depth bound stops a base that refers to itself.
    URL decodeURLReference(const Value& reference) {
        if (!reference.isUid())
            fail(std::string("expected a UID reference, found ") + Value::kindName(reference.kind()));
        const uint64_t uid = reference.asUid().value;
        if (uid >= objects.size())
            fail("UID " + std::to_string(uid) + " outside \"$objects\" (" + std::to_string(objects.size()) + " entries)");
        // A nil base ends the chain of base records.
        if (uid == 0) return URL();
        const Value& entry = objects[uid];
        if (!entry.isDictionary() || className(entry.asDictionary(), uid) != ka::URLClass)
            fail(entryName(uid) + " is not a URL record");
        const Dictionary& record = entry.asDictionary();
        Nesting nesting(depth, limits.maxDepth);
        charge({1, 0});
        // The base field must be present even when nil, in which case it holds UID 0. Each base on
        // the chain opens one more level of nesting and is charged as one value.
        URL base = decodeURLReference(field(record, ka::BaseField, Value::Kind::Uid, uid));
        // The string goes through the slots like any other, so the string class must be among the
        // allowed ones.
        Value relative = decodeReference(field(record, ka::RelativeField, Value::Kind::Uid, uid), false);
        if (!relative.isString()) fail(entryName(uid) + ": \"NS.relative\" is not a string");
        return resolvedURL(base, relative.asString());
    }

    Value decodeReference(const Value& reference, bool conditional) {
        if (!reference.isUid()) fail(std::string("expected a UID reference, found ") + Value::kindName(reference.kind()));
        return decodeUid(reference.asUid().value, conditional);
    }

    // Answers the raw stored value, still a UID for anything kept as an entry, or null when the
    // key is missing. The key gets the same extra "$" as in writing.
    const Value* find(std::string_view key) const {
        if (current.empty())
            throw Exception(Exception::InternalInconsistency, "decoding by key outside initWithCoder");
        return current.back()->find(ka::storedKey(key));
    }

    // The value under a key, checked to be one of the given kinds; null when missing.
    const Value* scalar(std::string_view key, std::initializer_list<Value::Kind> kinds) const {
        // A missing key and a wrong kind differ: the first answers null and lets the caller use
        // its default, the second throws. The message names the first kind listed, so `kinds` must
        // not be empty.
        const Value* value = find(key);
        if (!value) return nullptr;
        for (Value::Kind kind : kinds)
            if (value->kind() == kind) return value;
        failKind(key, Value::kindName(*kinds.begin()), value->kind());
    }
};

KeyedUnarchiver::KeyedUnarchiver(std::unique_ptr<State> state) : state_(std::move(state)) { state_->owner = this; }
KeyedUnarchiver::~KeyedUnarchiver() = default;

const KeyedUnarchiver::ClassSet& KeyedUnarchiver::propertyListClasses() {
    // Never destroyed: background work may decode while the process exits.
    static const ClassSet* classes = new ClassSet{ka::StringClass,     ka::MutableStringClass,     ka::NumberClass,
                                                  ka::ArrayClass,      ka::MutableArrayClass,      ka::DictionaryClass,
                                                  ka::MutableDictionaryClass, ka::DateClass,       ka::DataClass,
                                                  ka::MutableDataClass};
    return *classes;
}

// Works on a copy, so the shared set stays unchanged.
KeyedUnarchiver::ClassSet KeyedUnarchiver::propertyListClassesAnd(std::initializer_list<std::string> classNames) {
    ClassSet classes = propertyListClasses();
    classes.insert(classNames.begin(), classNames.end());
    return classes;
}

// Checks the outer layout before any entry is decoded. The class set and limits are used by
// reference during the call only.
Value KeyedUnarchiver::unarchivedValue(const Value& archive, const ClassSet& allowedClasses,
                                       const KeyedArchiveLimits& limits) {
    if (!archive.isDictionary()) fail("the archive is not a dictionary");
    const Value& archiver = archive.get(ka::ArchiverKey);
    if (!archiver.isString() || archiver.asString() != ka::ArchiverName) fail("\"$archiver\" is not \"NSKeyedArchiver\"");
    const Value& version = archive.get(ka::VersionKey);
    if (!version.isInteger() || version.isUnsignedInteger() || version.asInteger() != ka::Version)
        fail("\"$version\" is not 100000");
    const Value& objects = archive.get(ka::ObjectsKey);
    if (!objects.isArray()) fail("\"$objects\" is not an array");
    // decodeUid answers null for UID 0 without looking at the entry, so the entry is verified here
    // once.
    if (objects.size() == 0 || !objects.at(0).isString() || objects.at(0).asString() != ka::Null)
        fail("\"$objects\" does not begin with \"$null\"");
    const Value& top = archive.get(ka::TopKey);
    if (!top.isDictionary()) fail("\"$top\" is not a dictionary");
    const Value* root = top.find(ka::RootKey);
    if (!root) fail("\"$top\" has no \"root\"");

    // The coder lives only until this function returns; an initWithCoder must not keep it for
    // later.
    KeyedUnarchiver unarchiver(std::make_unique<State>(objects.asArray(), allowedClasses, limits));
    return unarchiver.state_->decodeReference(*root, false);
}

Value KeyedUnarchiver::unarchivedValueFromData(const Data& bytes, const ClassSet& allowedClasses,
                                               const KeyedArchiveLimits& limits) {
    // Parsing has limits of its own; the rest of `limits` applies to the decoding that follows.
    return unarchivedValue(PropertyList::read(bytes, nullptr, limits.propertyList), allowedClasses, limits);
}

// True also for a key stored as nil, which decodeObject cannot tell from a missing one.
bool KeyedUnarchiver::containsKey(std::string_view key) const { return state_->find(key) != nullptr; }

Value KeyedUnarchiver::decodeObject(std::string_view key) {
    const Value* reference = state_->find(key);
    return reference ? state_->decodeReference(*reference, false) : Value();
}

std::shared_ptr<Object> KeyedUnarchiver::decodeConditionalObject(std::string_view key) {
    const Value* reference = state_->find(key);
    if (!reference) return nullptr;
    // Passing true admits an ancestor that is still being read. An entry not yet started is
    // decoded here like any other.
    Value value = state_->decodeReference(*reference, true);
    if (!value.isNull() && !value.isObject())
        failKind(key, "object", value.kind());
    return value.isNull() ? nullptr : value.asObject();
}

bool KeyedUnarchiver::decodeBool(std::string_view key) const {
    // Only a stored bool is taken; an integer 1 throws. A missing key reads as false.
    const Value* value = state_->scalar(key, {Value::Kind::Bool});
    return value && value->asBool();
}

int64_t KeyedUnarchiver::decodeInteger(std::string_view key) const {
    const Value* value = state_->scalar(key, {Value::Kind::Integer});
    // Integers held as unsigned are refused instead of being read through the signed accessor.
    if (value && value->isUnsignedInteger()) fail("key \"" + std::string(key) + "\": integer out of range");
    return value ? value->asInteger() : 0;
}

double KeyedUnarchiver::decodeDouble(std::string_view key) const {
    // Integers are taken too, so a stored 5 reads as 5.0. A missing key reads as 0.
    const Value* value = state_->scalar(key, {Value::Kind::Real, Value::Kind::Integer});
    return value ? value->asReal() : 0;
}

std::string KeyedUnarchiver::decodeString(std::string_view key) {
    Value value = decodeObject(key);
    // A missing key and a nil reference both read as an empty string.
    if (value.isNull()) return {};
    if (!value.isString()) failKind(key, "string", value.kind());
    return std::move(value.asString());
}

// Takes its own path instead of decodeObject, because URL records are resolved against their bases
// and are not codable objects.
URL KeyedUnarchiver::decodeURL(std::string_view key) {
    const Value* reference = state_->find(key);
    return reference ? state_->decodeURLReference(*reference) : URL();
}

Data KeyedUnarchiver::decodeData(std::string_view key) {
    Value value = decodeObject(key);
    if (value.isNull()) return {};
    if (!value.isData()) failKind(key, "data", value.kind());
    return value.asData();
}

Data KeyedUnarchiver::decodeBytes(std::string_view key) {
    const Value* value = state_->find(key);
    // Bytes lying directly in the record are answered at once, without a charge. Otherwise the
    // value must be a reference to a data entry, so both ways of storing bytes can be read.
    if (value && value->isData()) return value->asData();
    return decodeData(key);
}

}  // namespace platform
