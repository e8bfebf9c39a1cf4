// The stage quad of the angular wipe.
#include "PVShaderTransitionVertex.glsl"
