// Angular wipe: with q = vStage and cross(u, v) = u.x v.y - u.y v.x,
//   a = 1 when cross(q, uEdge1.xy) >= 0, else 0     q clockwise of the start hand, within half a turn
//   b = 1 when cross(q, uEdge2.xy) < 0, else 0      q counter-clockwise of the end hand, within half a turn
//   i = clamp(uLeftMixOffset + uLeftMixFactor x a + (uRightMixOffset + uRightMixFactor x (1 - a)) x b, 0, 1)
//   colour = mix(O, I, i)
// With the mix values for a sweep of up to half a turn (0, 0, 1, -1) i = a x b, the sector between
// the hands; beyond half a turn (0, 1, 1, 0) i = a or b.
#include "PVShaderTransitionFragment.glsl"
uniform vec3 uEdge1;
uniform vec3 uEdge2;
uniform float uLeftMixOffset;
uniform float uLeftMixFactor;
uniform float uRightMixOffset;
uniform float uRightMixFactor;

float crossOf(vec2 u, vec2 v) {
    return u.x * v.y - u.y * v.x;
}

void main() {
    vec2 p = gl_TexCoord[0].xy;
    float a = step(0.0, crossOf(vStage, uEdge1.xy));
    float b = 1.0 - step(0.0, crossOf(vStage, uEdge2.xy));
    float i = clamp(uLeftMixOffset + uLeftMixFactor * a + (uRightMixOffset + uRightMixFactor * (1.0 - a)) * b, 0.0, 1.0);
    gl_FragColor = mix(texture2DRect(uOutgoingTexture, p), texture2DRect(uIncomingTexture, p), i);
}
