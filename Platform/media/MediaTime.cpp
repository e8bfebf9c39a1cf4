/*
 * Converts, compares and adds times held as whole numbers of 1 / timescale units. Each operation
 * tests for invalid times first; the comparison gives them a place in the order, the others answer
 * with an invalid time.
 */
#include <Platform/media/MediaTime.h>

extern "C" {
#include <libavutil/mathematics.h>
}

#include <cmath>
#include <algorithm>

namespace platform::media {

MediaTime MediaTime::fromSeconds(double seconds, int32_t timescale) {
    if (!std::isfinite(seconds) || timescale <= 0) return invalid();
    const double scaled = std::round(seconds * timescale);  // std::round: half away from zero
    // Keeps the cast below inside int64_t, whose limit is about 9.22e18; a larger double would
    // make it undefined.
    if (std::fabs(scaled) >= 9.2e18) return invalid();
    return {int64_t(scaled), timescale};
}

MediaTime MediaTime::rescaled(int32_t timescale) const {
    if (!isValid() || timescale <= 0) return invalid();
    if (timescale == this->timescale) return *this;
    return {av_rescale_rnd(value, timescale, this->timescale, AV_ROUND_NEAR_INF), timescale};
}

std::strong_ordering operator<=>(const MediaTime& a, const MediaTime& b) {
    if (!a.isValid() || !b.isValid()) {
        if (a.isValid() == b.isValid()) return std::strong_ordering::equal;
        return a.isValid() ? std::strong_ordering::less : std::strong_ordering::greater;
    }
    const int order = av_compare_ts(a.value, {1, a.timescale}, b.value, {1, b.timescale});
    return order <=> 0;
}

MediaTime operator+(const MediaTime& a, const MediaTime& b) {
    if (!a.isValid() || !b.isValid()) return MediaTime::invalid();
    if (a.timescale == b.timescale) return {a.value + b.value, a.timescale};
    // The finer scale is used, yet the sum can still round: 1/25 + 1/30 becomes 1/30 + 1/30, since
    // 1.2 rounds to 1.
    const int32_t scale = std::max(a.timescale, b.timescale);
    return {a.rescaled(scale).value + b.rescaled(scale).value, scale};
}

}  // namespace platform::media
