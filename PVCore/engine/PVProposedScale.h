#pragma once
// The texture scale the playback engine proposes for a visual item (its loading extension's
// proposedScaleForVisualItem): the pixels per stage unit its tiles are made at, which the tile
// cache also compares. The engine gives the item and its view's factors; this rule decides.
//
// Any thread: it reads the item's atomic fields only.

class PVVisualItem;

// What the rule tells visual items apart by.
enum class PVProposedScaleItemKind { Image, Movie, Title, Other };

struct PVProposedScaleItem {
    PVProposedScaleItemKind kind = PVProposedScaleItemKind::Other;
    double maxZoom = 1;           // an image item's largest zoom over its motion
    double cachedImageScale = 1;  // a title item's scale of its cached image
};

// Image: min(backing x maxZoom x stageScaleFactor, 1); title: its cached image's scale; movie and
// any other item: 1. backingScaleFactor is the stage window's (1 without a window). Values from a
// document that give no usable scale are held at use: a value that is not finite gives 1, one below
// kMinimumProposedScale gives that (a picture never shown larger than zero needs no pixels).
inline constexpr double kMinimumProposedScale = 0.01;
double PVProposedScaleForVisualItem(const PVProposedScaleItem& item, double backingScaleFactor,
                                    double stageScaleFactor);

// The item as the rule sees it: a PVTitleItem a title, a PVImageItem an image, any other item
// (movie items included, whose scale is 1 as for others) of kind Other.
PVProposedScaleItem PVProposedScaleItemForVisualItem(const PVVisualItem& item);
double PVProposedScaleForVisualItem(const PVVisualItem& item, double backingScaleFactor, double stageScaleFactor);
