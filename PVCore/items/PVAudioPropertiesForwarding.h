/*
 * Routes almost all audio calls through three private templates, get, set and constrain, which
 * take a pointer to a helper member and load the shared helper pointer into a local first. That
 * local keeps the helper alive for the length of the call even if the stored pointer is replaced
 * meanwhile. With no helper stored, reads give the zero value of their type, writes do nothing and
 * constraints hand back their input. Key-value calls for helper keys arrive through the
 * undefined-key hooks, and nil for a scalar key turns back to the item's own setters. Defaults and
 * copying each finish a helper's links to the item before storing it.
 */
#pragma once
// PVAudioPropertiesForwarding<Base>: gives an item class (Base: its model base class) the audio
// properties of PVAudioPropertiesProtocol by passing every operation to the item's own
// PVAudioPropertiesHelper: instance operations, the class defaults (PVAudioItem::defaultVolume()),
// and key-value coding of the helper's keys (read and written on the helper; a nil value goes
// through the item's setNilValueForKey; validation by the helper where it validates the key). An
// item overrides what it implements itself (`duration`, which waits for its media properties, and
// the fade hooks it answers).
//
// The helper is made by initDataFields with the item as owner and parent, and a copied item takes
// a copy of its source's helper, so each item has audio properties of its own. The helper changes
// on the model's thread and is read anywhere (atomic storage).
#include <PVCore/document/PVDocument.h>
#include <PVCore/items/PVAudioPropertiesHelper.h>
#include <PVCore/items/PVAudioPropertiesProtocol.h>

#include <Platform/foundation/Synchronized.h>
#include <Platform/foundation/Value.h>

#include <memory>
#include <string>
#include <type_traits>
#include <utility>

// Base is a template parameter, so members inherited from it must be named through Base:: or
// this->; a bare name would not be looked up there. An item has to be owned by a shared_ptr before
// its defaults are set or its fields copied, since both need a shared pointer to the item itself.
template <class Base>
class PVAudioPropertiesForwarding : public Base, public PVAudioPropertiesProtocol {
    // The casts of the item to PVModelElement in initDataFields and copyFieldsFrom depend on this
    // relation.
    static_assert(std::is_base_of_v<PVModelElement, Base>, "audio properties belong to model elements");

public:
    // The helper, never null once the item is made.
    std::shared_ptr<PVAudioPropertiesHelper> audioPropertiesHelper() const { return helper_.load(); }
    // Performs the same load as audioPropertiesHelper(); the caller gets its own shared_ptr and
    // may keep using that helper after a replacement.
    std::shared_ptr<PVAudioPropertiesHelper> atomic_audioPropertiesHelper() const { return helper_.load(); }
    // Only swaps the pointer. Parent, owner and document of the new helper are not touched, so the
    // caller must have set them, as initDataFields and copyFieldsFrom do with the parent and
    // owner.
    void setAtomic_audioPropertiesHelper(std::shared_ptr<PVAudioPropertiesHelper> helper) {
        helper_.store(std::move(helper));
    }

    // ---- Class defaults, as the helper class keeps them ----

    static double defaultVolume() { return PVAudioPropertiesHelper::defaultVolume(); }
    // The defaults belong to the helper class and not to this template, so a default set through
    // one item class is the one read through every other item class built on it.
    static void setDefaultVolume(double v) { PVAudioPropertiesHelper::setDefaultVolume(v); }
    static bool defaultLoops() { return PVAudioPropertiesHelper::defaultLoops(); }
    static void setDefaultLoops(bool v) { PVAudioPropertiesHelper::setDefaultLoops(v); }
    static bool defaultLockedTiming() { return PVAudioPropertiesHelper::defaultLockedTiming(); }
    static void setDefaultLockedTiming(bool v) { PVAudioPropertiesHelper::setDefaultLockedTiming(v); }
    static bool defaultDuckingEnabled() { return PVAudioPropertiesHelper::defaultDuckingEnabled(); }
    static void setDefaultDuckingEnabled(bool v) { PVAudioPropertiesHelper::setDefaultDuckingEnabled(v); }
    static double defaultDuckingFactor() { return PVAudioPropertiesHelper::defaultDuckingFactor(); }
    static void setDefaultDuckingFactor(double v) { PVAudioPropertiesHelper::setDefaultDuckingFactor(v); }
    static double defaultDuckingAttackTime() { return PVAudioPropertiesHelper::defaultDuckingAttackTime(); }
    static void setDefaultDuckingAttackTime(double v) { PVAudioPropertiesHelper::setDefaultDuckingAttackTime(v); }
    static double defaultDuckingReleaseTime() { return PVAudioPropertiesHelper::defaultDuckingReleaseTime(); }
    static void setDefaultDuckingReleaseTime(double v) { PVAudioPropertiesHelper::setDefaultDuckingReleaseTime(v); }

