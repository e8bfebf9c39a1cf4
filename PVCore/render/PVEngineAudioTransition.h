#pragma once
// PVEngineAudioTransition: the volume ramp a sound follows across a slide transition. Engine audio
// items keep one for the transition into their first slide and one for the transition after their
// last; the engine sets `fraction` every frame and asks `audioFadeVolume` (a straight ramp of the
// fraction) or, for movie sound, `movieFadeVolume` (the ramp between the two points on the audio
// player's gamma curve).
//
// Threads: made on the engine's thread; the points are read and written whole under a small lock,
// the fraction and the direction are atomic, so the frame thread and the main thread may share one.
#include <Platform/foundation/Geometry.h>
#include <Platform/foundation/Object.h>
#include <Platform/foundation/Synchronized.h>

#include <atomic>

class PVEngineAudioTransition : public platform::Object {
public:
    // x a transition fraction, y a volume 0..1. The flat ramp is (0, 1)-(1, 1).
    PVEngineAudioTransition(platform::Point start, platform::Point finish);
    static std::shared_ptr<PVEngineAudioTransition> flatTransition();

    // The fraction (1 - fraction when reversed) clamped to 0..1; the points are not used.
    double audioFadeVolume() const;
    // The volume between the points at the fraction (a step at finish.x for a ramp of no span),
    // raised to the audio player's volume gamma.
    double movieFadeVolume() const;

    platform::Point start() const { return start_.load(); }
    void setStart(platform::Point start) { start_.store(start); }
    platform::Point finish() const { return finish_.load(); }
    void setFinish(platform::Point finish) { finish_.store(finish); }
    // May lie outside 0..1.
    double fraction() const { return fraction_.load(); }
    void setFraction(double fraction) { fraction_.store(fraction); }
    bool reversed() const { return reversed_.load(); }
    void setReversed(bool reversed) { reversed_.store(reversed); }

private:
    platform::Synchronized<platform::Point> start_;
    platform::Synchronized<platform::Point> finish_;
    std::atomic<double> fraction_{0};
    std::atomic<bool> reversed_{false};
};
