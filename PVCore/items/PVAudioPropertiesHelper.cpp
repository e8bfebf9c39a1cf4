/*
 * Holds the audio settings of a model element: volume, looping, in and out points, fades, ducking,
 * a volume envelope and markers. The public setters shown here do nothing while the owner is
 * locked; otherwise they record an undo step, open a change scope on the owner (or on the helper
 * when there is none) and store through the atomic_ accessors. Initialisation, copying and the
 * plist and archive readers write through the atomic_ accessors directly, so they bypass the lock,
 * undo and change scopes. Key-value access runs through one table that maps each key to the public
 * getter and setter. Marker edits build a new list and swap it in, so a reader holding the
 * previous list keeps a consistent snapshot.
 */
#include <PVCore/items/PVAudioPropertiesHelper.h>

#include <Platform/foundation/Geometry.h>
#include <Platform/foundation/KeyTable.h>
#include <Platform/foundation/KeyValueChangeScope.h>
#include <Platform/foundation/KeyedArchiver.h>
#include <Platform/foundation/KeyedUnarchiver.h>
#include <Platform/foundation/NotificationCenter.h>

#include <VQFoundation/VQLog.h>

#include <algorithm>
#include <cmath>
#include <mutex>

using platform::Value;

// The keys used in kDoubleFields and kBoolFields, and the markers key, are also the entry names in
// plists or archives. Changing one of those strings makes values saved under the old name
// unreachable.
const char* const kPVMediaDurationKey = "duration";
const char* const kPVMediaSizeKey = "size";
const char* const kPVVolumeKey = "volume";
const char* const kPVLoopsKey = "loops";
const char* const kPVLockedTimingKey = "lockedTiming";
const char* const kPVInPointKey = "inPoint";
const char* const kPVOutPointKey = "outPoint";
const char* const kPVFadeinAutomaticKey = "fadeinAutomatic";
const char* const kPVFadeinOffsetKey = "fadeinOffset";
const char* const kPVFadeinDurationKey = "fadeinDuration";
const char* const kPVFadeoutAutomaticKey = "fadeoutAutomatic";
const char* const kPVFadeoutOffsetKey = "fadeoutOffset";
const char* const kPVFadeoutDurationKey = "fadeoutDuration";
const char* const kPVVolumeEnvelopeKey = "volumeEnvelope";
const char* const kPVMarkersKey = "markers";
const char* const kPVDuckingEnabledKey = "duckingEnabled";
const char* const kPVDuckingFactorKey = "duckingFactor";
const char* const kPVDuckingAttackTimeKey = "duckingAttackTime";
const char* const kPVDuckingReleaseTimeKey = "duckingReleaseTime";
const char* const kPVIgnoreTimingWarningsKey = "ignoreTimingWarnings";

// User-defaults entries that seed new helpers. They are kept apart from the property keys above,
// so a default and a live value never share a name.
const char* const kPVDefaultVolumeKey = "defaultVolume";
const char* const kPVDefaultLoopsKey = "defaultLoops";
const char* const kPVDefaultLockedTimingKey = "defaultLockedTiming";
const char* const kPVDefaultDuckingEnabledKey = "defaultDuckingEnabled";
const char* const kPVDefaultDuckingFactorKey = "defaultDuckingFactor";
const char* const kPVDefaultDuckingAttackTimeKey = "defaultDuckingAttackTime";
const char* const kPVDefaultDuckingReleaseTimeKey = "defaultDuckingReleaseTime";

// Posted after a single marker has been inserted or removed, with the helper itself as the value.
const char* const kPVAudioMarkersDidChangeNotification = "PVAudioMarkersDidChange";