    // ---- PVAudioPropertiesProtocol, passed to the helper ----

    double volume() const override { return get(&PVAudioPropertiesHelper::volume); }
    // The value goes on as given. This layer neither clamps it nor compares it with the old one,
    // so such rules have to live in the helper or in an item's override.
    void setVolume(double v) override { set(&PVAudioPropertiesHelper::setVolume, v); }
    bool loops() const override { return get(&PVAudioPropertiesHelper::loops); }
    void setLoops(bool v) override { set(&PVAudioPropertiesHelper::setLoops, v); }
    bool lockedTiming() const override { return get(&PVAudioPropertiesHelper::lockedTiming); }
    void setLockedTiming(bool v) override { set(&PVAudioPropertiesHelper::setLockedTiming, v); }
    bool ignoreTimingWarnings() const override { return get(&PVAudioPropertiesHelper::ignoreTimingWarnings); }
    void setIgnoreTimingWarnings(bool v) override { set(&PVAudioPropertiesHelper::setIgnoreTimingWarnings, v); }
    bool duckingEnabled() const override { return get(&PVAudioPropertiesHelper::duckingEnabled); }
    void setDuckingEnabled(bool v) override { set(&PVAudioPropertiesHelper::setDuckingEnabled, v); }
    double duckingFactor() const override { return get(&PVAudioPropertiesHelper::duckingFactor); }
    void setDuckingFactor(double v) override { set(&PVAudioPropertiesHelper::setDuckingFactor, v); }
    double duckingAttackTime() const override { return get(&PVAudioPropertiesHelper::duckingAttackTime); }
    void setDuckingAttackTime(double v) override { set(&PVAudioPropertiesHelper::setDuckingAttackTime, v); }
    double duckingReleaseTime() const override { return get(&PVAudioPropertiesHelper::duckingReleaseTime); }
    void setDuckingReleaseTime(double v) override { set(&PVAudioPropertiesHelper::setDuckingReleaseTime, v); }
    // The protocol's duration has no public setter in this class. An item that overrides this
    // getter also changes what valueForKey answers and what a nil out point is set to, because
    // both call it virtually.
    double duration() const override { return get(&PVAudioPropertiesHelper::duration); }
    double inPoint() const override { return get(&PVAudioPropertiesHelper::inPoint); }
    void setInPoint(double v) override { set(&PVAudioPropertiesHelper::setInPoint, v); }
    double outPoint() const override { return get(&PVAudioPropertiesHelper::outPoint); }
    void setOutPoint(double v) override { set(&PVAudioPropertiesHelper::setOutPoint, v); }
    bool fadeinAutomatic() const override { return get(&PVAudioPropertiesHelper::fadeinAutomatic); }
    void setFadeinAutomatic(bool v) override { set(&PVAudioPropertiesHelper::setFadeinAutomatic, v); }
    double fadeinOffset() const override { return get(&PVAudioPropertiesHelper::fadeinOffset); }
    void setFadeinOffset(double v) override { set(&PVAudioPropertiesHelper::setFadeinOffset, v); }
    double fadeinDuration() const override { return get(&PVAudioPropertiesHelper::fadeinDuration); }
    void setFadeinDuration(double v) override { set(&PVAudioPropertiesHelper::setFadeinDuration, v); }
    bool fadeoutAutomatic() const override { return get(&PVAudioPropertiesHelper::fadeoutAutomatic); }
    void setFadeoutAutomatic(bool v) override { set(&PVAudioPropertiesHelper::setFadeoutAutomatic, v); }
    double fadeoutOffset() const override { return get(&PVAudioPropertiesHelper::fadeoutOffset); }
    void setFadeoutOffset(double v) override { set(&PVAudioPropertiesHelper::setFadeoutOffset, v); }
    double fadeoutDuration() const override { return get(&PVAudioPropertiesHelper::fadeoutDuration); }
    void setFadeoutDuration(double v) override { set(&PVAudioPropertiesHelper::setFadeoutDuration, v); }
    // Null can mean that the helper has no envelope or that there is no helper; a caller that must
    // tell them apart has to ask audioPropertiesHelper().
    std::shared_ptr<PVVolumeEnvelope> volumeEnvelope() const override {
        return get(&PVAudioPropertiesHelper::volumeEnvelope);
    }
    void setVolumeEnvelope(const std::shared_ptr<PVVolumeEnvelope>& v) override {
        if (auto helper = audioPropertiesHelper()) helper->setVolumeEnvelope(v);
    }
    PVAudioMarkers markers() const override { return get(&PVAudioPropertiesHelper::markers); }
    // The list is taken by value, moved into set and forwarded from there, so this hop adds no
    // copy.
    void setMarkers(PVAudioMarkers v) override { set(&PVAudioPropertiesHelper::setMarkers, std::move(v)); }

