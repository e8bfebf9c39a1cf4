// Flash: with O and I the outgoing and incoming pictures at the pixel,
//   m = mix(O, I, uAlpha)
//   k = clamp((uIntensity.x, uIntensity.x, uIntensity.y), 0, 1)   per colour channel
//   colour = m.rgb + (m.a - m.rgb) x (1 - k), alpha = m.a      (premultiplied)
// so the picture brightens to white where the intensities reach 0, blue last (uIntensity.y
// rises faster), and is unchanged where they are 1.
#include "PVShaderTransitionFragment.glsl"
uniform float uAlpha;
uniform vec2 uIntensity;

void main() {
    vec2 p = gl_TexCoord[0].xy;
    vec4 m = mix(texture2DRect(uOutgoingTexture, p), texture2DRect(uIncomingTexture, p), uAlpha);
    vec3 k = clamp(vec3(uIntensity.x, uIntensity.x, uIntensity.y), 0.0, 1.0);
    gl_FragColor = vec4(m.rgb + (vec3(m.a) - m.rgb) * (1.0 - k), m.a);
}