namespace {

using Helper = PVAudioPropertiesHelper;

// A null list becomes an empty Value while an empty list becomes an empty array, so the two stay
// distinguishable for key-value readers.
Value markersValue(const PVAudioMarkers& markers) {
    if (!markers) return Value();
    Value list = Value::array();
    for (const auto& marker : *markers) list.push_back(Value(marker));
    return list;
}

// The reverse of markersValue: a value that is no array gives null, which setMarkers then stores
// as having no list at all.
PVAudioMarkers markersFrom(const Value& value) {
    if (!value.isArray()) return nullptr;
    auto list = std::make_shared<PVAudioMarkerList>();
    for (const auto& entry : value.asArray()) {
        // Entries that are not markers are dropped, so the result can be shorter than the input.
        if (auto marker = entry.objectAs<PVAudioMarker>()) list->push_back(std::move(marker));
    }
    return list;
}

// Backs answersKey, isScalarKey, valueForKey and setValueForKey. Getters are the public ones, so
// inPoint and outPoint report their clamped values here, unlike the stored forms further down,
// which use the raw fields.
const platform::KeyTable<Helper>& keyTable() {
    // Built on first use, and the language guarantees that concurrent first callers see one
    // finished table. The duration entry has no setter, since storeMediaDuration is what records
    // it. The trailing false on the envelope and the markers is what makes isScalarKey reject
    // them.
    static const platform::KeyTable<Helper> table{
        {kPVVolumeKey, [](const Helper& h) { return Value(h.volume()); },
         [](Helper& h, const Value& v) { h.setVolume(v.doubleValue()); }},
        {kPVLoopsKey, [](const Helper& h) { return Value(h.loops()); },
         [](Helper& h, const Value& v) { h.setLoops(v.boolValue()); }},
        {kPVLockedTimingKey, [](const Helper& h) { return Value(h.lockedTiming()); },
         [](Helper& h, const Value& v) { h.setLockedTiming(v.boolValue()); }},
        {kPVIgnoreTimingWarningsKey, [](const Helper& h) { return Value(h.ignoreTimingWarnings()); },
         [](Helper& h, const Value& v) { h.setIgnoreTimingWarnings(v.boolValue()); }},
        {kPVDuckingEnabledKey, [](const Helper& h) { return Value(h.duckingEnabled()); },
         [](Helper& h, const Value& v) { h.setDuckingEnabled(v.boolValue()); }},
        {kPVDuckingFactorKey, [](const Helper& h) { return Value(h.duckingFactor()); },
         [](Helper& h, const Value& v) { h.setDuckingFactor(v.doubleValue()); }},
        {kPVDuckingAttackTimeKey, [](const Helper& h) { return Value(h.duckingAttackTime()); },
         [](Helper& h, const Value& v) { h.setDuckingAttackTime(v.doubleValue()); }},
        {kPVDuckingReleaseTimeKey, [](const Helper& h) { return Value(h.duckingReleaseTime()); },
         [](Helper& h, const Value& v) { h.setDuckingReleaseTime(v.doubleValue()); }},
        {kPVMediaDurationKey, [](const Helper& h) { return Value(h.duration()); }, nullptr},
        {kPVInPointKey, [](const Helper& h) { return Value(h.inPoint()); },
         [](Helper& h, const Value& v) { h.setInPoint(v.doubleValue()); }},
        {kPVOutPointKey, [](const Helper& h) { return Value(h.outPoint()); },
         [](Helper& h, const Value& v) { h.setOutPoint(v.doubleValue()); }},
        {kPVFadeinAutomaticKey, [](const Helper& h) { return Value(h.fadeinAutomatic()); },
         [](Helper& h, const Value& v) { h.setFadeinAutomatic(v.boolValue()); }},
        {kPVFadeinOffsetKey, [](const Helper& h) { return Value(h.fadeinOffset()); },
         [](Helper& h, const Value& v) { h.setFadeinOffset(v.doubleValue()); }},
        {kPVFadeinDurationKey, [](const Helper& h) { return Value(h.fadeinDuration()); },
         [](Helper& h, const Value& v) { h.setFadeinDuration(v.doubleValue()); }},
        {kPVFadeoutAutomaticKey, [](const Helper& h) { return Value(h.fadeoutAutomatic()); },
         [](Helper& h, const Value& v) { h.setFadeoutAutomatic(v.boolValue()); }},
        {kPVFadeoutOffsetKey, [](const Helper& h) { return Value(h.fadeoutOffset()); },
         [](Helper& h, const Value& v) { h.setFadeoutOffset(v.doubleValue()); }},
        {kPVFadeoutDurationKey, [](const Helper& h) { return Value(h.fadeoutDuration()); },
         [](Helper& h, const Value& v) { h.setFadeoutDuration(v.doubleValue()); }},
        {kPVVolumeEnvelopeKey, [](const Helper& h) { return Value(h.volumeEnvelope()); },
         [](Helper& h, const Value& v) { h.setVolumeEnvelope(v.objectAs<PVVolumeEnvelope>()); }, false},
        {kPVMarkersKey, [](const Helper& h) { return markersValue(h.markers()); },
         [](Helper& h, const Value& v) { h.setMarkers(markersFrom(v)); }, false},
    };
    return table;
}

}  // namespace

// ---- Defaults of new helpers ----

platform::UserDefaults& PVAudioPropertiesHelper::registeredDefaults() {
    // Shared by all callers in the process; call_once makes concurrent callers wait until the
    // registration has finished.
    static std::once_flag once;
    std::call_once(once, [] {
        // The default accessors below reach the store through this function, so these values are
        // registered before the first of them reads or writes.
        platform::UserDefaults::standard().registerDefaults({
            {kPVDefaultVolumeKey, 1.0},
            {kPVDefaultLoopsKey, true},
            {kPVDefaultLockedTimingKey, false},
            {kPVDefaultDuckingEnabledKey, false},
            {kPVDefaultDuckingFactorKey, 0.5},
            {kPVDefaultDuckingAttackTimeKey, 0.25},
            {kPVDefaultDuckingReleaseTimeKey, 0.25},
        });
    });
    return platform::UserDefaults::standard();
}

// Defaults are read only by initDataFields, so changing one affects helpers initialised afterwards
// and leaves the settings of existing helpers alone.
double PVAudioPropertiesHelper::defaultVolume() { return registeredDefaults().doubleForKey(kPVDefaultVolumeKey); }
void PVAudioPropertiesHelper::setDefaultVolume(double volume) { registeredDefaults().set(volume, kPVDefaultVolumeKey); }
bool PVAudioPropertiesHelper::defaultLoops() { return registeredDefaults().boolForKey(kPVDefaultLoopsKey); }
void PVAudioPropertiesHelper::setDefaultLoops(bool loops) { registeredDefaults().set(loops, kPVDefaultLoopsKey); }
bool PVAudioPropertiesHelper::defaultLockedTiming() {
    return registeredDefaults().boolForKey(kPVDefaultLockedTimingKey);
}
void PVAudioPropertiesHelper::setDefaultLockedTiming(bool lockedTiming) {
    registeredDefaults().set(lockedTiming, kPVDefaultLockedTimingKey);
}
bool PVAudioPropertiesHelper::defaultDuckingEnabled() {
    return registeredDefaults().boolForKey(kPVDefaultDuckingEnabledKey);
}
void PVAudioPropertiesHelper::setDefaultDuckingEnabled(bool enabled) {
    registeredDefaults().set(enabled, kPVDefaultDuckingEnabledKey);
}
double PVAudioPropertiesHelper::defaultDuckingFactor() {
    return registeredDefaults().doubleForKey(kPVDefaultDuckingFactorKey);
}
void PVAudioPropertiesHelper::setDefaultDuckingFactor(double factor) {
    registeredDefaults().set(factor, kPVDefaultDuckingFactorKey);
}
double PVAudioPropertiesHelper::defaultDuckingAttackTime() {
    return registeredDefaults().doubleForKey(kPVDefaultDuckingAttackTimeKey);
}
void PVAudioPropertiesHelper::setDefaultDuckingAttackTime(double seconds) {
    registeredDefaults().set(seconds, kPVDefaultDuckingAttackTimeKey);
}
double PVAudioPropertiesHelper::defaultDuckingReleaseTime() {
    return registeredDefaults().doubleForKey(kPVDefaultDuckingReleaseTimeKey);
}
void PVAudioPropertiesHelper::setDefaultDuckingReleaseTime(double seconds) {
    registeredDefaults().set(seconds, kPVDefaultDuckingReleaseTimeKey);
}

