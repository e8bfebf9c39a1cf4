// The shadow's quad, drawn in the layer's own frame.
#version 120
varying vec2 vPoint;
void main() {
    gl_Position = ftransform();
    gl_FrontColor = gl_Color;
    vPoint = gl_Vertex.xy;
}
