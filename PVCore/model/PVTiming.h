#pragma once
// PVTiming: the timing arithmetic that the items and the playback engine share. It answers the time
// range in which a visual item is on the stage, the trapezoid speed curve of a motion and its
// normalised area (the motion's progress), the interpolation of a position-zoom-rotation record
// with an eased zoom, and the texts of durations and exposure times.
//
// Only static, pure functions: they hold no state and may be called on any thread.
#include <Platform/foundation/Geometry.h>

#include <array>
#include <string>

class PVEnvelope;

// A picture's placement as the interpolation takes and returns it.
struct PVImageTransformValues {
    platform::Point position;
    float zoom = 1;
    float rotation = 0;
};

class PVTiming {
public:
    PVTiming() = delete;

    // Visible range of an item: start = start + incoming duration x incoming fraction,
    // end = start + slide duration + outgoing duration x outgoing fraction, duration = end - start.
    // Each result pointer may be null and is then skipped.
    static void calcLifeTime(double start, double slideDuration, double incomingTransitionDuration,
                             double incomingTransitionFraction, double outgoingTransitionDuration,
                             double outgoingTransitionFraction, double* lifeTimeStart = nullptr,
                             double* lifeTimeDuration = nullptr, double* lifeTimeEnd = nullptr);

    // Speed at t of the trapezoid rising from 0 at a to 1 at b, level until c, falling to 0 at d.
    static double calcSpeed(double a, double b, double c, double d, double t);

    // calcSpeed of the trapezoid (a, b, c, d) given as one array.
    static double calcOpacity(const std::array<double, 4>& trapezoid, double t);

    // Area under the trapezoid from a to t divided by its whole area: 0 up to a, 1 from d on.
    // A trapezoid without positive finite area gives t clamped to 0..1; a NaN t gives 0.
    static double calcPosition(double a, double b, double c, double d, double t);

    // The progress at t along an animation envelope: its integralUpTo(t) / integralUpTo(1); t is
    // not clamped. An envelope without finite, non-zero area up to 1 gives t clamped to 0..1; a NaN
    // t gives 0.
    static double calcPositionWithEnvelope(const PVEnvelope& envelope, double t);

    // The record at currentTime of a motion from startTransform (at startTime) to finishTransform
    // (at finishTime) along the trapezoid `envelope`; a zoom-in eases as 2^p - 1, a zoom-out as
    // log2(p + 1). Before startTime (or with a NaN time) the start record, from finishTime on the
    // finish record.
    static PVImageTransformValues calcImageTransformWithStartTransform(
        const PVImageTransformValues& startTransform, const PVImageTransformValues& finishTransform,
        double startTime, double finishTime, double currentTime, const std::array<double, 4>& envelope);

    // "H:MM:SS" of whole seconds (hours not limited to 24); negative times get a leading "-".
    static std::string timeString(double seconds);

    // timeString followed, for precision >= 1, by "." and that many truncated fraction digits
    // (at most kMaxTimeStringPrecision).
    static std::string timeString(double seconds, int precision);

    // "1h 2min 5s": the non-zero parts only; empty for less than one second.
    static std::string verboseTimeString(double seconds);

    // A photographic exposure time: "0s", "2s" (whole seconds, half to even) or "1/125s".
    static std::string exposureTimeString(double seconds);

    static constexpr int kMaxTimeStringPrecision = 18;
};