// ---- Owner ----

void PVAudioPropertiesHelper::setOwner(const std::shared_ptr<PVModelElement>& owner) {
    // The owner has to be stored first, because announcer() on the next line reads it back.
    owner_.store(owner);
    // The envelope's parent is whatever announces changes, so it must be moved along with the
    // owner: to the new owner, or back to the helper when the owner is null.
    if (auto envelope = atomic_volumeEnvelope()) envelope->setParentElement(announcer());
}

// A helper without an owner counts as unlocked.
bool PVAudioPropertiesHelper::ownerIsLocked() const {
    auto owner = this->owner();
    return owner && owner->isLocked();
}

// Picks the object on which change scopes are opened. Observers of the owner therefore see the
// audio keys as if they were the owner's own. The result is a strong reference, which keeps the
// object alive while the caller uses it.
std::shared_ptr<platform::Object> PVAudioPropertiesHelper::announcer() {
    if (auto owner = this->owner()) return owner;
    return shared_from_this();
}

// ---- Setters ----

template <class V>
bool PVAudioPropertiesHelper::setValue(const char* key, V (Helper::*get)() const, void (Helper::*store)(V),
                                       void (Helper::*publicSet)(V), V value) {
    // Undo runs the public setter too, so this check also holds back undo steps that are replayed
    // while the owner is locked.
    if (ownerIsLocked()) return false;
    // The getter passed in is the raw atomic_ accessor, so comparison and undo work on the stored
    // value and not on a clamped one.
    const V old = (this->*get)();
    // An unchanged value leaves no undo step and no change scope, and the false result tells
    // callers to skip their update request. NaN never equals itself, so storing NaN counts as a
    // change each time.
    if (old == value) return false;
    // The step calls the public setter with the old value, which in turn records its own inverse;
    // that is how redo arises. It is recorded before the store, while the old value is still in
    // place.
    recordUndoInvocation<Helper>([publicSet, old](Helper& h) { (h.*publicSet)(old); });
    // Must be declared before the change scope: locals are destroyed in reverse order, so the
    // scope ends while the object it refers to is still held.
    const auto announcing = announcer();
    platform::KeyValueChangeScope change(*announcing, key);
    (this->*store)(value);
    // Callers use this result to decide whether an update has to be requested.
    return true;
}

// Volume, looping, timing lock and ducking changes request no update; in and out points and the
// fades do.
void PVAudioPropertiesHelper::setVolume(double volume) {
    setValue<double>(kPVVolumeKey, &Helper::atomic_volume, &Helper::setAtomic_volume, &Helper::setVolume, volume);
}

void PVAudioPropertiesHelper::setLoops(bool loops) {
    setValue<bool>(kPVLoopsKey, &Helper::atomic_loops, &Helper::setAtomic_loops, &Helper::setLoops, loops);
}

void PVAudioPropertiesHelper::setLockedTiming(bool lockedTiming) {
    setValue<bool>(kPVLockedTimingKey, &Helper::atomic_lockedTiming, &Helper::setAtomic_lockedTiming,
                   &Helper::setLockedTiming, lockedTiming);
}

void PVAudioPropertiesHelper::setDuckingEnabled(bool enabled) {
    setValue<bool>(kPVDuckingEnabledKey, &Helper::atomic_duckingEnabled, &Helper::setAtomic_duckingEnabled,
                   &Helper::setDuckingEnabled, enabled);
}

void PVAudioPropertiesHelper::setDuckingFactor(double factor) {
    setValue<double>(kPVDuckingFactorKey, &Helper::atomic_duckingFactor, &Helper::setAtomic_duckingFactor,
                     &Helper::setDuckingFactor, factor);
}

void PVAudioPropertiesHelper::setDuckingAttackTime(double seconds) {
    setValue<double>(kPVDuckingAttackTimeKey, &Helper::atomic_duckingAttackTime, &Helper::setAtomic_duckingAttackTime,
                     &Helper::setDuckingAttackTime, seconds);
}

void PVAudioPropertiesHelper::setDuckingReleaseTime(double seconds) {
    setValue<double>(kPVDuckingReleaseTimeKey, &Helper::atomic_duckingReleaseTime,
                     &Helper::setAtomic_duckingReleaseTime, &Helper::setDuckingReleaseTime, seconds);
}

// The raw field may hold a negative number, for instance after reading a plist; callers of this
// getter see 0 instead.
double PVAudioPropertiesHelper::inPoint() const {
    const double stored = atomic_inPoint();
    return stored >= 0 ? stored : 0.0;  // NaN too
}

void PVAudioPropertiesHelper::setInPoint(double seconds) {
    // The out point is not consulted here. Keeping the in point at or before it is the job of
    // validateInPoint, which a caller has to run beforehand.
    if (setValue<double>(kPVInPointKey, &Helper::atomic_inPoint, &Helper::setAtomic_inPoint, &Helper::setInPoint,
                         seconds))
        setNeedsUpdateAfterDelay(kUpdateDelayNone);
}

// A stored value of 0 or less, or NaN, means that no out point was set and the media's end
// applies. With a duration of 30, a stored 0 gives 30, a stored 12 gives 12 and a stored 40 gives
// 30.
double PVAudioPropertiesHelper::outPoint() const {
    const double duration = atomic_duration();
    const double stored = atomic_outPoint();
    const double x = stored > 0 ? stored : duration;
    // Reached only with a negative duration, since a stored value gets this far only when it is
    // above 0.
    if (x < 0) return 0.0;
    if (x > duration) return duration;
    return x;
}