    unsigned long countOfMarkers() const override { return get(&PVAudioPropertiesHelper::countOfMarkers); }
    // get accepts only getters without parameters, so the functions with an index load the helper
    // themselves. The index is passed on without a range check here.
    std::shared_ptr<PVAudioMarker> objectInMarkersAtIndex(unsigned long index) const override {
        auto helper = audioPropertiesHelper();
        return helper ? helper->objectInMarkersAtIndex(index) : nullptr;
    }
    // set carries a single argument, so this two-argument call tests for the helper directly.
    // Parent and order of the marker are not handled at this level.
    void insertObjectInMarkersAtIndex(const std::shared_ptr<PVAudioMarker>& marker, unsigned long index) override {
        if (auto helper = audioPropertiesHelper()) helper->insertObjectInMarkersAtIndex(marker, index);
    }
    void removeObjectFromMarkersAtIndex(unsigned long index) override {
        set(&PVAudioPropertiesHelper::removeObjectFromMarkersAtIndex, index);
    }
    double averageAudioMarkerDelta() const override { return get(&PVAudioPropertiesHelper::averageAudioMarkerDelta); }
    // The 0.0 covers only the case without a helper; an index outside the list is the helper's to
    // answer.
    double deltaForAudioMarkerAtIndex(unsigned long index) const override {
        auto helper = audioPropertiesHelper();
        return helper ? helper->deltaForAudioMarkerAtIndex(index) : 0.0;
    }
    double predictedAudioMarkerPhase() const override {
        return get(&PVAudioPropertiesHelper::predictedAudioMarkerPhase);
    }

    // The four constrain functions are const and return the adjusted number, leaving it to the
    // caller to store it. Without a helper there is nothing to limit against, so 2.5 comes back as
    // 2.5.
    double constrainFadeinOffset(double v) const override { return constrain(&PVAudioPropertiesHelper::constrainFadeinOffset, v); }
    double constrainFadeinDuration(double v) const override {
        return constrain(&PVAudioPropertiesHelper::constrainFadeinDuration, v);
    }
    double constrainFadeoutOffset(double v) const override {
        return constrain(&PVAudioPropertiesHelper::constrainFadeoutOffset, v);
    }
    double constrainFadeoutDuration(double v) const override {
        return constrain(&PVAudioPropertiesHelper::constrainFadeoutDuration, v);
    }
    void copyFadeinValues() override {
        if (auto helper = audioPropertiesHelper()) helper->copyFadeinValues();
    }
    void copyFadeoutValues() override {
        if (auto helper = audioPropertiesHelper()) helper->copyFadeoutValues();
    }
    void normalizeVolumeEnvelope() override {
        if (auto helper = audioPropertiesHelper()) helper->normalizeVolumeEnvelope();
    }

