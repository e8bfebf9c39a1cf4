#pragma once
// AffineTransform: a 2-D affine map (a, b, c, d, tx, ty) taking (x, y) to
// (a x + c y + tx, b x + d y + ty), as graphics contexts and placed images use it. Plain value.
#include <Platform/foundation/Geometry.h>

#include <optional>
#include <string>

namespace platform {

struct AffineTransform {
    double a = 1, b = 0, c = 0, d = 1, tx = 0, ty = 0;

    static AffineTransform identity() { return {}; }
    static AffineTransform translation(double x, double y) { return {1, 0, 0, 1, x, y}; }
    static AffineTransform scale(double sx, double sy) { return {sx, 0, 0, sy, 0, 0}; }
    // Counter-clockwise by the angle in radians (y up).
    static AffineTransform rotation(double radians);

    // The map that applies `first`, then this one.
    AffineTransform concatenating(const AffineTransform& first) const;
    // This map followed by a translation, scale or rotation in the map's own (input) space, as a
    // graphics context's translate/scale/rotate change its current map.
    AffineTransform translatedBy(double x, double y) const { return concatenating(translation(x, y)); }
    AffineTransform scaledBy(double sx, double sy) const { return concatenating(scale(sx, sy)); }
    AffineTransform rotatedBy(double radians) const { return concatenating(rotation(radians)); }
    // The inverse; nothing when the map is singular or not finite.
    std::optional<AffineTransform> inverted() const;

    Point apply(Point p) const { return {a * p.x + c * p.y + tx, b * p.x + d * p.y + ty}; }
    // The smallest axis-aligned rectangle holding the mapped corners.
    Rect applyToRect(const Rect& r) const;
    // No rotation or shear: b and c are 0.
    bool isAxisAligned() const { return b == 0 && c == 0; }
    bool isIdentity() const { return *this == AffineTransform{}; }

    bool operator==(const AffineTransform&) const = default;
    std::string description() const;
};

}  // namespace platform
