/*
 * Flattens a graph of values into a list of entries that refer to one another by index, then wraps
 * the list in the archive dictionary. encodeValue appends entries recursively and answers the UID
 * of each value, while tables from address, content or class name to UID let repeats share an
 * entry. For a codable object it calls encodeWithCoder, which calls back the public encode
 * operations; these write into the record on top of the `current` stack. finish comes last and
 * once per archiver, since it settles the conditional references and moves the entries out.
 */
#include <Platform/foundation/KeyedArchiver.h>

#include <Platform/foundation/Coding.h>
#include <Platform/foundation/Exception.h>
#include <Platform/foundation/KeyedArchiveFormat.h>
#include <Platform/foundation/Object.h>

#include <cstring>
#include <functional>
#include <map>
#include <utility>

namespace platform {

namespace ka = keyedarchive;

namespace {

// Uniquing key of a number: (kind, bits) of a bool, a signed or unsigned integer or a real.
std::pair<int, uint64_t> numberKey(const Value& value) {
    // The first number keeps equal-looking values of different kinds apart: true gives {0, 1} and
    // a signed 1 gives {2, 1}, so they become two entries. Unsigned is asked before signed, so a
    // value answering to both is keyed by its unsigned reading.
    if (value.isBool()) return {0, value.asBool() ? 1u : 0u};
    if (value.isUnsignedInteger()) return {1, value.asUnsignedInteger()};
    if (value.isInteger()) return {2, static_cast<uint64_t>(value.asInteger())};
    double real = value.asReal();
    // Bits are compared instead of the real itself: 0.0 and -0.0 stay distinct, and a NaN, which
    // has no place in the order of doubles, can still be a map key.
    uint64_t bits;
    std::memcpy(&bits, &real, sizeof bits);
    return {3, bits};
}

}  // namespace

// All that one archiving run accumulates. The UID tables refer to positions in `objects`, so
// entries may be replaced in place but not removed or reordered.
struct KeyedArchiver::State {
    // A conditional reference written as "$null" for now; it becomes a reference at the end when
    // the object was archived unconditionally after all.
    struct Conditional {
        // An index rather than a reference, because `objects` may move its storage as it grows.
        size_t entry;
        std::string key;
        const Object* object;
    };

    explicit State(KeyedArchiver& owner) : archiver(owner) {}

    KeyedArchiver& archiver;
    // Starts with the null entry, so the first appended value gets UID 1.
    Array objects{Value(ka::Null)};
    // Keyed by address: two equal but separate objects get an entry each.
    std::map<const Object*, size_t> objectUids;
    std::vector<std::shared_ptr<Object>> retained;  // keeps every address seen unique while archiving
    std::map<std::string, size_t, std::less<>> stringUids;
    std::map<std::pair<int, uint64_t>, size_t> numberUids;
    std::map<std::string, size_t, std::less<>> classUids;
    std::map<std::string, size_t, std::less<>> urlUids;  // by absolute string
    std::vector<Conditional> conditionals;
    std::vector<size_t> current;  // entries of the objects whose keys are being written

    Uid append(Value entry) {
        objects.push_back(std::move(entry));
        return Uid{objects.size() - 1};
    }

    // Looks up by name alone, so the class list given at the first use of a name is the one
    // stored.
    Uid classRecord(const std::string& className, const std::vector<std::string>& classes) {
        auto it = classUids.find(className);
        if (it != classUids.end()) return Uid{it->second};
        Uid uid = append(Dictionary{{ka::ClassNameKey, className},
                                    {ka::ClassesKey, Array(classes.begin(), classes.end())}});
        classUids.emplace(className, uid.value);
        return uid;
    }

    // A built-in record: its entry comes before the entries of what it holds, as an object's does.
    Uid builtinRecord(const char* className, std::vector<std::string> classes,
                      const std::function<void(Dictionary&)>& fill) {
        // The empty entry reserves the UID before anything inside is encoded. The record is built
        // aside and stored by index, since `fill` may append and move the storage. For a root
        // array of one string, the array gets UID 1, its class record 2 and the string 3.
        Uid uid = append(Value());
        Dictionary record{{ka::ClassKey, classRecord(className, classes)}};
        fill(record);
        objects[uid.value] = std::move(record);
        return uid;
    }

