// Premultiplied texels scaled by the base colour's tint and the layer's opacity: the fill programs'
// texel where the colour correction is the identity and nothing is highlighted (the correction's
// division, matrix and pow cost a third of a picture's fragment work on a software renderer).
#version 120
#extension GL_ARB_texture_rectangle : enable
uniform sampler2DRect uTexture;
uniform float uOpacity;

vec4 correctedTexel() {
    vec4 texel = texture2DRect(uTexture, gl_TexCoord[0].st);
    // The base colour is premultiplied; its straight colour tints, its alpha is the opacity.
    vec3 tint = gl_Color.a > 0.0 ? gl_Color.rgb / gl_Color.a : vec3(0.0);
    return vec4(texel.rgb * tint, texel.a) * uOpacity;
}
