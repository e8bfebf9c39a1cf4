// A rectangle mask with a feathered edge over the colour correction of premultiplied texels: on the un-premultiplied colour, the colour matrix, the
// gamma and the black level, then the highlight mix; premultiplied again and scaled by the base
// colour's tint and the layer's opacity.
#version 120
#extension GL_ARB_texture_rectangle : enable
uniform sampler2DRect uTexture;
uniform mat4 uColorCorrectionMatrix;
uniform vec4 uGamma;
uniform vec4 uBlackLevelM;
uniform vec4 uBlackLevelT;
uniform vec4 uMixColor;
uniform float uOpacity;

vec4 correctedTexel() {
    vec4 texel = texture2DRect(uTexture, gl_TexCoord[0].st);
    if (texel.a <= 0.0) return vec4(0.0);
    vec4 c = clamp(uColorCorrectionMatrix * vec4(texel.rgb / texel.a, 1.0), 0.0, 1.0);
    c = clamp(pow(c, uGamma) * uBlackLevelM + uBlackLevelT, 0.0, 1.0);
    vec3 rgb = mix(c.rgb, uMixColor.rgb, uMixColor.a);
    // The base colour is premultiplied; its straight colour tints, its alpha is the opacity.
    vec3 tint = gl_Color.a > 0.0 ? gl_Color.rgb / gl_Color.a : vec3(0.0);
    return vec4(rgb * tint * texel.a, texel.a) * uOpacity;
}

uniform vec2 uObjectPosition;
uniform vec2 uObjectZoom;
uniform mat2 uObjectRotation;
uniform vec2 uMaskPosition;
uniform mat2 uMaskRotation;
uniform float uMaskOpacityOffset;
uniform float uMaskOpacityFactor;
varying vec2 vObject;

// The fragment in the mask's frame: to the stage through the layer's transform, then into the mask.
vec2 maskPoint() {
    vec2 stage = uObjectRotation * (vObject * uObjectZoom) + uObjectPosition;
    return uMaskRotation * (stage - uMaskPosition);
}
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
    gl_FragColor = correctedTexel() * (uMaskOpacityOffset + uMaskOpacityFactor * inside);
}
