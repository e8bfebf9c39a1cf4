#pragma once
// PVAudioPropertiesHelper: the audio properties of one audio item or one movie item (see
// PVAudioPropertiesProtocol), held for it: each item makes its own helper and passes every audio
// message it does not implement itself to it. The helper is a model element that is never written
// by itself: its item writes and reads the values under the key constants below.
//
// The item is the helper's `owner`: a setter does nothing while the owner is locked, and the owner
// announces each change under the key of the same name, so observers of the item see its audio
// keys change. Undo is recorded with the helper as target. An audio item is also the `delegate`,
// which bounds the manual fades by its slides; movie items set none.
//
// The defaults of new helpers are user defaults ("defaultVolume" and the others below), registered
// once at the class's first use.
//
// Threads: every value is atomic storage and the marker list an immutable snapshot; the playback
// engine and the checkpoint search read them on their threads, the item's load step writes the
// duration and the stored out point on the serial background queue, and every other change runs
// on the main thread.
#include <PVCore/items/PVAudioPropertiesProtocol.h>
#include <PVCore/model/PVModelElement.h>

#include <Platform/foundation/Synchronized.h>
#include <Platform/foundation/UserDefaults.h>

#include <atomic>
#include <memory>
#include <string>
#include <vector>

// Keys of the items' dictionary and archive forms.
extern const char* const kPVMediaDurationKey;          // "duration"
extern const char* const kPVMediaSizeKey;              // "size" (movie items only)
extern const char* const kPVVolumeKey;                 // "volume"
extern const char* const kPVLoopsKey;                  // "loops"
extern const char* const kPVLockedTimingKey;           // "lockedTiming"
extern const char* const kPVInPointKey;                // "inPoint"
extern const char* const kPVOutPointKey;               // "outPoint"
extern const char* const kPVFadeinAutomaticKey;        // "fadeinAutomatic"
extern const char* const kPVFadeinOffsetKey;           // "fadeinOffset"
extern const char* const kPVFadeinDurationKey;         // "fadeinDuration"
extern const char* const kPVFadeoutAutomaticKey;       // "fadeoutAutomatic"
extern const char* const kPVFadeoutOffsetKey;          // "fadeoutOffset"
extern const char* const kPVFadeoutDurationKey;        // "fadeoutDuration"
extern const char* const kPVVolumeEnvelopeKey;         // "volumeEnvelope"
extern const char* const kPVMarkersKey;                // "markers"
extern const char* const kPVDuckingEnabledKey;         // "duckingEnabled"
extern const char* const kPVDuckingFactorKey;          // "duckingFactor"
extern const char* const kPVDuckingAttackTimeKey;      // "duckingAttackTime"
extern const char* const kPVDuckingReleaseTimeKey;     // "duckingReleaseTime"
extern const char* const kPVIgnoreTimingWarningsKey;   // "ignoreTimingWarnings"

// User-default keys of the defaults of new helpers.
extern const char* const kPVDefaultVolumeKey;              // "defaultVolume" (1.0)
extern const char* const kPVDefaultLoopsKey;               // "defaultLoops" (YES)
extern const char* const kPVDefaultLockedTimingKey;        // "defaultLockedTiming" (NO)
extern const char* const kPVDefaultDuckingEnabledKey;      // "defaultDuckingEnabled" (NO)
extern const char* const kPVDefaultDuckingFactorKey;       // "defaultDuckingFactor" (0.5)
extern const char* const kPVDefaultDuckingAttackTimeKey;   // "defaultDuckingAttackTime" (0.25)
extern const char* const kPVDefaultDuckingReleaseTimeKey;  // "defaultDuckingReleaseTime" (0.25)

// Posted with the helper as object after a marker was inserted or removed.
extern const char* const kPVAudioMarkersDidChangeNotification;  // "PVAudioMarkersDidChange"

class PVAudioPropertiesHelper;

