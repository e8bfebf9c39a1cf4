/*
 * Keeps the life-cycle flags, start time and ducking ramp of an engine item. The will and did
 * methods only set state, so a subclass can put its work between them. A failure mark outlasts an
 * unload and is cleared by the next willLoad.
 */
#include <PVCore/engine/PVEngineGenericItem.h>

#include <VQFoundation/VQLog.h>

#include <algorithm>
#include <cmath>

namespace {

constexpr double kShortestDuckingRamp = 0.25;
constexpr double kDuckingGainExponent = 1.6;

}  // namespace

PVEngineGenericItem::PVEngineGenericItem(double duration) : duration_(duration) {}

void PVEngineGenericItem::willLoad() {
    loadFailed_.store(false);
    isLoading_.store(true);
    isUnloading_.store(false);
}

void PVEngineGenericItem::load() {
    willLoad();
    didLoad();
}

void PVEngineGenericItem::didLoad() {
    isLoading_.store(false);
    isUnloading_.store(false);
}

void PVEngineGenericItem::didFailToLoad(const std::string& reason) {
    VQLog("%s %s did not load (%s); it is passed over", __PRETTY_FUNCTION__, description().c_str(), reason.c_str());
    // Set before isLoading_ is cleared, so a thread that sees the load end can already see that it
    // failed.
    loadFailed_.store(true);
    isLoading_.store(false);
}

void PVEngineGenericItem::startAtTime(double time) {
    didStartAtTime(time);
}

void PVEngineGenericItem::didStartAtTime(double time) {
    startTime_.store(time);
}

void PVEngineGenericItem::stop() {
    didStop();
}

void PVEngineGenericItem::didStop() {
    startTime_.store(-1);
}

void PVEngineGenericItem::willUnload() {
    isLoading_.store(false);
    isUnloading_.store(true);
}

void PVEngineGenericItem::unload() {
    willUnload();
    didUnload();
}

void PVEngineGenericItem::didUnload() {
    isLoading_.store(false);
    isUnloading_.store(false);
}

// From level 0 at 10 s towards 0.8 at 10.1 s, the span is raised to 0.25 s. At 10.125 s progress
// is 0.5, the level 0.4 and the gain 0.6 ^ 1.6, about 0.44.
double PVEngineGenericItem::updateDuckingWithMaster(const PVEngineGenericItem* master, PVDuckingValue target,
                                                   double time) {
    double goal = master && master != this ? target.factor : 0.0;
    PVDuckingValue start = startDucking_.load();
    double span = std::max(kShortestDuckingRamp, target.time - start.time);
    double progress = (time - start.time) / span;
    // NaN goes to the floor.
    progress = progress > 0 ? std::min(progress, 1.0) : 0.0;
    double level = goal * progress + start.factor * (1.0 - progress);
    currentDucking_.store({time, level});
    double remaining = 1.0 - level;
    // A level of 1 or more gives silence; pow of a negative base would give NaN.
    return remaining > 0 ? std::pow(remaining, kDuckingGainExponent) : 0.0;
}
