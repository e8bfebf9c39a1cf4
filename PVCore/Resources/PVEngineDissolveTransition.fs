// Dissolve: with O and I the outgoing and incoming pictures at the pixel (both opaque),
//   colour = mix(O, I, uAlpha)
// which is I at uAlpha over O, drawn in one pass without blending.
#include "PVShaderTransitionFragment.glsl"
uniform float uAlpha;

void main() {
    vec2 p = gl_TexCoord[0].xy;
    gl_FragColor = mix(texture2DRect(uOutgoingTexture, p), texture2DRect(uIncomingTexture, p), uAlpha);
}
