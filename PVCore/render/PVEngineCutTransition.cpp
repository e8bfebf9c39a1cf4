/*
 * Shows only the incoming items, at full alpha, whatever the fraction is.
 */
#include <PVCore/render/PVEngineCutTransition.h>

bool PVEngineCutTransition::shouldDrawVisualItemsForProxyIndex(long index, bool) const {
    return index == PVProxyIndexIncoming;
}

void PVEngineCutTransition::beginSlideAtProxyIndex(long, bool) {
    setFullAlpha();
}
