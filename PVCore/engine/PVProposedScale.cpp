/*
 * Works out an item's texture scale in two steps: the item overload first reduces the item to a
 * small value struct, and the struct overload then computes from that struct and the two factors
 * alone. Nothing is stored between calls.
 */
#include <PVCore/engine/PVProposedScale.h>

#include <PVCore/items/PVImageItem.h>
#include <PVCore/items/PVTitleItem.h>

#include <algorithm>
#include <cmath>

double PVProposedScaleForVisualItem(const PVProposedScaleItem& item, double backingScaleFactor,
                                    double stageScaleFactor) {
    double scale = 1;
    switch (item.kind) {
    case PVProposedScaleItemKind::Image:
        // With a backing factor of 2 and a largest zoom of 1.5, a stage factor of 0.25 gives 0.75,
        // while 0.5 gives 1.5, held to 1.
        scale = std::min(backingScaleFactor * item.maxZoom * stageScaleFactor, 1.0);
        break;
    case PVProposedScaleItemKind::Title: scale = item.cachedImageScale; break;
    case PVProposedScaleItemKind::Movie:
    case PVProposedScaleItemKind::Other: break;
    }
    // Must come before the max below, which would hand a NaN through unchanged.
    if (!std::isfinite(scale)) return 1;
    return std::max(scale, kMinimumProposedScale);
}

PVProposedScaleItem PVProposedScaleItemForVisualItem(const PVVisualItem& item) {
    if (auto* title = dynamic_cast<const PVTitleItem*>(&item))
        return {PVProposedScaleItemKind::Title, 1, title->cachedImageScale()};
    if (dynamic_cast<const PVImageItem*>(&item)) return {PVProposedScaleItemKind::Image, item.maxZoom(), 1};
    return {PVProposedScaleItemKind::Other, 1, 1};
}

double PVProposedScaleForVisualItem(const PVVisualItem& item, double backingScaleFactor, double stageScaleFactor) {
    return PVProposedScaleForVisualItem(PVProposedScaleItemForVisualItem(item), backingScaleFactor, stageScaleFactor);
}