void PVAudioPropertiesHelper::setOutPoint(double seconds) {
    // Works on the raw field, so undo can return to the unset state: with a duration of 30 and
    // nothing stored, setting 12 records 0 as the old value, not 30.
    if (setValue<double>(kPVOutPointKey, &Helper::atomic_outPoint, &Helper::setAtomic_outPoint, &Helper::setOutPoint,
                         seconds))
        setNeedsUpdateAfterDelay(kUpdateDelayNone);
}

void PVAudioPropertiesHelper::setFadeinAutomatic(bool automatic) {
    if (setValue<bool>(kPVFadeinAutomaticKey, &Helper::atomic_fadeinAutomatic, &Helper::setAtomic_fadeinAutomatic,
                       &Helper::setFadeinAutomatic, automatic))
        setNeedsUpdateAfterDelay(kUpdateDelayLong);
}

// Written out instead of using setValue because the duration has to be fitted again even when the
// offset did not change.
void PVAudioPropertiesHelper::setFadeinOffset(double seconds) {
    if (ownerIsLocked()) return;
    const double old = atomic_fadeinOffset();
    if (old != seconds) {  // NaN always differs
        recordUndoInvocation<Helper>([old](Helper& h) { h.setFadeinOffset(old); });
        {
            // The block ends the change scope for the offset before the duration is adjusted, so
            // the two changes are announced one after the other and not nested.
            const auto announcing = announcer();
            platform::KeyValueChangeScope change(*announcing, kPVFadeinOffsetKey);
            setAtomic_fadeinOffset(seconds);
        }
        setNeedsUpdateAfterDelay(kUpdateDelayLong);
    }
    // The delegate receives this helper, and by now the new offset is stored, so its limit for the
    // duration can take that offset into account.
    const double duration = atomic_fadeinDuration();
    const double constrained = constrainFadeinDuration(duration);
    // Goes through the public setter, so an adjusted duration gets its own undo step and change
    // scope besides those of the offset.
    if (constrained != duration) setFadeinDuration(constrained);
}

void PVAudioPropertiesHelper::setFadeinDuration(double seconds) {
    if (setValue<double>(kPVFadeinDurationKey, &Helper::atomic_fadeinDuration, &Helper::setAtomic_fadeinDuration,
                         &Helper::setFadeinDuration, seconds))
        setNeedsUpdateAfterDelay(kUpdateDelayLong);
}

void PVAudioPropertiesHelper::setFadeoutAutomatic(bool automatic) {
    if (setValue<bool>(kPVFadeoutAutomaticKey, &Helper::atomic_fadeoutAutomatic, &Helper::setAtomic_fadeoutAutomatic,
                       &Helper::setFadeoutAutomatic, automatic))
        setNeedsUpdateAfterDelay(kUpdateDelayLong);
}

// Mirrors setFadeinOffset: store the offset first, then let the delegate limit the fade-out
// duration against it.
void PVAudioPropertiesHelper::setFadeoutOffset(double seconds) {
    if (ownerIsLocked()) return;
    const double old = atomic_fadeoutOffset();
    if (old != seconds) {
        recordUndoInvocation<Helper>([old](Helper& h) { h.setFadeoutOffset(old); });
        {
            const auto announcing = announcer();
            platform::KeyValueChangeScope change(*announcing, kPVFadeoutOffsetKey);
            setAtomic_fadeoutOffset(seconds);
        }
        setNeedsUpdateAfterDelay(kUpdateDelayLong);
    }
    // Runs for an unchanged offset as well, so setting the same offset again is a way to fit the
    // duration anew.
    const double duration = atomic_fadeoutDuration();
    const double constrained = constrainFadeoutDuration(duration);
    if (constrained != duration) setFadeoutDuration(constrained);
}

void PVAudioPropertiesHelper::setFadeoutDuration(double seconds) {
    if (setValue<double>(kPVFadeoutDurationKey, &Helper::atomic_fadeoutDuration, &Helper::setAtomic_fadeoutDuration,
                         &Helper::setFadeoutDuration, seconds))
        setNeedsUpdateAfterDelay(kUpdateDelayLong);
}

// Gives an envelope the helper's document and the current announcer as parent. It does not store
// the envelope; the caller does that.
void PVAudioPropertiesHelper::attachEnvelope(const std::shared_ptr<PVVolumeEnvelope>& envelope) {
    if (!envelope) return;
    envelope->setDocument(document());
    envelope->setParentElement(announcer());
}

void PVAudioPropertiesHelper::setVolumeEnvelope(const std::shared_ptr<PVVolumeEnvelope>& envelope) {
    if (ownerIsLocked()) return;
    const auto old = atomic_volumeEnvelope();
    // Compares pointers. Returning here also matters for the steps below, which would otherwise
    // detach the envelope and attach it again.
    if (old == envelope) return;
    // The closure holds a strong reference, so the replaced envelope stays alive for undo after it
    // has left the helper.
    recordUndoInvocation<Helper>([old](Helper& h) { h.setVolumeEnvelope(old); });
    // The outgoing envelope is cut loose from document and parent before the new one is attached,
    // so it no longer refers to a model it has left. Undo attaches it again through this same
    // setter.
    if (old) {
        old->setDocument(nullptr);
        old->setParentElement(nullptr);
    }
    attachEnvelope(envelope);
    // The new envelope is fully attached before the scope opens, so whoever reads it in response
    // to the change finds document and parent in place.
    const auto announcing = announcer();
    platform::KeyValueChangeScope change(*announcing, kPVVolumeEnvelopeKey);
    setAtomic_volumeEnvelope(envelope);
}

