// An oval border: in the layer's own frame, the band between the ellipses of semi-axes uDim2 and
// uDim3 is covered fully, fading to nothing at uDim1 inside and uDim4 outside.
#version 120
uniform vec2 uPosition;
uniform vec2 uZoom;
uniform mat2 uRotation;
uniform vec4 uColor;
uniform vec2 uDim1;
uniform vec2 uDim2;
uniform vec2 uDim3;
uniform vec2 uDim4;
varying vec2 vStage;

// Below 0 inside the ellipse of semi-axes d, 0 on it, above outside.
float outside(vec2 p, vec2 d) {
    return length(p / max(d, vec2(1e-6))) - 1.0;
}

// 1 inside the ellipse `full`, 0 beyond the ellipse `none`, linear across the band.
float cover(vec2 p, vec2 full, vec2 none) {
    float f = outside(p, full), n = outside(p, none);
    return f <= 0.0 ? 1.0 : n >= 0.0 ? 0.0 : n / (n - f);
}

void main() {
    vec2 p = (uRotation * (vStage - uPosition)) / max(abs(uZoom), vec2(1e-6));
    float band = cover(p, uDim3, uDim4) * (1.0 - cover(p, uDim1, uDim2));
    gl_FragColor = uColor * band;
}
