// The shader transitions' stage quad: texture coordinates in frame-buffer pixels (the same for
// both proxy textures), and vStage, the point in stage units from the stage centre.
#version 120
varying vec2 vStage;
void main() {
    gl_Position = ftransform();
    gl_TexCoord[0] = gl_MultiTexCoord0;
    vStage = gl_Vertex.xy;
}
