/*
 * Draws the outgoing proxy's items alone, at full alpha, whichever way the show runs.
 */
#include <PVCore/render/PVEngineKeepOutgoingTransition.h>

bool PVEngineKeepOutgoingTransition::shouldDrawVisualItemsForProxyIndex(long index, bool) const {
    return index == PVProxyIndexOutgoing;
}

void PVEngineKeepOutgoingTransition::beginSlideAtProxyIndex(long, bool) {
    setFullAlpha();
}
