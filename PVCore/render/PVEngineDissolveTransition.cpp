#include <PVCore/render/PVEngineDissolveTransition.h>

#include <PVCore/render/PVStageView.h>

void PVEngineDissolveTransition::beginSlideAtProxyIndex(long index, bool reversed) {
    if (index == PVProxyIndexOutgoing) {
        setFullAlpha();
        return;
    }
    PVEngineFBOTransition::beginSlideAtProxyIndex(index, reversed);
    if (hasFBOs()) stageView()->drawBackgroundWithOpacity(1.0f);
}

void PVEngineDissolveTransition::endSlideAtProxyIndex(long index, bool reversed) {
    if (index != PVProxyIndexOutgoing) PVEngineFBOTransition::endSlideAtProxyIndex(index, reversed);
}

void PVEngineDissolveTransition::composeFrame(bool) {
    double a = clamp(fraction());
    drawProxy(PVProxyIndexIncoming, {a, a, a, a});
}
