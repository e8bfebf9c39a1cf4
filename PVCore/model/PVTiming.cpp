/*
 * Computes how far a timed motion has come and writes times as text, from the arguments alone.
 * calcImageTransformWithStartTransform() turns the current time into a share of the interval, has
 * calcPosition() convert it into the area covered under the trapezoid, eases that for zooms and
 * mixes the two records with it. calcSpeed() and calcOpacity() give the height of such a trapezoid
 * instead of its area. The duration texts share clockParts(), which deals with sign, NaN and
 * overflow before the formatting. Several tests are written negated so that NaN takes the fallback
 * branch.
 */
#include <PVCore/model/PVTiming.h>

#include <PVCore/model/PVEnvelope.h>

#include <climits>
#include <cmath>
#include <cstdio>
#include <utility>

namespace {

// t limited to 0..1; NaN gives 0.
double clampUnit(double t) {
    return t > 0 ? (t < 1 ? t : 1) : 0;
}

// A time split into whole hours, minutes and seconds of its magnitude, plus the fraction below
// one second. Non-finite and out-of-range magnitudes are clamped before the integer conversion.
struct ClockParts {
    // Kept apart from the numbers, because the parts below describe the magnitude and -0.5 would
    // otherwise lose its sign.
    bool negative = false;
    int hours = 0;
    int minutes = 0;
    int seconds = 0;
    double fraction = 0;
};

ClockParts clockParts(double x) {
    ClockParts parts;
    if (std::isnan(x)) {
        // NaN reads as zero time without a sign.
        return parts;
    }
    parts.negative = x < 0;
    const double magnitude = std::fabs(x);
    // Converting a double beyond the int range is undefined, so larger magnitudes and infinity
    // stop at INT_MAX, which splits into 596523 h 14 min 7 s.
    const int whole = magnitude < INT_MAX ? static_cast<int>(magnitude) : INT_MAX;
    // For example 3725 s: 3725 / 3600 = 1 hour, 62 % 60 = 2 minutes, 3725 % 60 = 5 seconds.
    parts.hours = whole / 3600;
    parts.minutes = (whole / 60) % 60;
    parts.seconds = whole % 60;
    // Infinity minus its own floor would be NaN, hence the zero.
    parts.fraction = std::isfinite(magnitude) ? magnitude - std::floor(magnitude) : 0;
    return parts;
}

// Height of the trapezoid at t. With (0, 0.25, 0.75, 1) the answer is 0.5 at t = 0.125 and again
// at t = 0.875. The order of the tests gives a shared bound to the earlier section, which matters
// when a ramp has no width.
double trapezoidSpeed(double a, double b, double c, double d, double t) {
    if (t < a) {
        // A curve whose rise is over by time 0 counts as at full height before it too; with the
        // test for t > d below, (0, 0, 1, 1) gives 1 at every time.
        return a <= 0 && b <= 0 ? 1 : 0;
    }
    if (a <= t && t <= b) {
        // A ramp without width would divide 0 by 0; its single point belongs to the plateau.
        return a == b ? 1 : (t - a) / (b - a);
    }
    if (b < t && t <= c) {
        return 1;
    }
    if (c < t && t <= d) {
        return c == d ? 1 : 1 - (t - c) / (d - c);
    }
    if (t > d) {
        return c >= 1 && d >= 1 ? 1 : 0;
    }
    return 0;  // a NaN bound or time
}

// The photographic denominator of a power of two from 1 to 8192.
int photographicDenominator(int powerOfTwo) {
    // Powers from 1 to 8 are missing because they are already the customary figures; they fall
    // through the search unchanged.
    static constexpr std::pair<int, int> kRounded[] = {
        {16, 15},    {32, 30},     {64, 60},     {128, 125},   {256, 250},
        {512, 500},  {1024, 1000}, {2048, 2000}, {4096, 4000}, {8192, 8000},
    };
    for (const auto& [exact, rounded] : kRounded) {
        if (exact == powerOfTwo) {
            return rounded;
        }
    }
    return powerOfTwo;
}

}  // namespace

