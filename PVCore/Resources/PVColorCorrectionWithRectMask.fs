// The layer's fill, colour-corrected, through a rectangle mask with a feathered edge.
#include "PVColorCorrectedTexel.glsl"
#include "PVMaskFrame.glsl"
#include "PVRectMask.glsl"
