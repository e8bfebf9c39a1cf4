// A rectangular border.
#include "PVBorderFrame.glsl"

// 1 at or below `full`, 0 at or beyond `none`, linear between.
vec2 fade(vec2 x, vec2 full, vec2 none) {
    return clamp((none - x) / max(none - full, vec2(1e-6)), 0.0, 1.0);
}

void main() {
    vec2 p = abs(layerPoint());
    vec2 outer = fade(p, uDim3, uDim4);
    vec2 hole = fade(p, uDim1, uDim2);
    gl_FragColor = uColor * min(outer.x, outer.y) * (1.0 - min(hole.x, hole.y));
}
