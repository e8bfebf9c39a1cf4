// The stage quad of the dissolve.
#include "PVShaderTransitionVertex.glsl"
