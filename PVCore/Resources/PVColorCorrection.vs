// The layer's tiles: texture coordinates in pixels, the base colour, and the vertex in the layer's
// own frame for the mask programs.
#version 120
varying vec2 vObject;
void main() {
    gl_Position = ftransform();
    gl_TexCoord[0] = gl_MultiTexCoord0;
    gl_FrontColor = gl_Color;
    vObject = gl_Vertex.xy;
}
