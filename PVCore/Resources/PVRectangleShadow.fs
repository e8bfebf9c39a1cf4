// A soft rectangle shadow: black inside the rectangle, fading out across the band between each
// pair of bounds (uBoundsX: left outer, left inner, right inner, right outer; uBoundsY likewise,
// bottom to top); uAlpha is the darkest alpha.
#version 120
uniform vec4 uBoundsX;
uniform vec4 uBoundsY;
uniform float uAlpha = 0.5;
varying vec2 vPoint;

float band(float x, vec4 b) {
    float rise = clamp((x - b.x) / max(b.y - b.x, 1e-6), 0.0, 1.0);
    float fall = clamp((b.w - x) / max(b.w - b.z, 1e-6), 0.0, 1.0);
    return rise * fall;
}

void main() {
    gl_FragColor = vec4(0.0, 0.0, 0.0, uAlpha * band(vPoint.x, uBoundsX) * band(vPoint.y, uBoundsY));
}
