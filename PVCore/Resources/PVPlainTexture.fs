// The layer's fill without colour correction.
#include "PVPlainTexel.glsl"

void main() {
    gl_FragColor = correctedTexel();
}
