// What every shader transition's fragment program gets: the two proxy pictures as rectangle
// textures (premultiplied), the fragment's frame-buffer pixel in gl_TexCoord[0] and its stage
// point (from the stage centre, y up) in vStage.
#version 120
#extension GL_ARB_texture_rectangle : require
uniform sampler2DRect uOutgoingTexture;
uniform sampler2DRect uIncomingTexture;
varying vec2 vStage;