void PVAudioPropertiesHelper::setMarkers(PVAudioMarkers markers) {
    if (ownerIsLocked()) return;
    const auto old = atomic_markers();
    // Compares the list pointers, not the markers: a different list with the same contents counts
    // as a change.
    if (old == markers) return;
    // Keeping the old list by pointer is enough for undo, because the marker methods replace a
    // list instead of editing it.
    recordUndoInvocation<Helper>([old](Helper& h) { h.setMarkers(old); });
    const auto announcing = announcer();
    platform::KeyValueChangeScope change(*announcing, kPVMarkersKey);
    setAtomic_markers(std::move(markers));
}

// ---- Markers ----

unsigned long PVAudioPropertiesHelper::countOfMarkers() const {
    const auto markers = atomic_markers();
    return markers ? markers->size() : 0;
}

// Bounds check and access use the same snapshot, so a list swapped in between them cannot
// invalidate the index. An index past the end gives null.
std::shared_ptr<PVAudioMarker> PVAudioPropertiesHelper::objectInMarkersAtIndex(unsigned long index) const {
    const auto markers = atomic_markers();
    if (!markers || index >= markers->size()) return nullptr;
    return (*markers)[index];
}

void PVAudioPropertiesHelper::insertObjectInMarkersAtIndex(const std::shared_ptr<PVAudioMarker>& marker,
                                                           unsigned long index) {
    VQTrace(kVQLogDomainModel, 4, "%s", __PRETTY_FUNCTION__);
    // A null marker is refused, which matters because the loops over the list dereference each
    // entry without a check.
    if (!marker || ownerIsLocked()) return;
    const auto current = atomic_markers();
    // Edits a private copy; the current list may still be held by readers or by an undo step of
    // setMarkers.
    auto list = current ? std::make_shared<PVAudioMarkerList>(*current) : std::make_shared<PVAudioMarkerList>();
    // Undo removes the marker where it actually lands, also when it was appended.
    const size_t at = std::min<size_t>(index, list->size());
    // With 3 markers and an index of 10, the marker lands at 3 and undo removes index 3; replaying
    // the requested 10 would find nothing to remove.
    recordUndoInvocation<Helper>([at](Helper& h) { h.removeObjectFromMarkersAtIndex(at); });
    list->insert(list->begin() + long(at), marker);
    {
        // The scope reports the clamped position and closes with this block, so the notification
        // below goes out after the change has been completed.
        const auto announcing = announcer();
        platform::KeyValueChangeScope change(*announcing, kPVMarkersKey, platform::KeyValueChangeKind::Insertion, {at});
        setAtomic_markers(std::move(list));
    }
    platform::NotificationCenter::defaultCenter().postNotificationName(kPVAudioMarkersDidChangeNotification,
                                                                       Value(shared_from_this()));
}

void PVAudioPropertiesHelper::removeObjectFromMarkersAtIndex(unsigned long index) {
    VQTrace(kVQLogDomainModel, 4, "%s", __PRETTY_FUNCTION__);
    if (ownerIsLocked()) return;
    const auto current = atomic_markers();
    // A bad index returns before anything is recorded, so it leaves no empty undo step behind.
    if (!current || index >= current->size()) return;
    auto list = std::make_shared<PVAudioMarkerList>(*current);
    // This reference keeps the marker alive past the erase and is then owned by the undo step.
    const auto marker = (*list)[index];
    // Undo puts the marker back exactly where it was: after removing index 2 of 3 markers, 2
    // remain, and an insertion at 2 is still within range.
    recordUndoInvocation<Helper>([marker, index](Helper& h) { h.insertObjectInMarkersAtIndex(marker, index); });
    list->erase(list->begin() + long(index));
    {
        const auto announcing = announcer();
        platform::KeyValueChangeScope change(*announcing, kPVMarkersKey, platform::KeyValueChangeKind::Removal,
                                             {size_t(index)});
        setAtomic_markers(std::move(list));
    }
    platform::NotificationCenter::defaultCenter().postNotificationName(kPVAudioMarkersDidChangeNotification,
                                                                       Value(shared_from_this()));
}

// Mean distance between neighbouring markers, in list order. Times of 1, 3 and 6 give (2 + 3) / 2
// = 2.5. Without a usable pair the result is NaN, so callers must test for that and not for 0.
double PVAudioPropertiesHelper::averageAudioMarkerDelta() const {
    const auto markers = atomic_markers();
    // The -1 stands for no predecessor, so the first marker adds no distance.
    double previous = -1, sum = 0;
    int count = 0;
    if (markers) {
        for (const auto& marker : *markers) {
            const double time = marker->time();
            // A marker with a negative time breaks the chain: it is stored as the predecessor
            // below, so the pairs on both sides of it are left out. Times of 1, -1 and 4 give NaN.
            if (previous >= 0 && time >= 0) {
                sum += time - previous;
                ++count;
            }
            previous = time;
        }
    }
    return count ? sum / count : std::nan("");
}

// Distance of a marker from its predecessor. It is negative if the list is not in time order, and
// an index past the end gives 0.
double PVAudioPropertiesHelper::deltaForAudioMarkerAtIndex(unsigned long index) const {
    const auto markers = atomic_markers();
    if (!markers || index >= markers->size()) return 0.0;
    const double time = (*markers)[index]->time();
    if (index > 0) return time - (*markers)[index - 1]->time();
    // The first marker is measured from the in point, where playback starts. With an in point of
    // 2, a marker at 5 gives 3 and one at 1 gives 0.
    const double in = inPoint();
    return time > in ? time - in : 0.0;
}

// ---- Fades and envelope ----

double PVAudioPropertiesHelper::constrainFadeinOffset(double seconds) const {
    auto delegate = this->delegate();
    return delegate ? delegate->audioPropertiesHelperConstrainFadeinOffset(*this, seconds) : seconds;
}

double PVAudioPropertiesHelper::constrainFadeinDuration(double seconds) const {
    auto delegate = this->delegate();
    return delegate ? delegate->audioPropertiesHelperConstrainFadeinDuration(*this, seconds) : seconds;
}