// What the owner of a helper bounds: each operation takes a proposed value in seconds and answers
// the allowed one. The defaults allow every value.
class PVAudioPropertiesHelperDelegate {
public:
    virtual ~PVAudioPropertiesHelperDelegate() = default;
    virtual double audioPropertiesHelperConstrainFadeinOffset(const PVAudioPropertiesHelper&, double seconds) const {
        return seconds;
    }
    virtual double audioPropertiesHelperConstrainFadeinDuration(const PVAudioPropertiesHelper&, double seconds) const {
        return seconds;
    }
    virtual double audioPropertiesHelperConstrainFadeoutOffset(const PVAudioPropertiesHelper&, double seconds) const {
        return seconds;
    }
    virtual double audioPropertiesHelperConstrainFadeoutDuration(const PVAudioPropertiesHelper&,
                                                                 double seconds) const {
        return seconds;
    }
};

class PVAudioPropertiesHelper : public PVModelElement, public PVAudioPropertiesProtocol {
public:
    // ---- Defaults of new helpers (user defaults) ----

    static double defaultVolume();
    static void setDefaultVolume(double volume);
    static bool defaultLoops();
    static void setDefaultLoops(bool loops);
    static bool defaultLockedTiming();
    static void setDefaultLockedTiming(bool lockedTiming);
    static bool defaultDuckingEnabled();
    static void setDefaultDuckingEnabled(bool enabled);
    static double defaultDuckingFactor();
    static void setDefaultDuckingFactor(double factor);
    static double defaultDuckingAttackTime();
    static void setDefaultDuckingAttackTime(double seconds);
    static double defaultDuckingReleaseTime();
    static void setDefaultDuckingReleaseTime(double seconds);

    // ---- Owner and delegate (held weakly) ----

    std::shared_ptr<PVModelElement> owner() const { return owner_.load().lock(); }
    // Also makes the owner the parent of the volume envelope.
    void setOwner(const std::shared_ptr<PVModelElement>& owner);
    std::shared_ptr<PVAudioPropertiesHelperDelegate> delegate() const { return delegate_.load().lock(); }
    void setDelegate(const std::weak_ptr<PVAudioPropertiesHelperDelegate>& delegate) { delegate_.store(delegate); }

    // ---- PVAudioPropertiesProtocol ----

    double volume() const override { return atomic_volume(); }
    void setVolume(double volume) override;
    bool loops() const override { return atomic_loops(); }
    void setLoops(bool loops) override;
    bool lockedTiming() const override { return atomic_lockedTiming(); }
    void setLockedTiming(bool lockedTiming) override;
    bool ignoreTimingWarnings() const override { return atomic_ignoreTimingWarnings(); }
    // Stores at once: no lock test, undo or announcement.
    void setIgnoreTimingWarnings(bool ignore) override { setAtomic_ignoreTimingWarnings(ignore); }
    bool duckingEnabled() const override { return atomic_duckingEnabled(); }
    void setDuckingEnabled(bool enabled) override;
    double duckingFactor() const override { return atomic_duckingFactor(); }
    void setDuckingFactor(double factor) override;
    double duckingAttackTime() const override { return atomic_duckingAttackTime(); }
    void setDuckingAttackTime(double seconds) override;
    double duckingReleaseTime() const override { return atomic_duckingReleaseTime(); }
    void setDuckingReleaseTime(double seconds) override;
    // The stored media duration; the helper does not wait for its item's load.
    double duration() const override { return atomic_duration(); }
    double inPoint() const override;
    void setInPoint(double seconds) override;
    double outPoint() const override;
    void setOutPoint(double seconds) override;
    bool fadeinAutomatic() const override { return atomic_fadeinAutomatic(); }
    // Turning it off keeps the stored manual values.
    void setFadeinAutomatic(bool automatic) override;
    double fadeinOffset() const override { return atomic_fadeinOffset(); }
    // Stores a changed offset (NaN always counts as changed), then, changed or not, passes the
    // stored fade-in duration through constrainFadeinDuration and stores what comes back.
    void setFadeinOffset(double seconds) override;
    double fadeinDuration() const override { return atomic_fadeinDuration(); }
    void setFadeinDuration(double seconds) override;
    bool fadeoutAutomatic() const override { return atomic_fadeoutAutomatic(); }
    void setFadeoutAutomatic(bool automatic) override;
    double fadeoutOffset() const override { return atomic_fadeoutOffset(); }
    void setFadeoutOffset(double seconds) override;
    double fadeoutDuration() const override { return atomic_fadeoutDuration(); }
    void setFadeoutDuration(double seconds) override;
    std::shared_ptr<PVVolumeEnvelope> volumeEnvelope() const override { return atomic_volumeEnvelope(); }
    // Ignored for the same envelope; the old one is detached, the new one gets the helper's
    // document and the owner (the helper without one) as parent.
    void setVolumeEnvelope(const std::shared_ptr<PVVolumeEnvelope>& envelope) override;
    PVAudioMarkers markers() const override { return atomic_markers(); }
    // Ignored for the same list; the markers' parents are not changed.
    void setMarkers(PVAudioMarkers markers) override;

