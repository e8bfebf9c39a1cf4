// A rectangular border: in the layer's own frame, the band between the rectangles of half sizes
// uDim2 and uDim3 is covered fully, fading to nothing at uDim1 inside and uDim4 outside.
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

// 1 at or below `full`, 0 at or beyond `none`, linear between.
vec2 fade(vec2 x, vec2 full, vec2 none) {
    return clamp((none - x) / max(none - full, vec2(1e-6)), 0.0, 1.0);
}

void main() {
    vec2 p = abs(uRotation * (vStage - uPosition)) / max(abs(uZoom), vec2(1e-6));
    vec2 outer = fade(p, uDim3, uDim4);
    vec2 hole = fade(p, uDim1, uDim2);
    float band = min(outer.x, outer.y) * (1.0 - min(hole.x, hole.y));
    gl_FragColor = uColor * band;
}
