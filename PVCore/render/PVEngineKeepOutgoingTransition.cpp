#include <PVCore/render/PVEngineKeepOutgoingTransition.h>

bool PVEngineKeepOutgoingTransition::shouldDrawVisualItemsForProxyIndex(long index, bool) const {
    return index == PVProxyIndexOutgoing;
}
