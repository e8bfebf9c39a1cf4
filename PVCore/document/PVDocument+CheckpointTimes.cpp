// PVDocument: the checkpoint times, the moment each slide comes in (and the end of the show), from
// the slides' durations and continue types and the markers of the audio items playing across them.
#include <PVCore/document/PVDocument.h>

#include <PVCore/document/PVCheckpointCacheEntry.h>
#include <PVCore/items/PVAudioItem.h>
#include <PVCore/items/PVAudioMarker.h>
#include <PVCore/items/PVSlide.h>

#include <Platform/foundation/CoalescedCalls.h>

#include <VQFoundation/VQLog.h>

#include <cmath>
#include <unordered_map>
#include <utility>
#include <vector>

using platform::Value;

namespace {

constexpr const char* kUpdateSelector = "updateCheckpointTimesCache";
constexpr double kUpdateDelay = 0.5;
constexpr int kMaximumRepeats = 1000;  // of a looping item's markers

// A time read from the model as it counts on the time line: one that is negative or not a number
// counts 0 (the stored value stays).
double usable(double seconds) {
    return std::isfinite(seconds) && seconds > 0 ? seconds : 0.0;
}

// An audio item as the builder sees it: its place on the time line, read once.
struct ActiveItem {
    std::shared_ptr<PVAudioItem> item;
    unsigned long lastSlide;
    double start;
    double stop = -1.0;  // set when its last slide has passed
};

// The show time of the item's first active marker inside (in, out] after `time`, searched over the
// repeats of a looping item; -1 when there is none, or when the first one after `time` lies past
// the item's stop.
double markerAfterTime(double time, const ActiveItem& active) {
    const auto markers = active.item->markers();
    if (!markers) return -1.0;
    const double in = active.item->inPoint(), out = active.item->outPoint();
    const double span = out - in;
    const int repeats = active.item->loops() ? kMaximumRepeats : 1;
    for (int repeat = 0; repeat < repeats; ++repeat) {
        for (const auto& marker : *markers) {
            const double at = marker->time();
            if (!marker->active() || !std::isfinite(at) || !(in < at && at <= out)) continue;
            const double showTime = at + active.start - in + repeat * span;
            if (active.stop > 0 && showTime > active.stop) return -1.0;
            if (showTime > time) return showTime;
        }
    }
    return -1.0;
}

// When the slide that starts at `time` ends, and whether it waited for a marker it did not find.
std::pair<double, bool> nextCheckpoint(double time, PVContinueType type, double duration,
                                       const std::vector<ActiveItem>& active) {
    if (type != PVContinueTypeAtAudiomarker) return {time + duration, false};
    if (active.empty()) return {time + duration, true};
    double nearest = -1.0;
    for (const auto& item : active) {
        const double at = markerAfterTime(time, item);
        if (at >= 0 && (nearest < 0 || at < nearest)) nearest = at;
    }
    if (nearest > 0) return {nearest, false};
    return {time + duration, true};
}

platform::Array buildCheckpointTimes(const PVDocument::Slides& slides) {
    platform::Array entries;
    entries.reserve(slides.size() + 1);
    entries.push_back(PVCheckpointCacheDictionary(0, false, 0.0));
    std::vector<ActiveItem> active;
    double time = 0.0;
    for (size_t index = 0; index < slides.size(); ++index) {
        const auto slide = std::dynamic_pointer_cast<PVSlide>(slides[index]);
        if (!slide) {
            entries.push_back(PVCheckpointCacheDictionary(0, false, time));
            continue;
        }
        for (const auto& element : slide->audioItems()) {
            if (auto item = std::dynamic_pointer_cast<PVAudioItem>(element)) {
                const unsigned long last = item->lastSlideIndex();
                const double start = time + usable(item->effectiveFadeinOffset());
                active.push_back({std::move(item), last, start});
            }
        }
        // Items whose last slide has passed still count until their fade-out ends.
        for (auto& item : active) {
            if (item.lastSlide < index && item.stop < 0)
                item.stop = time + usable(item.item->effectiveFadeoutOffset()) +
                            usable(item.item->effectiveFadeoutDuration());
        }
        const PVContinueType type = slide->continueType();
        const auto [next, missing] = nextCheckpoint(time, type, usable(slide->duration()), active);
        time = next;
        entries.push_back(PVCheckpointCacheDictionary(type, missing, time));
        std::erase_if(active, [index](const ActiveItem& item) { return item.lastSlide < index; });
    }
    return entries;
}

}  // namespace

void PVDocument::setNeedsCheckpointTimesUpdate() {
    ++checkpointRequests_;
    // A pending rebuild is asked again, so it comes 0.5 s after the last change.
    platform::cancelDelayedSelector(*this, kUpdateSelector);
    platform::performCoalescedSelector(
        shared_from_this(), kUpdateSelector,
        [](platform::Object& document) { static_cast<PVDocument&>(document).updateCheckpointTimesCache(); },
        kUpdateDelay);
}

void PVDocument::updateCheckpointTimesCache() {
    if (checkpointPerforms_.load() == checkpointRequests_.load() && checkpointTimesCache()) return;
    VQTrace(kVQLogDomainModel, 3, "%s", __PRETTY_FUNCTION__);
    platform::cancelDelayedSelector(*this, kUpdateSelector);
    checkpointPerforms_.store(checkpointRequests_.load());
    setCheckpointTimesCache(std::make_shared<const platform::Array>(buildCheckpointTimes(slides())));
}

double PVDocument::checkpointTimeAtIndex(unsigned long index) {
    if (checkpointPerforms_.load() == 0 || !checkpointTimesCache()) updateCheckpointTimesCache();
    const auto times = checkpointTimesCache();
    return index < times->size() ? PVTimeFromCheckpointCacheDictionary((*times)[index]) : 0.0;
}

bool PVDocument::isDefinedCheckpointTimeAtIndex(unsigned long index) {
    if (checkpointPerforms_.load() == 0 || !checkpointTimesCache()) updateCheckpointTimesCache();
    const auto times = checkpointTimesCache();
    return index >= times->size() || !PVMissingMarkerFromCheckpointCacheDictionary((*times)[index]);
}

bool PVDocument::hasAudioMarkerAfterTime(double time, const PVSlide& slide) {
    const auto playing = audioItemsPlayingAtIndex(slide.index());
    if (!playing) return false;
    for (const auto& element : *playing) {
        const auto item = std::dynamic_pointer_cast<PVAudioItem>(element);
        const auto markers = item ? item->markers() : nullptr;
        if (!markers || markers->empty()) continue;
        const double base = checkpointTimeAtIndex(item->firstSlideIndex()) + usable(item->effectiveFadeinOffset());
        const double in = item->inPoint();
        const double span = item->outPoint() - in;
        // Every marker counts here, active or not, wherever it lies in the file.
        const int repeats = item->loops() ? kMaximumRepeats : 1;
        for (int repeat = 0; repeat < repeats; ++repeat) {
            for (const auto& marker : *markers) {
                const double at = marker->time();
                if (std::isfinite(at) && at + base - in + repeat * span > time) return true;
            }
        }
    }
    return false;
}
