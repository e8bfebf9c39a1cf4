/*
 * Derives fade volumes from the current fraction and direction, loaded afresh at each call. Audio
 * follows the fraction linearly; movies follow a ramp between two points, x being the fraction and
 * y the level, and then a gamma curve.
 */
#include <PVCore/render/PVEngineAudioTransition.h>

#include <PVCore/engine/VQAudioPlayer.h>

#include <cmath>

namespace {

// NaN goes to the floor.
double clampUnit(double value) {
    return value > 0 ? (value < 1 ? value : 1.0) : 0.0;
}

}  // namespace

PVEngineAudioTransition::PVEngineAudioTransition(platform::Point start, platform::Point finish)
    : start_(start), finish_(finish) {}

std::shared_ptr<PVEngineAudioTransition> PVEngineAudioTransition::flatTransition() {
    // Both levels are 1, so the movie volume stays 1 at every fraction.
    return platform::make<PVEngineAudioTransition>(platform::Point{0, 1}, platform::Point{1, 1});
}

double PVEngineAudioTransition::audioFadeVolume() const {
    double fraction = fraction_.load();
    return clampUnit(reversed_.load() ? 1.0 - fraction : fraction);
}

double PVEngineAudioTransition::movieFadeVolume() const {
    platform::Point start = start_.load(), finish = finish_.load();
    double fraction = fraction_.load();
    // From (0.5, 1) to (1, 0), fraction 0.75 gives t = 0.5 and level 0.5. A span of zero or less
    // becomes a step at finish.x, avoiding the division. Reversed playback ignores the x values.
    double span = finish.x - start.x;
    double t;
    if (reversed_.load())
        t = clampUnit(1.0 - fraction);
    else if (span > 0)
        t = clampUnit((fraction - start.x) / span);
    else
        t = fraction >= finish.x ? 1.0 : 0.0;
    double v = (1.0 - t) * start.y + t * finish.y;
    return v > 0 ? std::pow(v, kVQAudioDefaultVolumeGamma) : 0.0;
}