    // The atomic_ group uses the same templates but names the helper's atomic_ members. The item
    // holds no second copy of these values, so there is nothing to keep in step between the two
    // objects.
    double atomic_volume() const override { return get(&PVAudioPropertiesHelper::atomic_volume); }
    void setAtomic_volume(double v) override { set(&PVAudioPropertiesHelper::setAtomic_volume, v); }
    bool atomic_loops() const override { return get(&PVAudioPropertiesHelper::atomic_loops); }
    void setAtomic_loops(bool v) override { set(&PVAudioPropertiesHelper::setAtomic_loops, v); }
    bool atomic_lockedTiming() const override { return get(&PVAudioPropertiesHelper::atomic_lockedTiming); }
    void setAtomic_lockedTiming(bool v) override { set(&PVAudioPropertiesHelper::setAtomic_lockedTiming, v); }
    bool atomic_ignoreTimingWarnings() const override {
        return get(&PVAudioPropertiesHelper::atomic_ignoreTimingWarnings);
    }
    void setAtomic_ignoreTimingWarnings(bool v) override {
        set(&PVAudioPropertiesHelper::setAtomic_ignoreTimingWarnings, v);
    }
    bool atomic_duckingEnabled() const override { return get(&PVAudioPropertiesHelper::atomic_duckingEnabled); }
    void setAtomic_duckingEnabled(bool v) override { set(&PVAudioPropertiesHelper::setAtomic_duckingEnabled, v); }
    double atomic_duckingFactor() const override { return get(&PVAudioPropertiesHelper::atomic_duckingFactor); }
    void setAtomic_duckingFactor(double v) override { set(&PVAudioPropertiesHelper::setAtomic_duckingFactor, v); }
    double atomic_duckingAttackTime() const override {
        return get(&PVAudioPropertiesHelper::atomic_duckingAttackTime);
    }
    void setAtomic_duckingAttackTime(double v) override {
        set(&PVAudioPropertiesHelper::setAtomic_duckingAttackTime, v);
    }
    double atomic_duckingReleaseTime() const override {
        return get(&PVAudioPropertiesHelper::atomic_duckingReleaseTime);
    }
    void setAtomic_duckingReleaseTime(double v) override {
        set(&PVAudioPropertiesHelper::setAtomic_duckingReleaseTime, v);
    }
    // Reads the helper's stored duration directly, so an item's override of duration() has no
    // effect on this result.
    double atomic_duration() const override { return get(&PVAudioPropertiesHelper::atomic_duration); }
    // Storage for the duration can be written here although the public group offers only the
    // getter.
    void setAtomic_duration(double v) override { set(&PVAudioPropertiesHelper::setAtomic_duration, v); }
    double atomic_inPoint() const override { return get(&PVAudioPropertiesHelper::atomic_inPoint); }
    void setAtomic_inPoint(double v) override { set(&PVAudioPropertiesHelper::setAtomic_inPoint, v); }
    double atomic_outPoint() const override { return get(&PVAudioPropertiesHelper::atomic_outPoint); }
    void setAtomic_outPoint(double v) override { set(&PVAudioPropertiesHelper::setAtomic_outPoint, v); }
    bool atomic_fadeinAutomatic() const override { return get(&PVAudioPropertiesHelper::atomic_fadeinAutomatic); }
    void setAtomic_fadeinAutomatic(bool v) override { set(&PVAudioPropertiesHelper::setAtomic_fadeinAutomatic, v); }
    double atomic_fadeinOffset() const override { return get(&PVAudioPropertiesHelper::atomic_fadeinOffset); }
    void setAtomic_fadeinOffset(double v) override { set(&PVAudioPropertiesHelper::setAtomic_fadeinOffset, v); }
    double atomic_fadeinDuration() const override { return get(&PVAudioPropertiesHelper::atomic_fadeinDuration); }
    void setAtomic_fadeinDuration(double v) override { set(&PVAudioPropertiesHelper::setAtomic_fadeinDuration, v); }
    bool atomic_fadeoutAutomatic() const override { return get(&PVAudioPropertiesHelper::atomic_fadeoutAutomatic); }
    void setAtomic_fadeoutAutomatic(bool v) override {
        set(&PVAudioPropertiesHelper::setAtomic_fadeoutAutomatic, v);
    }
    double atomic_fadeoutOffset() const override { return get(&PVAudioPropertiesHelper::atomic_fadeoutOffset); }
    void setAtomic_fadeoutOffset(double v) override { set(&PVAudioPropertiesHelper::setAtomic_fadeoutOffset, v); }
    double atomic_fadeoutDuration() const override { return get(&PVAudioPropertiesHelper::atomic_fadeoutDuration); }
    void setAtomic_fadeoutDuration(double v) override {
        set(&PVAudioPropertiesHelper::setAtomic_fadeoutDuration, v);
    }
    std::shared_ptr<PVVolumeEnvelope> atomic_volumeEnvelope() const override {
        return get(&PVAudioPropertiesHelper::atomic_volumeEnvelope);
    }
    // The pointer is moved along, so passing it through this layer leaves no extra reference to
    // the envelope behind.
    void setAtomic_volumeEnvelope(std::shared_ptr<PVVolumeEnvelope> v) override {
        set(&PVAudioPropertiesHelper::setAtomic_volumeEnvelope, std::move(v));
    }
    PVAudioMarkers atomic_markers() const override { return get(&PVAudioPropertiesHelper::atomic_markers); }
    void setAtomic_markers(PVAudioMarkers v) override { set(&PVAudioPropertiesHelper::setAtomic_markers, std::move(v)); }