double PVAudioPropertiesHelper::constrainFadeoutOffset(double seconds) const {
    auto delegate = this->delegate();
    return delegate ? delegate->audioPropertiesHelperConstrainFadeoutOffset(*this, seconds) : seconds;
}

double PVAudioPropertiesHelper::constrainFadeoutDuration(double seconds) const {
    auto delegate = this->delegate();
    return delegate ? delegate->audioPropertiesHelperConstrainFadeoutDuration(*this, seconds) : seconds;
}

// Moves the envelope's peak into the volume. With a peak of 2 and a volume of 0.5, a point at 1
// becomes 0.5 and the volume asked for is 1, so their product stays 0.5.
void PVAudioPropertiesHelper::normalizeVolumeEnvelope() {
    const auto envelope = atomic_volumeEnvelope();
    if (!envelope) return;
    // Read once before the loop, because rescaling the points changes the peak they would yield
    // afterwards.
    const double maxY = envelope->maxY();
    // Written as a negation so that NaN is turned away together with 0 and negative peaks, none of
    // which can serve as a divisor here.
    if (!(maxY > 0)) return;
    // Points are replaced one for one, so the count taken at the start stays valid.
    for (unsigned long i = 0, count = envelope->countOfPoints(); i < count; ++i) {
        const auto text = envelope->objectInPointsAtIndex(i);
        if (!text) continue;
        // Points are kept as text, so each one is parsed, scaled in y only and formatted again.
        platform::Point point = platform::pointFromString(*text);
        point.y /= maxY;
        envelope->replaceObjectInPointsAtIndex(i, platform::stringFromPoint(point));
    }
    const auto announcing = announcer();
    platform::KeyValueChangeScope change(*announcing, kPVVolumeKey);
    setVolume(atomic_volume() * maxY);
}

// Records what the media reports and is no user edit: it writes the raw fields, without undo or
// change scope.
void PVAudioPropertiesHelper::storeMediaDuration(double seconds) {
    setAtomic_duration(seconds);
    // Trims an out point beyond the new end, such as 40 for a duration of 30. A duration of 0 or
    // less leaves the stored out point alone, so it is not lost while the length is unknown.
    if (seconds > 0 && atomic_outPoint() > seconds) setAtomic_outPoint(seconds);
}

// ---- Validation ----

bool PVAudioPropertiesHelper::validateInPoint(Value* value) const {
    if (!value) return true;
    const double proposed = value->doubleValue();
    // NaN fails this comparison and the one with the out point, so it ends up as 0.
    double result = proposed >= 0 ? proposed : 0.0;
    const double out = outPoint();
    if (proposed > out) result = out;
    *value = result;
    return true;
}

// Fits the proposal between the in point and the media's end. With an in point of 5 and a duration
// of 30, 2 becomes 5 and 40 becomes 30.
bool PVAudioPropertiesHelper::validateOutPoint(Value* value) const {
    if (!value) return true;
    const double proposed = value->doubleValue();
    const double in = inPoint();
    double result = proposed >= in ? proposed : in;
    const double duration = atomic_duration();
    // With a duration of 0, a positive proposal turns into 0, which outPoint() takes as not set.
    if (proposed > duration) result = duration;
    *value = result;
    return true;
}

// Has to name the same keys that validateValue handles itself below.
bool PVAudioPropertiesHelper::validatesKey(const std::string& key) {
    return key == kPVInPointKey || key == kPVOutPointKey;
}

bool PVAudioPropertiesHelper::validateValue(Value& value, const std::string& key) {
    if (key == kPVInPointKey) return validateInPoint(&value);
    if (key == kPVOutPointKey) return validateOutPoint(&value);
    return PVModelElement::validateValue(value, key);
}

// ---- Contract ----

void PVAudioPropertiesHelper::initDataFields() {
    // The base class goes first, here and in setDocument and copyFieldsFrom, so that its part is
    // in place before this class adds its own.
    PVModelElement::initDataFields();
    setAtomic_loops(defaultLoops());
    setAtomic_lockedTiming(defaultLockedTiming());
    setAtomic_ignoreTimingWarnings(false);
    setAtomic_duckingEnabled(defaultDuckingEnabled());
    setAtomic_fadeinAutomatic(true);
    setAtomic_fadeoutAutomatic(true);
    setAtomic_volume(defaultVolume());
    setAtomic_duckingFactor(defaultDuckingFactor());
    setAtomic_duckingAttackTime(defaultDuckingAttackTime());
    setAtomic_duckingReleaseTime(defaultDuckingReleaseTime());
    setAtomic_duration(0);
    setAtomic_inPoint(0);
    // Zero means no out point, so the getter follows the duration as soon as that is stored.
    setAtomic_outPoint(0);
    setAtomic_fadeinOffset(0);
    setAtomic_fadeinDuration(0);
    setAtomic_fadeoutOffset(0);
    setAtomic_fadeoutDuration(0);
    auto envelope = PVVolumeEnvelope::identityVolumeEnvelope();
    // Locking the weak pointer gives null when no shared_ptr owns the object yet, whereas
    // shared_from_this() would throw.
    envelope->setParentElement(weak_from_this().lock());
    setAtomic_volumeEnvelope(std::move(envelope));
    // Starts as an empty list, not null, which matters to encodeMarkers and markersPlist: they
    // treat the two differently.
    setAtomic_markers(std::make_shared<const PVAudioMarkerList>());
}

// Envelope and markers must follow the helper into its document, and out of it again when the
// document is null.
void PVAudioPropertiesHelper::setDocument(const std::shared_ptr<PVDocument>& document) {
    PVModelElement::setDocument(document);
    if (auto envelope = atomic_volumeEnvelope()) envelope->setDocument(document);
    if (auto markers = atomic_markers()) {
        for (const auto& marker : *markers) marker->setDocument(document);
    }
}

