/*
 * Composes, inverts and applies affine maps held as six numbers, with each result returned as a
 * new value.
 */
#include <Platform/foundation/AffineTransform.h>

#include <Platform/foundation/NumberText.h>

#include <algorithm>
#include <cmath>

namespace platform {

AffineTransform AffineTransform::rotation(double radians) {
    double s = std::sin(radians), co = std::cos(radians);
    return {co, s, -s, co, 0, 0};
}

AffineTransform AffineTransform::concatenating(const AffineTransform& f) const {
    // The argument acts first: translation(10, 0) concatenating scale(2, 2) takes (1, 1) to (2,
    // 2), then to (12, 2).
    return {a * f.a + c * f.b, b * f.a + d * f.b, a * f.c + c * f.d,
            b * f.c + d * f.d, a * f.tx + c * f.ty + tx, b * f.tx + d * f.ty + ty};
}

std::optional<AffineTransform> AffineTransform::inverted() const {
    double det = a * d - b * c;
    if (det == 0 || !std::isfinite(det)) return std::nullopt;
    AffineTransform r{d / det, -b / det, -c / det, a / det, 0, 0};
    // Uses the inverted linear part already in r: a scale of 2 with tx = 10 gives r.a = 0.5 and
    // r.tx = -5.
    r.tx = -(r.a * tx + r.c * ty);
    r.ty = -(r.b * tx + r.d * ty);
    return r;
}

Rect AffineTransform::applyToRect(const Rect& r) const {
    // All four corners are needed because a rotation can make any of them the extreme: a quarter
    // turn takes x 0..2, y 0..1 to x -1..0, y 0..2.
    const Point corners[] = {apply({r.minX(), r.minY()}), apply({r.maxX(), r.minY()}),
                             apply({r.minX(), r.maxY()}), apply({r.maxX(), r.maxY()})};
    double x0 = corners[0].x, x1 = x0, y0 = corners[0].y, y1 = y0;
    for (const Point& p : corners) {
        x0 = std::min(x0, p.x), x1 = std::max(x1, p.x);
        y0 = std::min(y0, p.y), y1 = std::max(y1, p.y);
    }
    return Rect::make(x0, y0, x1 - x0, y1 - y0);
}

std::string AffineTransform::description() const {
    return "(" + shortestDouble(a) + ", " + shortestDouble(b) + ", " + shortestDouble(c) + ", " +
           shortestDouble(d) + ", " + shortestDouble(tx) + ", " + shortestDouble(ty) + ")";
}

}  // namespace platform
