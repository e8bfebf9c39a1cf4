// The layer's fill through a rectangle mask with a feathered edge: along each side, inside is 0 at
// the 0 edge, 1 at the 1 edge and rises linearly between.
uniform float uLeft0;
uniform float uLeft1;
uniform float uRight1;
uniform float uRight0;
uniform float uTop0;
uniform float uTop1;
uniform float uBottom1;
uniform float uBottom0;

// 0 at edge0, 1 at edge1, linear between (the bands are never narrower than a display pixel).
float ramp(float x, float edge0, float edge1) {
    float span = edge1 - edge0;
    if (abs(span) < 1e-6) span = span < 0.0 ? -1e-6 : 1e-6;
    return clamp((x - edge0) / span, 0.0, 1.0);
}

void main() {
    vec2 p = maskPoint();
    float inside = min(min(ramp(p.x, uLeft0, uLeft1), ramp(p.x, uRight0, uRight1)),
                       min(ramp(p.y, uBottom0, uBottom1), ramp(p.y, uTop0, uTop1)));
    gl_FragColor = correctedTexel() * maskAlpha(inside);
}
