// The same vertices as the rectangular border.
#include "PVBorderRect.vs"
