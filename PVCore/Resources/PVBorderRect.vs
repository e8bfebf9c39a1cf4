// The border's quad, drawn in stage coordinates.
#version 120
varying vec2 vStage;
void main() {
    gl_Position = ftransform();
    gl_FrontColor = gl_Color;
    vStage = gl_Vertex.xy;
}
