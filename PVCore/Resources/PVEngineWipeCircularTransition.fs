// Circular wipe: with d = length(vStage), the stage point's distance from the centre,
//   s = smoothstep(uRadius1, uRadius2, d)     when uRadius2 > uRadius1
//   s = step(uRadius2, d)                     otherwise (a hard edge)
//   o = clamp(uMixOffset + uMixFactor x s, 0, 1)
//   colour = mix(I, O, o)
// so o is the outgoing picture's weight: s inside out when the offset is 0 and the factor 1.
#include "PVShaderTransitionFragment.glsl"
uniform float uRadius1;
uniform float uRadius2;
uniform float uMixOffset;
uniform float uMixFactor;

void main() {
    vec2 p = gl_TexCoord[0].xy;
    float d = length(vStage);
    float s = uRadius2 > uRadius1 ? smoothstep(uRadius1, uRadius2, d) : step(uRadius2, d);
    float o = clamp(uMixOffset + uMixFactor * s, 0.0, 1.0);
    gl_FragColor = mix(texture2DRect(uIncomingTexture, p), texture2DRect(uOutgoingTexture, p), o);
}
