// The stage quad of the broken television transition.
#include "PVShaderTransitionVertex.glsl"
