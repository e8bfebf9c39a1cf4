// An oval border.
#include "PVBorderFrame.glsl"

// 1 inside the ellipse of semi-axes `full`, 0 beyond that of `none`, linear across the band.
float cover(vec2 p, vec2 full, vec2 none) {
    float f = length(p / max(full, vec2(1e-6))) - 1.0, n = length(p / max(none, vec2(1e-6))) - 1.0;
    return f <= 0.0 ? 1.0 : n >= 0.0 ? 0.0 : n / (n - f);
}

void main() {
    vec2 p = layerPoint();
    gl_FragColor = uColor * cover(p, uDim3, uDim4) * (1.0 - cover(p, uDim1, uDim2));
}
