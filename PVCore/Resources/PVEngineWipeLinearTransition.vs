// The stage quad of the linear wipe.
#include "PVShaderTransitionVertex.glsl"
