// An oval mask with a feathered edge over the colour correction of premultiplied texels: on the un-premultiplied colour, the colour matrix, the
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
uniform vec2 uInnerDim;
uniform vec2 uOuterDim;
uniform float uRoundness;

// Where the point lies against the oval of semi-axes d: below 0 inside, 0 on it, above outside.
// Roundness 1 is an ellipse; larger values square it.
float outside(vec2 p, vec2 d) {
    vec2 q = abs(p) / max(d, vec2(1e-6));
    float e = 2.0 / uRoundness;
    return pow(pow(q.x, e) + pow(q.y, e), 1.0 / e) - 1.0;
}

void main() {
    vec2 p = maskPoint();
    float inner = outside(p, uInnerDim), outer = outside(p, uOuterDim);
    // 1 within the inner oval, 0 beyond the outer one, linear across the band.
    float inside = inner <= 0.0 ? 1.0 : outer >= 0.0 ? 0.0 : outer / (outer - inner);
    gl_FragColor = correctedTexel() * (uMaskOpacityOffset + uMaskOpacityFactor * inside);
}
