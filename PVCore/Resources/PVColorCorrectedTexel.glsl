// Colour correction of premultiplied texels, shared by the fill programs: on the un-premultiplied
// colour, the colour matrix, the gamma and the black level, then the highlight mix; premultiplied
// again and scaled by the base colour's tint and the layer's opacity.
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
