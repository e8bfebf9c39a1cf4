// The stage quad of the circular wipe.
#include "PVShaderTransitionVertex.glsl"