    unsigned long countOfMarkers() const override;
    std::shared_ptr<PVAudioMarker> objectInMarkersAtIndex(unsigned long index) const override;
    // Nothing while the owner is locked or for a null marker. Makes the list when there is none,
    // inserts (appends at or past the end), records the removal at the index where the marker
    // landed, announces the insertion there on the owner and posts kPVAudioMarkersDidChange.
    // The marker's parent and document are not changed.
    void insertObjectInMarkersAtIndex(const std::shared_ptr<PVAudioMarker>& marker, unsigned long index) override;
    // Nothing while the owner is locked, without a list or past its end; else the inverse of the
    // above.
    void removeObjectFromMarkersAtIndex(unsigned long index) override;
    double averageAudioMarkerDelta() const override;
    // 0 past the end; for the first marker its time after the in point (0 when not after it); for
    // the others the distance from the marker before.
    double deltaForAudioMarkerAtIndex(unsigned long index) const override;
    // 0.0: no client asks for a phase.
    double predictedAudioMarkerPhase() const override { return 0.0; }

    // The delegate's answer, else the value unchanged.
    double constrainFadeinOffset(double seconds) const override;
    double constrainFadeinDuration(double seconds) const override;
    double constrainFadeoutOffset(double seconds) const override;
    double constrainFadeoutDuration(double seconds) const override;
    // Nothing here (the audio item copies its effective fades).
    void copyFadeinValues() override {}
    void copyFadeoutValues() override {}
    // With an envelope whose highest point is above 0: every y divided by it, and the volume
    // multiplied by it (announced as "volume" on the owner): the loudness stays, the peak is 1.
    void normalizeVolumeEnvelope() override;

