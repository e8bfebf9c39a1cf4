#pragma once
// PVAudioPropertiesProtocol: the audio properties of an item that plays sound (audio items and
// movies): volume, looping, locked timing, ducking, in and out points in the media, automatic or
// manual fades, the volume envelope and the audio markers, with the media duration its item loads.
// PVAudioPropertiesHelper holds them; the items answer the same operations by passing them to
// their own helper (PVAudioPropertiesForwarding), except those they implement themselves.
//
// The marker list is published as an immutable snapshot (`markers()`), replaced whole by every
// edit: the engine and the checkpoint search read it on other threads while the main thread edits.
#include <PVCore/items/PVAudioMarker.h>
#include <PVCore/model/PVVolumeEnvelope.h>

#include <memory>
#include <vector>

using PVAudioMarkerList = std::vector<std::shared_ptr<PVAudioMarker>>;
// A published marker list; null when the item has no list.
using PVAudioMarkers = std::shared_ptr<const PVAudioMarkerList>;

class PVAudioPropertiesProtocol {
public:
    virtual ~PVAudioPropertiesProtocol() = default;

    // ---- Public properties (undoable setters that consult the owner's lock) ----

    virtual double volume() const = 0;
    virtual void setVolume(double volume) = 0;
    virtual bool loops() const = 0;
    virtual void setLoops(bool loops) = 0;
    virtual bool lockedTiming() const = 0;
    virtual void setLockedTiming(bool lockedTiming) = 0;
    virtual bool ignoreTimingWarnings() const = 0;
    virtual void setIgnoreTimingWarnings(bool ignore) = 0;
    virtual bool duckingEnabled() const = 0;
    virtual void setDuckingEnabled(bool enabled) = 0;
    virtual double duckingFactor() const = 0;
    virtual void setDuckingFactor(double factor) = 0;
    virtual double duckingAttackTime() const = 0;
    virtual void setDuckingAttackTime(double seconds) = 0;
    virtual double duckingReleaseTime() const = 0;
    virtual void setDuckingReleaseTime(double seconds) = 0;
    // The media duration in seconds, 0 while unknown.
    virtual double duration() const = 0;
    // The stored in point, 0 when negative.
    virtual double inPoint() const = 0;
    virtual void setInPoint(double seconds) = 0;
    // The stored out point when above 0, else the duration; then kept within 0..duration.
    virtual double outPoint() const = 0;
    virtual void setOutPoint(double seconds) = 0;
    virtual bool fadeinAutomatic() const = 0;
    virtual void setFadeinAutomatic(bool automatic) = 0;
    virtual double fadeinOffset() const = 0;
    virtual void setFadeinOffset(double seconds) = 0;
    virtual double fadeinDuration() const = 0;
    virtual void setFadeinDuration(double seconds) = 0;
    virtual bool fadeoutAutomatic() const = 0;
    virtual void setFadeoutAutomatic(bool automatic) = 0;
    virtual double fadeoutOffset() const = 0;
    virtual void setFadeoutOffset(double seconds) = 0;
    virtual double fadeoutDuration() const = 0;
    virtual void setFadeoutDuration(double seconds) = 0;
    virtual std::shared_ptr<PVVolumeEnvelope> volumeEnvelope() const = 0;
    virtual void setVolumeEnvelope(const std::shared_ptr<PVVolumeEnvelope>& envelope) = 0;
    virtual PVAudioMarkers markers() const = 0;
    virtual void setMarkers(PVAudioMarkers markers) = 0;

    // ---- Markers (the to-many key "markers") ----

    virtual unsigned long countOfMarkers() const = 0;
    // Null past the end.
    virtual std::shared_ptr<PVAudioMarker> objectInMarkersAtIndex(unsigned long index) const = 0;
    // Appends when the index is at or past the end.
    virtual void insertObjectInMarkersAtIndex(const std::shared_ptr<PVAudioMarker>& marker, unsigned long index) = 0;
    virtual void removeObjectFromMarkersAtIndex(unsigned long index) = 0;
    // The mean distance in seconds between neighbouring markers (NaN when no pair counts).
    virtual double averageAudioMarkerDelta() const = 0;
    virtual double deltaForAudioMarkerAtIndex(unsigned long index) const = 0;
    virtual double predictedAudioMarkerPhase() const = 0;

    // ---- Fades and envelope ----

    virtual double constrainFadeinOffset(double seconds) const = 0;
    virtual double constrainFadeinDuration(double seconds) const = 0;
    virtual double constrainFadeoutOffset(double seconds) const = 0;
    virtual double constrainFadeoutDuration(double seconds) const = 0;
    virtual void copyFadeinValues() = 0;
    virtual void copyFadeoutValues() = 0;
    virtual void normalizeVolumeEnvelope() = 0;

    // ---- Storage: the whole value, no undo, lock test or announcement ----

    virtual double atomic_volume() const = 0;
    virtual void setAtomic_volume(double volume) = 0;
    virtual bool atomic_loops() const = 0;
    virtual void setAtomic_loops(bool loops) = 0;
    virtual bool atomic_lockedTiming() const = 0;
    virtual void setAtomic_lockedTiming(bool lockedTiming) = 0;
    virtual bool atomic_ignoreTimingWarnings() const = 0;
    virtual void setAtomic_ignoreTimingWarnings(bool ignore) = 0;
    virtual bool atomic_duckingEnabled() const = 0;
    virtual void setAtomic_duckingEnabled(bool enabled) = 0;
    virtual double atomic_duckingFactor() const = 0;
    virtual void setAtomic_duckingFactor(double factor) = 0;
    virtual double atomic_duckingAttackTime() const = 0;
    virtual void setAtomic_duckingAttackTime(double seconds) = 0;
    virtual double atomic_duckingReleaseTime() const = 0;
    virtual void setAtomic_duckingReleaseTime(double seconds) = 0;
    virtual double atomic_duration() const = 0;
    virtual void setAtomic_duration(double seconds) = 0;
    virtual double atomic_inPoint() const = 0;
    virtual void setAtomic_inPoint(double seconds) = 0;
    virtual double atomic_outPoint() const = 0;
    virtual void setAtomic_outPoint(double seconds) = 0;
    virtual bool atomic_fadeinAutomatic() const = 0;
    virtual void setAtomic_fadeinAutomatic(bool automatic) = 0;
    virtual double atomic_fadeinOffset() const = 0;
    virtual void setAtomic_fadeinOffset(double seconds) = 0;
    virtual double atomic_fadeinDuration() const = 0;
    virtual void setAtomic_fadeinDuration(double seconds) = 0;
    virtual bool atomic_fadeoutAutomatic() const = 0;
    virtual void setAtomic_fadeoutAutomatic(bool automatic) = 0;
    virtual double atomic_fadeoutOffset() const = 0;
    virtual void setAtomic_fadeoutOffset(double seconds) = 0;
    virtual double atomic_fadeoutDuration() const = 0;
    virtual void setAtomic_fadeoutDuration(double seconds) = 0;
    virtual std::shared_ptr<PVVolumeEnvelope> atomic_volumeEnvelope() const = 0;
    virtual void setAtomic_volumeEnvelope(std::shared_ptr<PVVolumeEnvelope> envelope) = 0;
    virtual PVAudioMarkers atomic_markers() const = 0;
    virtual void setAtomic_markers(PVAudioMarkers markers) = 0;
};
