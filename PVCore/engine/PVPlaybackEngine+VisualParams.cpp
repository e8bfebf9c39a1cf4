// PVPlaybackEngine(VisualParams): once a frame, the values the renderer draws every visual item
// with: its transform along its move, its opacity along its life, its mask's transform, and the
// progress of the current transition. The values go into the items in place (one record each), so
// a frame makes no model objects.
#include <PVCore/engine/PVPlaybackEngine.h>

#include <PVCore/document/PVDocument.h>
#include <PVCore/engine/PVEngineVisualItem.h>
#include <PVCore/items/PVSlide.h>
#include <PVCore/items/PVVisualItem.h>
#include <PVCore/model/PVEnvelope.h>
#include <PVCore/model/PVSimpleMask.h>
#include <PVCore/model/PVSimpleTransform.h>
#include <PVCore/model/PVTiming.h>
#include <PVCore/model/PVTransform.h>
#include <PVCore/render/PVEngineVisualTransition.h>
#include <PVCore/render/PVTexture.h>

#include <algorithm>
#include <cmath>

namespace {

// Zoom ratios up to this are moved along linearly: the zoom hardly changes.
constexpr double kLinearPanZoomRatio = 1.02;
// A zoom read from a document that is zero, negative or not a number is drawn at this floor (or 1
// when not finite), so that no ratio or logarithm of it is taken.
constexpr double kSmallestZoom = 0.001;

double usableZoom(double zoom) {
    if (!std::isfinite(zoom)) return 1.0;
    return std::max(zoom, kSmallestZoom);
}

PVTransformValues valuesOf(const PVSimpleTransform* transform) {
    if (!transform) return {};
    platform::Point position = transform->position();
    double zoom = transform->zoom();
    return {position.x, position.y, zoom, zoom, transform->rotation()};
}

}  // namespace

PVTransformValues PVPlaybackEngine::transformWithStartTransform(const PVSimpleTransform* start,
                                                                const PVSimpleTransform* finish, bool animated,
                                                                const PVEnvelope* motionEnvelope, double startTime,
                                                                double finishTime, double currentTime) {
    PVTransformValues a = valuesOf(start), b = valuesOf(finish);
    if (!animated || !(currentTime >= startTime)) return a;
    if (currentTime >= finishTime) return b;
    double u = (currentTime - startTime) / (finishTime - startTime);
    double p = motionEnvelope ? PVTiming::calcPositionWithEnvelope(*motionEnvelope, u) : std::clamp(u, 0.0, 1.0);
    double zA = usableZoom(a.zoomx), zB = usableZoom(b.zoomx);
    double z = zA * std::exp2(p * std::log2(zB / zA));
    double q = std::max(zA / zB, zB / zA);
    // A zoom that changes much pans in step with its actual (geometric) change.
    double w = q > kLinearPanZoomRatio ? std::fabs(z - zA) / std::fabs(zB - zA) : p;
    return {a.x * (1 - w) + b.x * w, a.y * (1 - w) + b.y * w, z, z, a.rotation * (1 - p) + b.rotation * p};
}

double PVPlaybackEngine::opacityForFraction(double fraction, const PVEnvelope* envelope) {
    PVEnvelope::Points snapshot = envelope ? envelope->points() : nullptr;
    if (!snapshot || snapshot->values.empty()) return 0.0;
    const std::vector<platform::Point>& points = snapshot->values;
    size_t n = points.size();
    // The ends read a trapezoid's steps; an envelope of fewer than 4 points has its first and last
    // point there.
    if (fraction <= 0) {
        if (n >= 4 && points[0].x == 0 && points[1].x == points[0].x) return points[1].y;
        return points[0].y;
    }
    if (fraction >= 1) {
        if (n >= 4 && points[2].x == points[3].x && points[3].x == 1) return points[2].y;
        return points[n >= 4 ? 3 : n - 1].y;
    }
    platform::Point previous{0, 0};
    for (const platform::Point& point : points) {
        if (point.x > fraction) {
            double y = previous.y + (point.y - previous.y) / (point.x - previous.x) * (fraction - previous.x);
            return std::clamp(y, 0.0, 1.0);
        }
        previous = point;
    }
    return points.back().y;
}

