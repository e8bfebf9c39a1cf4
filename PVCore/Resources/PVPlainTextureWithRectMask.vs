// The same vertices as the plain fill.
#include "PVColorCorrection.vs"
