#pragma once
// MediaTime and MediaTimeRange: exact times of movie frames as a value over a time scale, the way
// containers store them, so that frame boundaries compare without floating-point error.
//
// An invalid time (the default) compares above every valid one, so a range that ends at an
// invalid time runs on for ever. Rescaling rounds half away from zero. Plain values: any thread.
#include <compare>
#include <cstdint>

namespace platform::media {

struct MediaTime {
    int64_t value = 0;
    int32_t timescale = 0;  // 0: invalid

    static MediaTime invalid() { return {}; }
    // `seconds` in units of 1 / `timescale`, rounded half away from zero; invalid for a NaN or
    // infinite time or a time scale of 0 or less.
    static MediaTime fromSeconds(double seconds, int32_t timescale);

    bool isValid() const { return timescale > 0; }
    double seconds() const { return isValid() ? double(value) / timescale : 0.0; }
    // The same time in units of 1 / `timescale`, rounded half away from zero.
    MediaTime rescaled(int32_t timescale) const;

    friend std::strong_ordering operator<=>(const MediaTime& a, const MediaTime& b);
    friend bool operator==(const MediaTime& a, const MediaTime& b) { return (a <=> b) == 0; }
};

MediaTime operator+(const MediaTime& a, const MediaTime& b);

struct MediaTimeRange {
    MediaTime start;
    MediaTime duration;

    MediaTime end() const { return start + duration; }
    // start <= time < end.
    bool contains(const MediaTime& time) const { return start <= time && time < end(); }
};

}  // namespace platform::media