    double atomic_volume() const override { return volume_.load(); }
    void setAtomic_volume(double volume) override { volume_.store(volume); }
    bool atomic_loops() const override { return loops_.load(); }
    void setAtomic_loops(bool loops) override { loops_.store(loops); }
    bool atomic_lockedTiming() const override { return lockedTiming_.load(); }
    void setAtomic_lockedTiming(bool lockedTiming) override { lockedTiming_.store(lockedTiming); }
    bool atomic_ignoreTimingWarnings() const override { return ignoreTimingWarnings_.load(); }
    void setAtomic_ignoreTimingWarnings(bool ignore) override { ignoreTimingWarnings_.store(ignore); }
    bool atomic_duckingEnabled() const override { return duckingEnabled_.load(); }
    void setAtomic_duckingEnabled(bool enabled) override { duckingEnabled_.store(enabled); }
    double atomic_duckingFactor() const override { return duckingFactor_.load(); }
    void setAtomic_duckingFactor(double factor) override { duckingFactor_.store(factor); }
    double atomic_duckingAttackTime() const override { return duckingAttackTime_.load(); }
    void setAtomic_duckingAttackTime(double seconds) override { duckingAttackTime_.store(seconds); }
    double atomic_duckingReleaseTime() const override { return duckingReleaseTime_.load(); }
    void setAtomic_duckingReleaseTime(double seconds) override { duckingReleaseTime_.store(seconds); }
    double atomic_duration() const override { return duration_.load(); }
    void setAtomic_duration(double seconds) override { duration_.store(seconds); }
    double atomic_inPoint() const override { return inPoint_.load(); }
    void setAtomic_inPoint(double seconds) override { inPoint_.store(seconds); }
    double atomic_outPoint() const override { return outPoint_.load(); }
    void setAtomic_outPoint(double seconds) override { outPoint_.store(seconds); }
    bool atomic_fadeinAutomatic() const override { return fadeinAutomatic_.load(); }
    void setAtomic_fadeinAutomatic(bool automatic) override { fadeinAutomatic_.store(automatic); }
    double atomic_fadeinOffset() const override { return fadeinOffset_.load(); }
    void setAtomic_fadeinOffset(double seconds) override { fadeinOffset_.store(seconds); }
    double atomic_fadeinDuration() const override { return fadeinDuration_.load(); }
    void setAtomic_fadeinDuration(double seconds) override { fadeinDuration_.store(seconds); }
    bool atomic_fadeoutAutomatic() const override { return fadeoutAutomatic_.load(); }
    void setAtomic_fadeoutAutomatic(bool automatic) override { fadeoutAutomatic_.store(automatic); }
    double atomic_fadeoutOffset() const override { return fadeoutOffset_.load(); }
    void setAtomic_fadeoutOffset(double seconds) override { fadeoutOffset_.store(seconds); }
    double atomic_fadeoutDuration() const override { return fadeoutDuration_.load(); }
    void setAtomic_fadeoutDuration(double seconds) override { fadeoutDuration_.store(seconds); }
    std::shared_ptr<PVVolumeEnvelope> atomic_volumeEnvelope() const override { return volumeEnvelope_.load(); }
    void setAtomic_volumeEnvelope(std::shared_ptr<PVVolumeEnvelope> envelope) override {
        volumeEnvelope_.store(std::move(envelope));
    }
    PVAudioMarkers atomic_markers() const override { return markers_.load(); }
    void setAtomic_markers(PVAudioMarkers markers) override { markers_.store(std::move(markers)); }

    // The item's load step (storage only): stores the media duration and, when it is above 0,
    // lowers a stored out point past it to it.
    void storeMediaDuration(double seconds);

    // ---- Validation (clamps in place, always accepts) ----

    // Below 0 gives 0 (NaN too); then a proposal above the out point gives the out point.
    bool validateInPoint(platform::Value* value) const;
    // Below the in point gives the in point (NaN too); then a proposal above the duration gives
    // the duration.
    bool validateOutPoint(platform::Value* value) const;
    // Whether the helper validates the key ("inPoint", "outPoint").
    static bool validatesKey(const std::string& key);
    bool validateValue(platform::Value& value, const std::string& key) override;

    // ---- Contract ----

    // The defaults: user defaults for volume, loops, locked timing and ducking; both fades
    // automatic; every time 0; the identity volume envelope; an empty marker list.
    void initDataFields() override;
    // Passes the document on to the envelope and every marker.
    void setDocument(const std::shared_ptr<PVDocument>& document) override;
    // cleanup, then the envelope's and every marker's cleanupSubTree.
    void cleanupSubTree() override;
    // A marker's index in `markers` by identity; NotFound otherwise.
    unsigned long indexOfElement(const PVModelElement& element) const override;

    // ---- The items' forms (the helper is not written by itself) ----

