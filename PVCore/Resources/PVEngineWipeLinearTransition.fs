// Linear wipe: with y = (uRotationMatrix x vStage).y, the stage point's coordinate across the edge,
//   s = smoothstep(uEdge1, uEdge2, y)     when uEdge2 > uEdge1
//   s = step(uEdge2, y)                   otherwise (a hard edge)
//   colour = mix(I, O, s)
// so the incoming picture shows at or below uEdge1 and the outgoing one at or above uEdge2.
#include "PVShaderTransitionFragment.glsl"
uniform mat2 uRotationMatrix;
uniform float uEdge1;
uniform float uEdge2;

void main() {
    vec2 p = gl_TexCoord[0].xy;
    float y = (uRotationMatrix * vStage).y;
    float s = uEdge2 > uEdge1 ? smoothstep(uEdge1, uEdge2, y) : step(uEdge2, y);
    gl_FragColor = mix(texture2DRect(uIncomingTexture, p), texture2DRect(uOutgoingTexture, p), s);
}
