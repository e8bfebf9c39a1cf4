// Pixelate: with p the pixel and F = uFactor, both pictures are read at the centre of p's block
// on a grid of F x F texels anchored at uTextureCenter:
//   q = p                                                      when F <= 1
//   q = uTextureCenter + (floor((p - uTextureCenter) / F) + 0.5) x F   otherwise
//   colour = mix(O(q), I(q), uAlpha)
// (a block beyond the picture's edge reads the edge texels).
#include "PVShaderTransitionFragment.glsl"
uniform vec2 uTextureCenter;
uniform float uFactor;
uniform float uAlpha;

void main() {
    vec2 p = gl_TexCoord[0].xy;
    vec2 q = uFactor > 1.0 ? uTextureCenter + (floor((p - uTextureCenter) / uFactor) + 0.5) * uFactor : p;
    gl_FragColor = mix(texture2DRect(uOutgoingTexture, q), texture2DRect(uIncomingTexture, q), uAlpha);
}