double PVPlaybackEngine::maximumScaleForVisualItem(const std::shared_ptr<PVVisualItem>& item) const {
    if (!item) return 0.0;
    double largest = 0.0;
    for (const auto& transform : item->transforms())
        if (transform && transform->zoom() > largest) largest = transform->zoom();
    return std::min(largest * stageScaleFactor(), 1.0);
}

void PVPlaybackEngine::getVisibleTimeRange(const PVEngineVisualTransition* incoming, const PVEngineVisualItem* item,
                                           const PVEngineVisualTransition* outgoing, double* startTime,
                                           double* endTime) {
    PVTiming::calcLifeTime(item ? item->startTime() : 0.0, item ? item->duration() : 0.0,
                           incoming ? incoming->duration() : 0.0, incoming ? incoming->startFraction() : 0.0,
                           outgoing ? outgoing->duration() : 0.0, outgoing ? outgoing->finishFraction() : 0.0,
                           startTime, nullptr, endTime);
}

void PVPlaybackEngine::setVisualParamsOfItems(const VisualItems& items, const std::shared_ptr<PVSlide>& slide,
                                              const PVEngineVisualTransition* incoming,
                                              const PVEngineVisualTransition* outgoing, double time) {
    bool animated = slide && slide->isAnimated();
    for (const std::shared_ptr<PVEngineVisualItem>& item : items) {
        double start = 0, end = 0;
        getVisibleTimeRange(incoming, item.get(), outgoing, &start, &end);
        double fraction = end > start ? (time - start) / (end - start) : 1.0;
        std::shared_ptr<PVEnvelope> motion = item->motionEnvelope();
        item->setCurrentTransform(transformWithStartTransform(item->startTransform().get(),
                                                              item->finishTransform().get(), animated, motion.get(),
                                                              start, end, time));
        item->setCurrentOpacity(opacityForFraction(fraction, item->opacityEnvelope().get()));
        std::shared_ptr<PVSimpleMask> mask = item->mask();
        PVEngineVisualItem::FrameReference<PVTexture> texture = item->textureForFrame();
        if (!mask || !texture) continue;
        texture->setMask(mask);
        std::shared_ptr<PVTransform> first = mask->firstTransform(), last = mask->lastTransform();
        PVTransformValues values =
            transformWithStartTransform(first.get(), last.get(), animated, motion.get(), start, end, time);
        // One transform per item, set in place: the texture holds it from frame to frame.
        std::shared_ptr<PVSimpleTransform> maskTransform = item->currentMaskTransform();
        maskTransform->setPosition({values.x, values.y});
        maskTransform->setZoom(values.zoomx);
        maskTransform->setRotation(values.rotation);
        if (texture->maskTransform() != maskTransform) texture->setMaskTransform(maskTransform);
    }
}

void PVPlaybackEngine::setVisualParamsForTime(double time) {
    std::lock_guard lock(engineLock_);
    setVisualParamsOfItems(outgoingVisualItems_, slideAtIndex(outgoingIndex_), previousVisualTransition_.get(),
                           currentVisualTransition_.get(), time - outgoingPauseTime_);
    setVisualParamsOfItems(incomingVisualItems_, slideAtIndex(incomingIndex_), currentVisualTransition_.get(),
                           upcomingVisualTransition_.get(), time - incomingPauseTime_);
    if (!currentVisualTransition_) return;
    double duration = currentVisualTransition_->duration();
    // Not clamped: past 1 the transition is over and the incoming items are drawn alone. A
    // transition without a usable duration is over at once.
    if (!(std::isfinite(duration) && duration > 0)) {
        currentVisualTransition_->setFraction(1.0);
        return;
    }
    currentVisualTransition_->setFraction((time - incomingPauseTime_ - lastCheckPointTime_) / duration);
}