void PVTiming::calcLifeTime(double start, double slideDuration, double incomingTransitionDuration,
                            double incomingTransitionFraction, double outgoingTransitionDuration,
                            double outgoingTransitionFraction, double* lifeTimeStart,
                            double* lifeTimeDuration, double* lifeTimeEnd) {
    // With start 10, slide 5, incoming 2 x 0.5 and outgoing 1 x 0.5, the range runs from 11 to
    // 15.5 and lasts 4.5.
    const double lifeStart = start + incomingTransitionDuration * incomingTransitionFraction;
    const double lifeEnd = start + slideDuration + outgoingTransitionDuration * outgoingTransitionFraction;
    if (lifeTimeStart) {
        *lifeTimeStart = lifeStart;
    }
    if (lifeTimeDuration) {
        *lifeTimeDuration = lifeEnd - lifeStart;
    }
    if (lifeTimeEnd) {
        *lifeTimeEnd = lifeEnd;
    }
}

double PVTiming::calcSpeed(double a, double b, double c, double d, double t) {
    const double speed = trapezoidSpeed(a, b, c, d, t);
    return std::isnan(speed) ? 0 : speed;  // infinite bounds can give inf/inf
}

double PVTiming::calcOpacity(const std::array<double, 4>& trapezoid, double t) {
    return calcSpeed(trapezoid[0], trapezoid[1], trapezoid[2], trapezoid[3], t);
}

// Integrates the trapezoid in closed form, section by section. For (0, 0.2, 0.8, 1) the whole area
// is 0.1 + 0.6 + 0.1 = 0.8; at t = 0.5 the area so far is 0.1 + 0.3 = 0.4, so the progress is 0.5.
double PVTiming::calcPosition(double a, double b, double c, double d, double t) {
    if (std::isnan(t)) {
        return 0;
    }
    // No width at all: the progress jumps from 0 to 1 at that point.
    if (a == d) {
        return t < a ? 0 : 1;
    }
    const double rise = b - a;
    const double plateau = c - b;
    const double fall = d - c;
    const double whole = 0.5 * rise + plateau + 0.5 * fall;
    if (!(whole > 0) || !std::isfinite(whole)) {
        // Unordered or non-finite bounds: no area to divide by, so progress follows the time.
        return clampUnit(t);
    }
    double area;
    if (t <= a) {
        area = 0;
    } else if (t <= b) {
        // Reached only with a < t <= b, so the divisor is positive.
        area = 0.5 * (t - a) * (t - a) / rise;
    } else if (t <= c) {
        area = 0.5 * rise + (t - b);
    } else if (t <= d) {
        // The part of the falling triangle already passed is the whole triangle less the one still
        // ahead. In the example above, t = 0.9 gives 0.7 + (0.04 - 0.01) * 0.5 / 0.2 = 0.775, a
        // progress of 0.96875.
        area = 0.5 * rise + plateau + (fall * fall - (d - t) * (d - t)) * 0.5 / fall;
    } else {
        area = whole;
    }
    return area / whole;
}

double PVTiming::calcPositionWithEnvelope(const PVEnvelope& envelope, double t) {
    if (std::isnan(t)) {
        return 0;
    }
    const auto points = envelope.points();  // one state of the list for both areas
    const double whole = PVEnvelope::integralUpTo(*points, 1);
    // A negative area is accepted as divisor here, unlike in calcPosition().
    if (whole == 0 || !std::isfinite(whole)) {
        // No area to divide by: progress follows the time.
        return clampUnit(t);
    }
    return PVEnvelope::integralUpTo(*points, t) / whole;
}