    // Answers the UID under which the value is stored. Numbers and strings are looked up by
    // content first; arrays, dictionaries, dates and data get a new record at each occurrence,
    // even when equal to an earlier one.
    Uid encodeValue(const Value& value) {
        switch (value.kind()) {
        case Value::Kind::Null:
            return Uid{0};
        case Value::Kind::Bool:
        case Value::Kind::Integer:
        case Value::Kind::Real: {
            // objects.size() is the UID the value will have if it is new, so emplace must run
            // before append. For a known number emplace changes nothing and answers the earlier
            // UID.
            auto [it, added] = numberUids.emplace(numberKey(value), objects.size());
            if (added) append(value);
            return Uid{it->second};
        }
        case Value::Kind::String: {
            auto [it, added] = stringUids.emplace(value.asString(), objects.size());
            if (added) append(value);
            return Uid{it->second};
        }
        case Value::Kind::Data:
            return builtinRecord(ka::MutableDataClass, {ka::MutableDataClass, ka::DataClass, ka::RootClass},
                                 [&](Dictionary& record) { record.set(ka::DataField, value); });
        case Value::Kind::Date:
            return builtinRecord(ka::DateClass, {ka::DateClass, ka::RootClass}, [&](Dictionary& record) {
                record.set(ka::TimeField, value.asDate().secondsSinceReferenceDate);
            });
        case Value::Kind::Array:
            return builtinRecord(ka::ArrayClass, {ka::ArrayClass, ka::RootClass}, [&](Dictionary& record) {
                Array uids;
                uids.reserve(value.size());
                for (const Value& item : value.asArray()) uids.push_back(encodeValue(item));
                record.set(ka::ObjectsField, std::move(uids));
            });
        case Value::Kind::Dictionary:
            return builtinRecord(ka::DictionaryClass, {ka::DictionaryClass, ka::RootClass},
                                 [&](Dictionary& record) {
                Array keys, items;
                // Key and item are pushed in the same pass, so position i of both lists belongs to
                // the same pair; the reader relies on that.
                for (const auto& [key, item] : value.asDictionary()) {
                    keys.push_back(encodeValue(key));
                    items.push_back(encodeValue(item));
                }
                record.set(ka::KeysField, std::move(keys));
                record.set(ka::ObjectsField, std::move(items));
            });
        case Value::Kind::Uid:
            throw Exception(Exception::InvalidArgument, "a UID cannot be archived");
        case Value::Kind::Object:
            return encodeObject(value.asObject());
        }
        throw Exception(Exception::InternalInconsistency, "unknown value kind");
    }

    // Both refusals come before the first append, so an object that cannot be archived leaves no
    // entry behind.
    Uid encodeObject(const std::shared_ptr<Object>& object) {
        auto known = objectUids.find(object.get());
        if (known != objectUids.end()) return Uid{known->second};
        const auto* coding = dynamic_cast<const Coding*>(object.get());
        std::string className = object->className();
        if (!coding)
            throw Exception(Exception::InvalidArgument, className + " does not support keyed archiving");
        std::optional<Coding::ClassInfo> info = Coding::registeredClass(className);
        if (!info) throw Exception(Exception::InvalidArgument, className + " is not registered for coding");

        Uid uid = append(Value());
        // Registered before encodeWithCoder runs: an object reached again from its own contents
        // finds its UID here instead of recursing without end.
        objectUids.emplace(object.get(), uid.value);
        retained.push_back(object);
        Uid classUid = classRecord(className, info->classes);
        // The entry must be a dictionary before it becomes current, because currentRecord hands it
        // out as one.
        objects[uid.value] = Dictionary{{ka::ClassKey, classUid}};
        current.push_back(uid.value);
        coding->encodeWithCoder(archiver);
        current.pop_back();
        return uid;
    }

