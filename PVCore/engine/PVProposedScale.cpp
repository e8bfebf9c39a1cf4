#include <PVCore/engine/PVProposedScale.h>

#include <algorithm>
#include <cmath>

double PVProposedScaleForVisualItem(const PVProposedScaleItem& item, double backingScaleFactor,
                                    double stageScaleFactor) {
    double scale = 1;
    switch (item.kind) {
    case PVProposedScaleItemKind::Image:
        scale = std::min(backingScaleFactor * item.maxZoom * stageScaleFactor, 1.0);
        break;
    case PVProposedScaleItemKind::Title: scale = item.cachedImageScale; break;
    case PVProposedScaleItemKind::Movie:
    case PVProposedScaleItemKind::Other: break;
    }
    if (!std::isfinite(scale)) return 1;
    return std::max(scale, kMinimumProposedScale);
}
