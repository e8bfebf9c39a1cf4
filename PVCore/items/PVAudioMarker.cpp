/*
 * Implements a timed cue point whose undoable setters share one order: compare with the stored
 * value, record the inverse call, open a change scope, then store. Defaults, loading and copying
 * write the storage directly, so they leave no undo step and announce no key. Key-value calls try
 * one static table first and go to the base class for a key it lacks. Writes through that table
 * use the public setters, so for the undoable fields they are recorded and announced like direct
 * calls.
 */
#include <PVCore/items/PVAudioMarker.h>

#include <Platform/foundation/KeyTable.h>
#include <Platform/foundation/KeyValueChangeScope.h>
#include <Platform/foundation/KeyedArchiver.h>
#include <Platform/foundation/KeyedUnarchiver.h>

#include <VQFoundation/VQLog.h>

#include <cstdio>

using platform::Value;

namespace {

// The comma expression drops the result of the registration and yields true, so the call runs
// during this file's static initialization.
const bool registeredForArchives = (PVModelElement::registerCodingClass<PVAudioMarker>(), true);

// Works as a pair with nameFrom: no name becomes an empty Value, which nameFrom reads back as no
// name, while an empty string stays a name.
Value nameValue(const std::optional<std::string>& name) {
    return name ? Value(*name) : Value();
}

// A value of another type, such as a number, counts as no name and is not converted to text.
std::optional<std::string> nameFrom(const Value& value) {
    if (value.isString()) return value.asString();
    return std::nullopt;
}

const platform::KeyTable<PVAudioMarker>& keyTable() {
    // Built on the first call and shared afterwards; C++ guards the initialization of a local
    // static, so concurrent first calls build it once.
    static const platform::KeyTable<PVAudioMarker> table{
        {"time", [](const PVAudioMarker& m) { return Value(m.time()); },
         [](PVAudioMarker& m, const Value& v) { m.setTime(v.doubleValue()); }},
        {"name", [](const PVAudioMarker& m) { return nameValue(m.name()); },
         [](PVAudioMarker& m, const Value& v) { m.setName(nameFrom(v)); }, false},
        {"active", [](const PVAudioMarker& m) { return Value(m.active()); },
         [](PVAudioMarker& m, const Value& v) { m.setActive(v.boolValue()); }},
        {"tag", [](const PVAudioMarker& m) { return Value(m.tag()); },
         [](PVAudioMarker& m, const Value& v) { m.setTag(v.integerValue()); }},
        {"selected", [](const PVAudioMarker& m) { return Value(m.selected()); },
         [](PVAudioMarker& m, const Value& v) { m.setSelected(v.boolValue()); }},
    };
    return table;
}

}  // namespace

// ---- Setters ----

void PVAudioMarker::setTime(double time) {
    VQTrace(kVQLogDomainModel, 4, "%s", __PRETTY_FUNCTION__);
    const double old = atomic_time();
    if (old == time) return;
    // The inverse captures the old value by copy and goes through setTime again, so running it is
    // itself recorded and announced.
    recordUndoInvocation<PVAudioMarker>([old](PVAudioMarker& m) { m.setTime(old); });
    // The scope must open before the store and lives to the end of the function, so the new time
    // is in place when it closes.
    platform::KeyValueChangeScope change(*this, "time");
    setAtomic_time(time);
}

void PVAudioMarker::setName(const std::optional<std::string>& name) {
    VQTrace(kVQLogDomainModel, 4, "%s", __PRETTY_FUNCTION__);
    // A copy of the whole optional lets undo restore the absence of a name as well as its text.
    const auto old = atomic_name();
    if (old && name && *old == *name) return;
    recordUndoInvocation<PVAudioMarker>([old](PVAudioMarker& m) { m.setName(old); });
    platform::KeyValueChangeScope change(*this, "name");
    setAtomic_name(name);
}

void PVAudioMarker::setActive(bool active) {
    VQTrace(kVQLogDomainModel, 4, "%s", __PRETTY_FUNCTION__);
    const bool old = atomic_active();
    if (old == active) return;
    recordUndoInvocation<PVAudioMarker>([old](PVAudioMarker& m) { m.setActive(old); });
    platform::KeyValueChangeScope change(*this, "active");
    setAtomic_active(active);
}

void PVAudioMarker::setTag(int64_t tag) {
    VQTrace(kVQLogDomainModel, 4, "%s", __PRETTY_FUNCTION__);
    const int64_t old = atomic_tag();
    if (old == tag) return;
    recordUndoInvocation<PVAudioMarker>([old](PVAudioMarker& m) { m.setTag(old); });
    platform::KeyValueChangeScope change(*this, "tag");
    setAtomic_tag(tag);
}