    // ---- Tree ----

    // The base's, then the helper's (and through it the envelope's and the markers').
    void setDocument(const std::shared_ptr<PVDocument>& document) override {
        // The base does not know helper_, so the helper has to be told separately or it would keep
        // its former document. The base goes first, so the item already has the new document when
        // the helper receives it.
        Base::setDocument(document);
        if (auto helper = audioPropertiesHelper()) helper->setDocument(document);
    }
    void cleanupSubTree() override {
        Base::cleanupSubTree();
        // The helper cleans up its own part but stays stored, so audio calls made after the
        // cleanup still reach it.
        if (auto helper = audioPropertiesHelper()) helper->cleanupSubTree();
    }

    // ---- Key-value coding ----

    // "duration" answers the item's own (waiting) duration.
    platform::Value valueForKey(const std::string& key) const override {
        // Tested before the base's lookup, so the key cannot fall through to the helper's own
        // duration. The call is virtual and takes as long as the item's override does.
        if (key == kPVMediaDurationKey) return platform::Value(duration());
        return Base::valueForKey(key);
    }
    // In key-value coding this hook is the last resort for a key the receiver does not know, so a
    // key that the item answers itself wins over a helper key of the same name.
    platform::Value valueForUndefinedKey(const std::string& key) const override {
        auto helper = audioPropertiesHelper();
        // The key is checked before forwarding, so an unknown key gets the base's treatment with
        // the item as receiver and not the helper's.
        if (helper && PVAudioPropertiesHelper::answersKey(key)) return helper->valueForKey(key);
        return Base::valueForUndefinedKey(key);
    }
    void setValueForUndefinedKey(const platform::Value& value, const std::string& key) override {
        auto helper = audioPropertiesHelper();
        // The null test comes first, and without a helper even audio keys are handed to the base.
        // Returning the base call is allowed because both functions are void.
        if (!helper || !PVAudioPropertiesHelper::answersKey(key)) return Base::setValueForUndefinedKey(value, key);
        // A number or flag cannot hold null, so for a scalar key null becomes a reset through the
        // item's virtual setNilValueForKey. Null for any other helper key goes to the helper as a
        // value, as does each value that is not null.
        if (value.isNull() && PVAudioPropertiesHelper::isScalarKey(key)) this->setNilValueForKey(key);
        else helper->setValueForKey(value, key);
    }
    // The value is passed by non-const reference, so whichever object validates it may replace it
    // in place and the caller should go on with the changed value.
    bool validateValue(platform::Value& value, const std::string& key) override {
        auto helper = audioPropertiesHelper();
        if (helper && PVAudioPropertiesHelper::validatesKey(key)) return helper->validateValue(value, key);
        return Base::validateValue(value, key);
    }
    // Nil for an audio key, through the public setters: "volume" 1.0; "loops", "lockedTiming" and
    // "duckingEnabled" NO; in point, fade offsets and durations and "duckingFactor" 0.0;
    // "outPoint" the item's duration; both automatic flags YES; "duckingAttackTime" and
    // "duckingReleaseTime" 0.25; "markers" none. Other keys go to the base.
    void setNilValueForKey(const std::string& key) override {
        // Each audio branch calls a virtual setter, so an item's override takes part in the reset,
        // and without a helper the forwarding setters here do nothing. duration() is evaluated in
        // the out-point branch alone, so resetting another key never has to wait for it. With a
        // duration of 12.5, nil for the out point calls setOutPoint(12.5).
        if (key == kPVVolumeKey) setVolume(1.0);
        else if (key == kPVLoopsKey) setLoops(false);
        else if (key == kPVLockedTimingKey) setLockedTiming(false);
        else if (key == kPVDuckingEnabledKey) setDuckingEnabled(false);
        else if (key == kPVInPointKey) setInPoint(0.0);
        else if (key == kPVFadeinOffsetKey) setFadeinOffset(0.0);
        else if (key == kPVFadeinDurationKey) setFadeinDuration(0.0);
        else if (key == kPVFadeoutOffsetKey) setFadeoutOffset(0.0);
        else if (key == kPVFadeoutDurationKey) setFadeoutDuration(0.0);
        else if (key == kPVDuckingFactorKey) setDuckingFactor(0.0);
        else if (key == kPVOutPointKey) setOutPoint(duration());
        else if (key == kPVFadeinAutomaticKey) setFadeinAutomatic(true);
        else if (key == kPVFadeoutAutomaticKey) setFadeoutAutomatic(true);
        else if (key == kPVDuckingAttackTimeKey) setDuckingAttackTime(0.25);
        else if (key == kPVDuckingReleaseTimeKey) setDuckingReleaseTime(0.25);
        else if (key == kPVMarkersKey) setMarkers(nullptr);
        else Base::setNilValueForKey(key);
    }

protected:
    // The base's defaults, then a new helper with the item as owner and parent.
    void initDataFields() override {
        // The base runs first, so whatever it sets up is in place before the item's document is
        // read for the helper.
        Base::initDataFields();
        // lock() gives null instead of throwing when no shared_ptr owns the item yet. The helper
        // would then be made without parent and owner, so this must not run from a constructor.
        auto self = std::static_pointer_cast<PVModelElement>(this->weak_from_this().lock());
        auto helper = PVModelElement::make<PVAudioPropertiesHelper>(this->document(), self);
        // make receives the item only as parent; the owner is a separate link and needs its own
        // call.
        helper->setOwner(self);
        // Stored last, so a reader on another thread cannot find a helper that still lacks its
        // owner.
        setAtomic_audioPropertiesHelper(std::move(helper));
    }
    // The base's fields, then a copy of the source's helper with the copy as owner and parent.
    void copyFieldsFrom(const PVModelElement& source) override {
        Base::copyFieldsFrom(source);
        // A reference cast throws std::bad_cast if the source is not built on this same
        // instantiation. Items with a different Base are unrelated types here, even though both
        // carry audio properties.
        const auto& other = dynamic_cast<const PVAudioPropertiesForwarding&>(source);
        // Stays null when the source has no helper, and the store at the end then removes any
        // helper this item already had.
        std::shared_ptr<PVAudioPropertiesHelper> helper;
        if (auto original = other.audioPropertiesHelper()) {
            // Unlike the lock() in initDataFields, shared_from_this() throws std::bad_weak_ptr if
            // no shared_ptr owns the item, so the copy must be owned before its fields are filled.
            auto self = std::static_pointer_cast<PVModelElement>(this->shared_from_this());
            // copy() is used through the model element type, so the result is cast back to the
            // helper class.
            helper = std::static_pointer_cast<PVAudioPropertiesHelper>(original->copy());
            // Parent and owner must both name the new item; a link left on the source would tie
            // this helper to the wrong item. They are set while the helper is still local, before
            // other threads can load it.
            helper->setParentElement(self);
            helper->setOwner(self);
        }
        setAtomic_audioPropertiesHelper(std::move(helper));
    }

private:
    // R is deduced from the member pointer and must be default constructible, since R{} is the
    // answer without a helper: 0.0 for volume, false for loops, 0 for the marker count, null for
    // the envelope.
    template <class R>
    R get(R (PVAudioPropertiesHelper::*getter)() const) const {
        auto helper = audioPropertiesHelper();
        // shared_ptr has no ->* operator, hence the dereference, and the inner parentheses are
        // needed because a call binds tighter than .*. A virtual getter is still dispatched on the
        // helper's actual type.
        return helper ? ((*helper).*getter)() : R{};
    }
    // The parameter type A and the argument type V are deduced separately, so they need not match
    // exactly. With one shared type, a setter taking a const reference and a moved argument would
    // give conflicting deductions.
    template <class A, class V>
    void set(void (PVAudioPropertiesHelper::*setter)(A), V&& value) {
        // The value is forwarded only if a helper exists; otherwise it is dropped without a report
        // to the caller.
        if (auto helper = audioPropertiesHelper()) ((*helper).*setter)(std::forward<V>(value));
    }
    // Apart from get because the fallback is the caller's own number and not zero; a fade of 2.0
    // would otherwise turn into 0.0 on an item without a helper.
    double constrain(double (PVAudioPropertiesHelper::*constraint)(double) const, double value) const {
        auto helper = audioPropertiesHelper();
        return helper ? ((*helper).*constraint)(value) : value;
    }

    // Guards the pointer itself, not a sequence of calls: two separate loads may return different
    // helpers. Code that needs several consistent values should load the helper once and read them
    // all from that one.
    platform::Synchronized<std::shared_ptr<PVAudioPropertiesHelper>> helper_;
};