void PVAudioPropertiesHelper::cleanupSubTree() {
    cleanup();
    if (auto envelope = atomic_volumeEnvelope()) envelope->cleanupSubTree();
    if (auto markers = atomic_markers()) {
        for (const auto& marker : *markers) marker->cleanupSubTree();
    }
}

// Finds a marker by identity, not by equal contents. The envelope is not searched, so passing it
// gives NotFound.
unsigned long PVAudioPropertiesHelper::indexOfElement(const PVModelElement& element) const {
    const auto markers = atomic_markers();
    if (!markers) return platform::NotFound;
    for (size_t i = 0; i < markers->size(); ++i) {
        if ((*markers)[i].get() == &element) return i;
    }
    return platform::NotFound;
}

std::shared_ptr<PVModelElement> PVAudioPropertiesHelper::newInstance() const {
    return platform::make<PVAudioPropertiesHelper>();
}

void PVAudioPropertiesHelper::copyFieldsFrom(const PVModelElement& source) {
    PVModelElement::copyFieldsFrom(source);
    // An unchecked cast: the source must be a PVAudioPropertiesHelper, as the objects made by
    // newInstance are.
    const auto& other = static_cast<const PVAudioPropertiesHelper&>(source);
    setAtomic_loops(other.atomic_loops());
    setAtomic_lockedTiming(other.atomic_lockedTiming());
    setAtomic_ignoreTimingWarnings(other.atomic_ignoreTimingWarnings());
    setAtomic_duckingEnabled(other.atomic_duckingEnabled());
    setAtomic_fadeinAutomatic(other.atomic_fadeinAutomatic());
    setAtomic_fadeoutAutomatic(other.atomic_fadeoutAutomatic());
    setAtomic_volume(other.atomic_volume());
    setAtomic_duckingFactor(other.atomic_duckingFactor());
    setAtomic_duckingAttackTime(other.atomic_duckingAttackTime());
    setAtomic_duckingReleaseTime(other.atomic_duckingReleaseTime());
    setAtomic_duration(other.atomic_duration());
    setAtomic_inPoint(other.atomic_inPoint());
    setAtomic_outPoint(other.atomic_outPoint());
    setAtomic_fadeinOffset(other.atomic_fadeinOffset());
    setAtomic_fadeinDuration(other.atomic_fadeinDuration());
    setAtomic_fadeoutOffset(other.atomic_fadeoutOffset());
    setAtomic_fadeoutDuration(other.atomic_fadeoutDuration());
    // Needs a shared_ptr that already owns this object, or it throws; newInstance provides one.
    const auto self = shared_from_this();
    std::shared_ptr<PVVolumeEnvelope> envelope;
    if (auto original = other.atomic_volumeEnvelope()) {
        // Envelope and markers are copied, not shared, so that editing the copy leaves the source
        // alone and each child has a single parent.
        envelope = std::static_pointer_cast<PVVolumeEnvelope>(original->copy());
        envelope->setParentElement(self);
    }
    setAtomic_volumeEnvelope(std::move(envelope));
    // Stays null when the source has no list, so the copy keeps the difference between no list and
    // an empty one.
    PVAudioMarkers markers;
    if (auto originals = other.atomic_markers()) {
        auto list = std::make_shared<PVAudioMarkerList>();
        for (const auto& original : *originals) {
            auto marker = std::static_pointer_cast<PVAudioMarker>(original->copy());
            marker->setParentElement(self);
            list->push_back(std::move(marker));
        }
        markers = std::move(list);
    }
    setAtomic_markers(std::move(markers));
}

// ---- The items' forms ----

namespace {

// The stored doubles and flags of the forms, each with its storage accessors.
struct DoubleField {
    const char* key;
    double (Helper::*get)() const;
    void (Helper::*set)(double);
};
struct BoolField {
    const char* key;
    bool (Helper::*get)() const;
    void (Helper::*set)(bool);
    // Consulted only when reading a plist: true keeps the field's current value if its key is
    // absent, false resets the field to false.
    bool onlyWhenPresent;
};

// Read by the plist and archive methods alike, so a field added here is stored and restored in
// both forms. The duration is not listed and therefore is not saved by them.
const DoubleField kDoubleFields[] = {
    {kPVVolumeKey, &Helper::atomic_volume, &Helper::setAtomic_volume},
    {kPVDuckingFactorKey, &Helper::atomic_duckingFactor, &Helper::setAtomic_duckingFactor},
    {kPVDuckingAttackTimeKey, &Helper::atomic_duckingAttackTime, &Helper::setAtomic_duckingAttackTime},
    {kPVDuckingReleaseTimeKey, &Helper::atomic_duckingReleaseTime, &Helper::setAtomic_duckingReleaseTime},
    {kPVInPointKey, &Helper::atomic_inPoint, &Helper::setAtomic_inPoint},
    {kPVOutPointKey, &Helper::atomic_outPoint, &Helper::setAtomic_outPoint},
    {kPVFadeinOffsetKey, &Helper::atomic_fadeinOffset, &Helper::setAtomic_fadeinOffset},
    {kPVFadeinDurationKey, &Helper::atomic_fadeinDuration, &Helper::setAtomic_fadeinDuration},
    {kPVFadeoutOffsetKey, &Helper::atomic_fadeoutOffset, &Helper::setAtomic_fadeoutOffset},
    {kPVFadeoutDurationKey, &Helper::atomic_fadeoutDuration, &Helper::setAtomic_fadeoutDuration},
};

// The automatic-fade flags start as true in initDataFields, so a plist without these keys leaves
// them on after initialisation instead of switching them off.
const BoolField kBoolFields[] = {
    {kPVLoopsKey, &Helper::atomic_loops, &Helper::setAtomic_loops, false},
    {kPVLockedTimingKey, &Helper::atomic_lockedTiming, &Helper::setAtomic_lockedTiming, false},
    {kPVDuckingEnabledKey, &Helper::atomic_duckingEnabled, &Helper::setAtomic_duckingEnabled, false},
    {kPVFadeinAutomaticKey, &Helper::atomic_fadeinAutomatic, &Helper::setAtomic_fadeinAutomatic, true},
    {kPVFadeoutAutomaticKey, &Helper::atomic_fadeoutAutomatic, &Helper::setAtomic_fadeoutAutomatic, true},
    {kPVIgnoreTimingWarningsKey, &Helper::atomic_ignoreTimingWarnings, &Helper::setAtomic_ignoreTimingWarnings,
     false},
};

}  // namespace

