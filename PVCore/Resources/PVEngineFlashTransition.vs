// The stage quad of the flash transition.
#include "PVShaderTransitionVertex.glsl"
