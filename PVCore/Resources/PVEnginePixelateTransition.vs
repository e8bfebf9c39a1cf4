// The stage quad of the pixelate transition.
#include "PVShaderTransitionVertex.glsl"
