#pragma once
// PVTransformValues: a transform as the playback engine and the renderer receive it: scale a
// picture centred on the origin by zoomx and zoomy, turn it by `rotation` degrees
// (counter-clockwise, y pointing up), then move it by (x, y) stage pixels. A plain record, passed
// by value.
struct PVTransformValues {
    double x = 0;
    double y = 0;
    double zoomx = 1;
    double zoomy = 1;
    double rotation = 0;
    bool operator==(const PVTransformValues&) const = default;
};