    // The whole absolute string goes into the relative field and the base stays nil, so a URL is
    // read back without needing another record.
    Uid encodeURL(const URL& url) {
        if (!url.isValid()) return Uid{0};
        std::string text = url.absoluteString();
        auto known = urlUids.find(text);
        if (known != urlUids.end()) return Uid{known->second};
        Uid uid = builtinRecord(ka::URLClass, {ka::URLClass, ka::RootClass}, [&](Dictionary& record) {
            record.set(ka::BaseField, Uid{0});
            record.set(ka::RelativeField, encodeValue(text));
        });
        // `text` is moved only now, after the lambda that reads it has run.
        urlUids.emplace(std::move(text), uid.value);
        return uid;
    }

    // The reference is good only until the next append, so callers encode a value first and fetch
    // the record afterwards.
    Dictionary& currentRecord() {
        if (current.empty())
            throw Exception(Exception::InternalInconsistency, "encoding by key outside encodeWithCoder");
        return objects[current.back()].asDictionary();
    }

    void set(std::string_view key, Value value) { currentRecord().set(ka::storedKey(key), std::move(value)); }

    void encodeConditional(const std::shared_ptr<Object>& object, std::string_view key) {
        // A null object gives UID 0 and an object already archived gives its UID at once; a child
        // pointing back at its parent is the second case, as the parent registered before encoding
        // its contents.
        auto known = object ? objectUids.find(object.get()) : objectUids.end();
        if (!object || known != objectUids.end()) {
            set(key, Uid{object ? known->second : 0});
            return;
        }
        set(key, Uid{0});
        // Without this the object could die and a later one take its address, and finish would
        // then link to the wrong object.
        retained.push_back(object);
        conditionals.push_back({current.back(), ka::storedKey(key), object.get()});
    }

    Value finish(const Value& root) {
        Uid rootUid = encodeValue(root);
        // Runs after the whole graph is encoded, when it is known which objects got entries. A
        // field written as UID 0 whose object later became entry 5 is set to 5 here; the others
        // stay nil.
        for (const Conditional& conditional : conditionals) {
            auto it = objectUids.find(conditional.object);
            if (it != objectUids.end()) objects[conditional.entry].set(conditional.key, Uid{it->second});
        }
        Dictionary archive;
        archive.set(ka::ArchiverKey, ka::ArchiverName);
        archive.set(ka::VersionKey, ka::Version);
        archive.set(ka::TopKey, Dictionary{{ka::RootKey, rootUid}});
        archive.set(ka::ObjectsKey, std::move(objects));
        return archive;
    }
};

KeyedArchiver::KeyedArchiver() : state_(std::make_unique<State>(*this)) {}
// Defined here because destroying the unique_ptr needs the complete State.
KeyedArchiver::~KeyedArchiver() = default;

Value KeyedArchiver::archivedValueWithRootValue(const Value& root) {
    // A new archiver for each call, so no UID carries over from one archive to the next.
    KeyedArchiver archiver;
    return archiver.state_->finish(root);
}

Data KeyedArchiver::archivedDataWithRootValue(const Value& root, PropertyListFormat format) {
    return PropertyList::write(archivedValueWithRootValue(root), format);
}

void KeyedArchiver::encodeObject(const Value& value, std::string_view key) {
    state_->currentRecord();  // fails before anything is appended when called out of place
    Uid uid = state_->encodeValue(value);
    state_->set(key, uid);
}

void KeyedArchiver::encodeConditionalObject(const std::shared_ptr<Object>& object, std::string_view key) {
    state_->encodeConditional(object, key);
}

// These scalars lie directly in the object's record; they take no entry and are not shared.
void KeyedArchiver::encodeBool(bool value, std::string_view key) { state_->set(key, value); }
void KeyedArchiver::encodeInteger(int64_t value, std::string_view key) { state_->set(key, value); }
void KeyedArchiver::encodeDouble(double value, std::string_view key) { state_->set(key, value); }
void KeyedArchiver::encodeString(const std::string& value, std::string_view key) { encodeObject(value, key); }
void KeyedArchiver::encodeData(const Data& value, std::string_view key) { encodeObject(value, key); }
void KeyedArchiver::encodeBytes(const Data& value, std::string_view key) { state_->set(key, value); }

void KeyedArchiver::encodeURL(const URL& url, std::string_view key) {
    // As in encodeObject, a misplaced call fails before any entry is added.
    state_->currentRecord();
    Uid uid = state_->encodeURL(url);
    state_->set(key, uid);
}

}  // namespace platform
