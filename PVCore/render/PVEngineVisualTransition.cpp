#include <PVCore/render/PVEngineVisualTransition.h>

#include <PVCore/engine/PVEngineVisualItem.h>
#include <PVCore/render/PVStageView.h>
#include <PVCore/render/PVTexture.h>

namespace {

platform::Size stageSizeOf(const std::shared_ptr<PVStageView>& view) {
    return view ? view->stageSize() : platform::Size{};
}

}  // namespace

PVEngineVisualTransition::PVEngineVisualTransition(std::shared_ptr<PVTransitionItem> transitionItem,
                                                   std::shared_ptr<PVStageView> stageView)
    : stageView_(std::move(stageView)),
      stageSize_(stageSizeOf(stageView_)),
      stageLeft_(float(-stageSize_.width / 2)),
      stageRight_(float(stageSize_.width / 2)),
      stageBottom_(float(-stageSize_.height / 2)),
      stageTop_(float(stageSize_.height / 2)),
      transitionItem_(std::move(transitionItem)) {
    float red = 0, green = 0, blue = 0, alpha = 0;
    if (stageView_) stageView_->stageRed(&red, &green, &blue, &alpha);
    stageColor_ = {red, green, blue, alpha};
}

void PVEngineVisualTransition::drawVisualItem(const std::shared_ptr<PVEngineVisualItem>& item, long) {
    if (!item || !item->isLoaded() || item->isUnloading() || !item->isStarted() || item->isStopped()) return;
    std::shared_ptr<PVTexture> texture = item->texture();
    if (!texture) return;
    PVTransformValues transform = item->currentTransform().value_or(PVTransformValues{0, 0, 0, 0, 0});
    bool mirrored = item->isMirrored();
    if (mirrored) transform.zoomx = -transform.zoomx;
    double alpha = textureColor_[3] * item->currentOpacity();
    texture->drawWithBaseColor({textureColor_[0] * alpha, textureColor_[1] * alpha, textureColor_[2] * alpha, alpha},
                               transform, stageSize_, !mirrored, false);
}

long PVEngineVisualTransition::type() const {
    return transitionItem_ ? long(transitionItem_->type()) : 0;
}

double PVEngineVisualTransition::duration() const {
    return transitionItem_ ? transitionItem_->duration() : 0.0;
}

void PVEngineVisualTransition::getDefaultAudioFadeInIntervalStart(double* start, double* end) const {
    if (start) *start = 0.0;
    if (end) *end = 1.0;
}

void PVEngineVisualTransition::getDefaultAudioFadeOutIntervalStart(double* start, double* end) const {
    if (start) *start = 0.0;
    if (end) *end = 1.0;
}

bool PVEngineVisualTransition::shouldDrawVisualItemsForProxyIndex(long index, bool) const {
    return fraction_ <= 1.0 || index == PVProxyIndexIncoming;
}
