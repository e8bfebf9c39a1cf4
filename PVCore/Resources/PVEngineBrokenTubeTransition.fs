// Broken television: with p the frame-buffer pixel, c = uCollapseCenter, s = uCollapseScale and
// the bounds X1..X2 by Y1..Y2 (uCollapseBounds*):
//   w  = clamp((uDistortionMaxY - p.y) / uDistortionRangeY, 0, 1)       distortion below MaxY only
//   dx = uDistortionAmplitude x w x sin(p.y x uDistortionFrequency1) x sin(p.y x uDistortionFrequency2)
//   q  = clamp(c + (p - c) / s + (dx, 0), 0, uStageSize)                the picture squeezed into the bounds
//   P  = mix(O(q) x uOutgoingAlpha, I(q) x uIncomingAlpha, uOutInMix)
//        x (1 + uInterferenceAmplitude x sin(p.y x uInterferenceFrequency))   inside the bounds, black outside
//   d  = distance from p to the bounds (0 inside)
//   g  = uGlowAlpha x clamp(1 - d / uGlowRadius, 0, 1)
//   colour = clamp(P.rgb + g x (1 - P.rgb), 0, 1), alpha 1
// (divisions by a zero scale, range or radius use a tiny positive one instead).
#include "PVShaderTransitionFragment.glsl"
uniform vec2 uStageSize;
uniform float uOutgoingAlpha;
uniform float uIncomingAlpha;
uniform float uOutInMix;
uniform float uInterferenceAmplitude;
uniform float uInterferenceFrequency;
uniform float uDistortionMaxY;
uniform float uDistortionRangeY;
uniform float uDistortionAmplitude;
uniform float uDistortionFrequency1;
uniform float uDistortionFrequency2;
uniform vec2 uCollapseCenter;
uniform vec2 uCollapseScale;
uniform float uCollapseBoundsX1;
uniform float uCollapseBoundsX2;
uniform float uCollapseBoundsY1;
uniform float uCollapseBoundsY2;
uniform float uGlowAlpha;
uniform float uGlowRadius;

void main() {
    vec2 p = gl_TexCoord[0].xy;
    float w = clamp((uDistortionMaxY - p.y) / max(uDistortionRangeY, 1e-12), 0.0, 1.0);
    float dx = uDistortionAmplitude * w * sin(p.y * uDistortionFrequency1) * sin(p.y * uDistortionFrequency2);
    vec2 c = uCollapseCenter;
    vec2 q = clamp(c + (p - c) / max(uCollapseScale, vec2(1e-6)) + vec2(dx, 0.0), vec2(0.0), uStageSize);
    vec4 picture = mix(texture2DRect(uOutgoingTexture, q) * uOutgoingAlpha,
                       texture2DRect(uIncomingTexture, q) * uIncomingAlpha, uOutInMix);
    picture *= 1.0 + uInterferenceAmplitude * sin(p.y * uInterferenceFrequency);
    vec2 low = vec2(uCollapseBoundsX1, uCollapseBoundsY1), high = vec2(uCollapseBoundsX2, uCollapseBoundsY2);
    bool inside = all(greaterThanEqual(p, low)) && all(lessThanEqual(p, high));
    vec3 shown = inside ? picture.rgb : vec3(0.0);
    float d = length(max(abs(p - 0.5 * (low + high)) - 0.5 * (high - low), vec2(0.0)));
    float g = uGlowAlpha * clamp(1.0 - d / max(uGlowRadius, 1e-6), 0.0, 1.0);
    gl_FragColor = vec4(clamp(shown + g * (1.0 - shown), 0.0, 1.0), 1.0);
}
