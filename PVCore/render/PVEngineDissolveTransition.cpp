#include <PVCore/render/PVEngineDissolveTransition.h>

#include <PVCore/render/PVStageView.h>

void PVEngineDissolveTransition::beginSlideAtProxyIndex(long index, bool reversed) {
    PVEngineFBOTransition::beginSlideAtProxyIndex(index, reversed);
    if (hasFBOs()) stageView()->drawBackgroundWithOpacity(1.0f);
}

void PVEngineDissolveTransition::composeFrame(bool) {
    double a = clamp(fraction());
    drawProxy(PVProxyIndexOutgoing, {1, 1, 1, 1});
    drawProxy(PVProxyIndexIncoming, {a, a, a, a});
}
