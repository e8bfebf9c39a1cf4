#pragma once
// PVTextureTileInfo: one uploaded tile, as handed from the loading queue to the stage view, which
// draws it once, nearly transparent, so that the upload completes before the tile's first real use.
// A plain value, copied between threads.
#include <cstdint>

struct PVTextureTileInfo {
    uint32_t tileID;  // texture name
    double width;     // the tile's size in pixels
    double height;
    bool operator==(const PVTextureTileInfo&) const = default;
};
