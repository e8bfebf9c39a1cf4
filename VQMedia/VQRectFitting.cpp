/*
 * Scales an inner size, keeping its aspect, until it fits inside or covers an outer box. Both
 * start from the outer width and switch to the outer height when the result is too tall (fitting)
 * or too short (covering). The other fitting functions build on the non-integral one.
 */
#include <VQMedia/VQRectFitting.h>

#include <cmath>

using platform::Rect;
using platform::Size;

namespace {

// Rejects zero because the inner sides are used as divisors.
bool usable(double v) { return std::isfinite(v) && v != 0; }

// Truncation toward zero of a float that may not fit an integer: kept as it is then.
float whole(float v) { return std::isfinite(v) ? std::trunc(v) : v; }

}  // namespace

Rect VQNSRectByRectFittingNonIntegralInRect(bool centered, const Rect& inner, const Rect& outer) {
    const float iw = float(inner.size.width), ih = float(inner.size.height);
    const float ow = float(outer.size.width), oh = float(outer.size.height);
    if (!usable(iw) || !usable(ih)) return Rect::make(outer.origin.x, outer.origin.y, 0, 0);
    float w = ow, h = std::round(ow / iw * ih);
    // Fitting 400 x 300 into 200 x 100 first gives a height of 150, so the height becomes 100 and
    // the width 133.
    if (h > oh) {
        w = std::round(iw * (oh / ih));
        h = oh;
    }
    float x = float(outer.origin.x), y = float(outer.origin.y);
    if (centered) {
        x += (ow - w) / 2;
        y += (oh - h) / 2;
    }
    return Rect::make(x, y, w, h);
}

Rect VQNSRectByRectFittingInRect(bool centered, const Rect& inner, const Rect& outer) {
    const Rect r = VQNSRectByRectFittingNonIntegralInRect(centered, inner, outer);
    return Rect::make(std::floor(r.origin.x), std::floor(r.origin.y), std::floor(r.size.width),
                      std::floor(r.size.height));
}

Rect VQNSRectBySizeFittingSize(bool centered, const Size& inner, const Size& outer) {
    return VQNSRectByRectFittingInRect(centered, Rect{{0, 0}, inner}, Rect{{0, 0}, outer});
}

Rect VQNSRectBySizeCoveringSize(bool centered, const Size& inner, const Size& outer) {
    const float iw = whole(float(inner.width)), ih = whole(float(inner.height));
    const float ow = whole(float(outer.width)), oh = whole(float(outer.height));
    if (!usable(iw) || !usable(ih)) return Rect::make(0, 0, 0, 0);
    float w = ow, h = whole(ow / iw * ih);
    // Covering 200 x 200 with 400 x 300 first gives a height of 150, so the height becomes 200 and
    // the width 266; centred, x is 33.
    if (h < oh) {
        w = whole(iw * (oh / ih));
        h = oh;
    }
    float x = 0, y = 0;
    if (centered) {
        x = whole((w - ow) * 0.5f);
        y = whole((h - oh) * 0.5f);
    }
    return Rect::make(x, y, w, h);
}