int PVAudioMarker::compare(const PVAudioMarker& other) const {
    // Each time is read once, so both tests below see the same numbers even if another thread
    // stores a new time. For 1.5 against 2.0 the result is -1, and the other way round 1.
    const double mine = time(), theirs = other.time();
    if (mine == theirs) return 0;
    return theirs > mine ? -1 : 1;
}

// ---- Contract ----

void PVAudioMarker::initDataFields() {
    PVModelElement::initDataFields();
    setSelected(true);
    setAtomic_active(true);
    setAtomic_time(0.0);
    setAtomic_name(std::nullopt);
    setAtomic_tag(0);
}

Value PVAudioMarker::plist() const {
    Value plist = PVModelElement::plist();
    plist.set("time", atomic_time());
    if (auto name = atomic_name()) plist.set("name", *name);
    plist.set("active", atomic_active());
    plist.set("tag", atomic_tag());
    return plist;
}

bool PVAudioMarker::initWithPlist(const Value& plist, const std::shared_ptr<PVDocument>& document,
                                  const std::shared_ptr<platform::Object>& parent) {
    if (!PVModelElement::initWithPlist(plist, document, parent)) return false;
    setAtomic_time(plist.get("time").doubleValue());
    setAtomic_name(nameFrom(plist.get("name")));
    // Only this key is tested for presence: a missing "active" leaves the flag as it was, while
    // time, name and tag are overwritten in any case.
    if (const Value* active = plist.find("active")) setAtomic_active(active->boolValue());
    setAtomic_tag(plist.get("tag").integerValue());
    return true;
}

void PVAudioMarker::encodeWithCoder(platform::KeyedArchiver& coder) const {
    PVModelElement::encodeWithCoder(coder);
    coder.encodeDouble(atomic_time(), "time");
    // Unlike the dictionary form, the archive gets a "name" entry even when there is no name.
    coder.encodeObject(nameValue(atomic_name()), "name");
    coder.encodeBool(atomic_active(), "active");
    coder.encodeBool(selected(), "selected");
    coder.encodeInteger(atomic_tag(), "tag");
}

bool PVAudioMarker::initWithCoder(platform::KeyedUnarchiver& coder) {
    if (!PVModelElement::initWithCoder(coder)) return false;
    setAtomic_time(coder.decodeDouble("time"));
    setAtomic_name(nameFrom(coder.decodeObject("name")));
    setAtomic_active(coder.decodeBool("active"));
    setSelected(coder.decodeBool("selected"));
    setAtomic_tag(coder.decodeInteger("tag"));
    return true;
}

std::vector<std::string> PVAudioMarker::codingClasses() {
    auto classes = PVModelElement::codingClasses();
    classes.insert(classes.begin(), "PVAudioMarker");
    return classes;
}

std::shared_ptr<PVModelElement> PVAudioMarker::newInstance() const {
    (void)registeredForArchives;
    return platform::make<PVAudioMarker>();
}

void PVAudioMarker::copyFieldsFrom(const PVModelElement& source) {
    PVModelElement::copyFieldsFrom(source);
    // The cast is unchecked, so the source must be a PVAudioMarker or derive from it.
    const auto& other = static_cast<const PVAudioMarker&>(source);
    setAtomic_time(other.atomic_time());
    setAtomic_name(other.atomic_name());
    setAtomic_active(other.atomic_active());
    setAtomic_tag(other.atomic_tag());
    setSelected(other.selected());
}

std::string PVAudioMarker::description() const {
    char time[64];
    // The time passes through float, so the text has float precision. The largest float needs 43
    // characters here, which with sign and terminator fits the buffer.
    std::snprintf(time, sizeof time, "%.3f", double(floatValue()));
    const auto name = atomic_name();
    return name ? std::string(time) + " (" + *name + ")" : std::string(time) + " ";
}

// ---- Key-value coding ----

Value PVAudioMarker::valueForKey(const std::string& key) const {
    if (auto value = keyTable().get(*this, key)) return *value;
    return PVModelElement::valueForKey(key);
}

void PVAudioMarker::setValueForKey(const Value& value, const std::string& key) {
    if (!keyTable().set(*this, key, value)) PVModelElement::setValueForKey(value, key);
}

void PVAudioMarker::setNilValueForKey(const std::string& key) {
    // Only these two keys have a nil meaning here; "active", "tag" and "selected" go on to the
    // base.
    if (key == "time") setTime(0.0);
    else if (key == "name") setName(std::nullopt);
    else PVModelElement::setNilValueForKey(key);
}
