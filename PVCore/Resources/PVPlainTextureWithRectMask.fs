// The layer's fill without colour correction through a rectangle mask with a feathered edge.
#include "PVPlainTexel.glsl"
#include "PVMaskFrame.glsl"
#include "PVRectMask.glsl"