PVImageTransformValues PVTiming::calcImageTransformWithStartTransform(
    const PVImageTransformValues& startTransform, const PVImageTransformValues& finishTransform,
    double startTime, double finishTime, double currentTime, const std::array<double, 4>& envelope) {
    if (!(startTime <= currentTime)) {
        return startTransform;
    }
    if (currentTime >= finishTime) {
        return finishTransform;
    }
    // Both early returns have passed, so with ordinary times the divisor is positive and u lies in
    // 0..1.
    const double u = (currentTime - startTime) / (finishTime - startTime);
    // Bounds out of order can push the quotient beyond 1, so it is limited before the easing and
    // the mixing.
    double p = clampUnit(calcPosition(envelope[0], envelope[1], envelope[2], envelope[3], u));
    const double startZoom = startTransform.zoom;
    const double finishZoom = finishTransform.zoom;
    // Zoom changes of up to one percent stay linear. Both curves keep 0 and 1 in place; at p = 0.5
    // zooming in gives 0.414 and zooming out 0.585. From zoom 1 to 2 the first makes the zoom 2^p,
    // a constant rate of growth.
    if (finishZoom > 1.01 * startZoom) {
        p = std::exp2(p) - 1;  // zooming in: start slowly, end fast
    } else if (startZoom > 1.01 * finishZoom) {
        p = std::log2(p + 1);  // zooming out: start fast, end slowly
    }
    // Position and rotation use the eased p as well, so they stay in step with the zoom.
    const auto mix = [p](double from, double to) { return (1 - p) * from + p * to; };
    PVImageTransformValues values;
    values.position = {mix(startTransform.position.x, finishTransform.position.x),
                       mix(startTransform.position.y, finishTransform.position.y)};
    values.zoom = static_cast<float>(mix(startZoom, finishZoom));
    values.rotation = static_cast<float>(mix(startTransform.rotation, finishTransform.rotation));
    return values;
}

std::string PVTiming::timeString(double seconds) {
    return timeString(seconds, 0);
}

std::string PVTiming::timeString(double seconds, int precision) {
    const ClockParts parts = clockParts(seconds);
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%s%d:%02d:%02d", parts.negative ? "-" : "", parts.hours,
                  parts.minutes, parts.seconds);
    std::string text = buffer;
    // At 18 digits the scaled fraction stays within about 10^18, which fits a long long; another
    // digit could overflow the conversion.
    const int digits = precision < kMaxTimeStringPrecision ? precision : kMaxTimeStringPrecision;
    if (digits >= 1) {
        // Each digit is the integer part of the fraction times a power of ten, truncated, so the
        // binary fraction shows through (2.3 gives 2.2).
        text += '.';
        double scaled = parts.fraction;
        for (int i = 0; i < digits; ++i) {
            // The fraction is scaled on and on without removing digits already written, so the
            // remainder by 10 picks the newest: 0.25 gives 2, then 25 % 10 = 5.
            scaled *= 10;
            text += static_cast<char>('0' + static_cast<long long>(scaled) % 10);
        }
    }
    return text;
}

std::string PVTiming::verboseTimeString(double seconds) {
    const ClockParts parts = clockParts(seconds);
    std::string text;
    const auto append = [&text](int value, const char* unit) {
        if (value == 0) {
            return;
        }
        // The text being empty marks the first part, so skipped zeros leave no stray space: 3605
        // gives "1h 5s".
        if (!text.empty()) {
            text += ' ';
        }
        text += std::to_string(value) + unit;
    };
    append(parts.hours, "h");
    append(parts.minutes, "min");
    append(parts.seconds, "s");
    // A time that leaves no parts, such as -0.5, gives an empty text and not a lone minus sign.
    return parts.negative && !text.empty() ? "-" + text : text;
}

std::string PVTiming::exposureTimeString(double seconds) {
    // Zero, negative values and NaN all end here.
    if (!(seconds > 0)) {
        return "0s";
    }
    if (seconds >= 1) {
        if (std::isinf(seconds)) {
            return "\u221Es";
        }
        // printf rounds the exact binary value half to even and prints no grouping separators.
        char buffer[320];  // the largest double has 309 digits
        std::snprintf(buffer, sizeof buffer, "%.0fs", seconds);
        return buffer;
    }
    int denominator = 1;
    // 3 / (4n) lies midway between 1/n and 1/(2n), so the loop stops at the nearest power of two.
    // For 0.008 it passes 64 (limit 0.0117) and stops at 128 (limit 0.0059), shown as 1/125s. The
    // bound of 4096 lets the last doubling reach 8192, so shorter times all read 1/8000s.
    while (seconds < 3.0 / (4.0 * denominator) && denominator <= 4096) {
        denominator *= 2;
    }
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "1/%ds", photographicDenominator(denominator));
    return buffer;
}
