// The layer's fill through an oval mask with a feathered edge: inside is 1 within the oval of
// semi-axes uInnerDim, 0 beyond that of uOuterDim, linear across the band.
#include "PVColorCorrectedTexel.glsl"
#include "PVMaskFrame.glsl"
uniform vec2 uInnerDim;
uniform vec2 uOuterDim;
uniform float uRoundness;

// Where the point lies against the oval of semi-axes d: below 0 inside, 0 on it, above outside.
// Roundness 1 is an ellipse; larger values square it.
float outside(vec2 p, vec2 d) {
    vec2 q = abs(p) / max(d, vec2(1e-6));
    float e = 2.0 / uRoundness;
    return pow(pow(q.x, e) + pow(q.y, e), 1.0 / e) - 1.0;
}

void main() {
    float inner = outside(maskPoint(), uInnerDim), outer = outside(maskPoint(), uOuterDim);
    float inside = inner <= 0.0 ? 1.0 : outer >= 0.0 ? 0.0 : outer / (outer - inner);
    gl_FragColor = correctedTexel() * maskAlpha(inside);
}