    // The stored numbers and flags under their keys: volume, loops, locked timing, the ducking
    // values, in and out points (as stored), both fades and ignoreTimingWarnings.
    void addStoredValuesToPlist(platform::Value& plist) const;
    // Reads them through storage: each always (a missing one 0 or NO), but the automatic flags
    // only when present.
    void readStoredValuesFromPlist(const platform::Value& plist);
    // The same keys in a keyed archive, read back without presence tests.
    void encodeStoredValues(platform::KeyedArchiver& coder) const;
    void decodeStoredValues(platform::KeyedUnarchiver& coder);
    // The markers as a "markers" list of the keyed archive, written only when there is a list;
    // read back as that list (null when the archive holds none; entries not markers are skipped).
    void encodeMarkers(platform::KeyedArchiver& coder) const;
    void decodeMarkers(platform::KeyedUnarchiver& coder);
    // The markers' dictionary forms, null without a list.
    platform::Value markersPlist() const;
    // Markers from a "markers" list: a dictionary entry read as a marker, a number a new marker at
    // that time, both with the document and parent given; other entries are skipped.
    static std::shared_ptr<const PVAudioMarkerList> markersWithPlist(const platform::Value& entries,
                                                                     const std::shared_ptr<PVDocument>& document,
                                                                     const std::shared_ptr<platform::Object>& parent);

    // ---- Key-value coding: every property above by its key ("duration" read-only; "markers" an
    // array of the marker objects) ----

    // Whether the key is one of the helper's and takes a number or flag.
    static bool answersKey(const std::string& key);
    static bool isScalarKey(const std::string& key);
    platform::Value valueForKey(const std::string& key) const override;
    void setValueForKey(const platform::Value& value, const std::string& key) override;

protected:
    std::shared_ptr<PVModelElement> newInstance() const override;
    // Every value, a copy of the envelope and copies of the markers whose parent is the copy; no
    // owner or delegate.
    void copyFieldsFrom(const PVModelElement& source) override;

private:
    static platform::UserDefaults& registeredDefaults();
    // Steps 1-4 of every plain setter: the owner's lock, equality, undo, announcement on the owner,
    // store.
    template <class V>
    bool setValue(const char* key, V (PVAudioPropertiesHelper::*get)() const,
                  void (PVAudioPropertiesHelper::*store)(V), void (PVAudioPropertiesHelper::*publicSet)(V), V value);
    bool ownerIsLocked() const;
    // The object that announces the helper's changes: the owner; the helper itself without one.
    std::shared_ptr<platform::Object> announcer();
    void attachEnvelope(const std::shared_ptr<PVVolumeEnvelope>& envelope);

    std::atomic<bool> loops_{false};
    std::atomic<bool> lockedTiming_{false};
    std::atomic<bool> ignoreTimingWarnings_{false};
    std::atomic<bool> duckingEnabled_{false};
    std::atomic<bool> fadeinAutomatic_{true};
    std::atomic<bool> fadeoutAutomatic_{true};
    platform::Synchronized<std::weak_ptr<PVModelElement>> owner_;
    platform::Synchronized<std::weak_ptr<PVAudioPropertiesHelperDelegate>> delegate_;
    std::atomic<double> volume_{1};
    std::atomic<double> duckingFactor_{0};
    std::atomic<double> duckingAttackTime_{0};
    std::atomic<double> duckingReleaseTime_{0};
    std::atomic<double> duration_{0};
    std::atomic<double> inPoint_{0};
    std::atomic<double> outPoint_{0};
    std::atomic<double> fadeinOffset_{0};
    std::atomic<double> fadeinDuration_{0};
    std::atomic<double> fadeoutOffset_{0};
    std::atomic<double> fadeoutDuration_{0};
    platform::Synchronized<std::shared_ptr<PVVolumeEnvelope>> volumeEnvelope_;
    platform::Synchronized<PVAudioMarkers> markers_;
};