void PVAudioPropertiesHelper::addStoredValuesToPlist(Value& plist) const {
    // Writes the raw fields, so an unset out point is saved as 0 and not as the duration of the
    // current media.
    for (const auto& field : kDoubleFields) plist.set(field.key, (this->*field.get)());
    for (const auto& field : kBoolFields) plist.set(field.key, (this->*field.get)());
}

void PVAudioPropertiesHelper::readStoredValuesFromPlist(const Value& plist) {
    for (const auto& field : kDoubleFields) (this->*field.set)(plist.get(field.key).doubleValue());
    for (const auto& field : kBoolFields) {
        const Value* value = plist.find(field.key);
        // A plist without a loops entry therefore gives false, even where the user default for
        // looping is true.
        if (value || !field.onlyWhenPresent) (this->*field.set)(value ? value->boolValue() : false);
    }
}

// Must stay symmetrical with decodeStoredValues: same keys and same types, which the shared tables
// ensure.
void PVAudioPropertiesHelper::encodeStoredValues(platform::KeyedArchiver& coder) const {
    for (const auto& field : kDoubleFields) coder.encodeDouble((this->*field.get)(), field.key);
    for (const auto& field : kBoolFields) coder.encodeBool((this->*field.get)(), field.key);
}

void PVAudioPropertiesHelper::decodeStoredValues(platform::KeyedUnarchiver& coder) {
    for (const auto& field : kDoubleFields) (this->*field.set)(coder.decodeDouble(field.key));
    for (const auto& field : kBoolFields) (this->*field.set)(coder.decodeBool(field.key));
}

void PVAudioPropertiesHelper::encodeMarkers(platform::KeyedArchiver& coder) const {
    const auto markers = atomic_markers();
    // No list writes no entry, while an empty list writes an empty array, so decodeMarkers can
    // tell them apart.
    if (!markers) return;
    Value list = Value::array();
    for (const auto& marker : *markers) list.push_back(Value(marker));
    coder.encodeObject(list, kPVMarkersKey);
}

void PVAudioPropertiesHelper::decodeMarkers(platform::KeyedUnarchiver& coder) {
    const Value markers = coder.decodeObject(kPVMarkersKey);
    // Whatever is not an array restores the state of having no list.
    if (!markers.isArray()) {
        setAtomic_markers(nullptr);
        return;
    }
    auto list = std::make_shared<PVAudioMarkerList>();
    for (const auto& entry : markers.asArray()) {
        if (auto marker = entry.objectAs<PVAudioMarker>()) list->push_back(std::move(marker));
    }
    setAtomic_markers(std::move(list));
}

// Unlike encodeMarkers, which stores the marker objects, this writes each marker's own plist form.
Value PVAudioPropertiesHelper::markersPlist() const {
    const auto markers = atomic_markers();
    if (!markers) return Value();
    Value list = Value::array();
    for (const auto& marker : *markers) list.push_back(marker->plist());
    return list;
}

// Builds a list from plist entries without touching any helper; the caller decides where to store
// it. The result is never null, even for unusable input.
std::shared_ptr<const PVAudioMarkerList> PVAudioPropertiesHelper::markersWithPlist(
    const Value& entries, const std::shared_ptr<PVDocument>& document, const std::shared_ptr<platform::Object>& parent) {
    auto list = std::make_shared<PVAudioMarkerList>();
    if (!entries.isArray()) {
        VQLog("%s: \"markers\" is a %s, not a list", __PRETTY_FUNCTION__, Value::kindName(entries.kind()));
        return list;
    }
    for (const auto& entry : entries.asArray()) {
        std::shared_ptr<PVAudioMarker> marker;
        // An entry is either a full marker dictionary or a bare number, which is taken as the
        // time: 1.5 gives a marker with its time at 1.5. Other kinds leave the pointer null and
        // are skipped.
        if (entry.isDictionary()) {
            marker = PVModelElement::makeWithPlist<PVAudioMarker>(entry, document, parent);
        } else if (entry.kind() == Value::Kind::Integer || entry.kind() == Value::Kind::Real) {
            marker = PVAudioMarker::audioMarkerWithDocument(document, parent);
            // Stored directly, since a marker still being built needs no undo step.
            marker->setAtomic_time(entry.doubleValue());
        }
        if (marker) list->push_back(std::move(marker));
    }
    return list;
}

// ---- Key-value coding ----

bool PVAudioPropertiesHelper::answersKey(const std::string& key) {
    return keyTable().find(key) != nullptr;
}

// Unknown keys give false, just like the envelope and the markers, so false alone does not prove
// that a key exists.
bool PVAudioPropertiesHelper::isScalarKey(const std::string& key) {
    const auto* entry = keyTable().find(key);
    return entry && entry->scalar;
}

// The table comes first and the base class answers for the keys it lacks.
Value PVAudioPropertiesHelper::valueForKey(const std::string& key) const {
    if (auto value = keyTable().get(*this, key)) return *value;
    return PVModelElement::valueForKey(key);
}

void PVAudioPropertiesHelper::setValueForKey(const Value& value, const std::string& key) {
    // Table setters are the public ones, so a write by key obeys the same rules as a direct call.
    // The base class gets the key only when the table reports that it did not take it.
    if (!keyTable().set(*this, key, value)) PVModelElement::setValueForKey(value, key);
}
