// The layer's fill: colour-corrected texels.
#include "PVColorCorrectedTexel.glsl"

void main() {
    gl_FragColor = correctedTexel();
}
