#pragma once
// The brightness of a colour: (0.299 red + 0.587 green + 0.114 blue) x alpha of its RGB form; 0
// for a colour without one.
#include <Platform/foundation/Color.h>

double yuvBrightness(const platform::Color& color);
