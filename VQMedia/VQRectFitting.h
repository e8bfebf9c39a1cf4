#pragma once
// Fitting and covering rectangles, in single precision as the image code has always computed them.
// The inner rectangle or size is what is placed, the outer one where it goes; `centered` splits
// the slack (or the excess) evenly. An inner side of 0 (or not finite) gives an empty rectangle at
// the outer origin.
#include <Platform/foundation/Geometry.h>

// The inner rectangle's aspect scaled to fit the outer rectangle.
platform::Rect VQNSRectByRectFittingNonIntegralInRect(bool centered, const platform::Rect& inner,
                                                       const platform::Rect& outer);
// The same, each of the four values rounded down.
platform::Rect VQNSRectByRectFittingInRect(bool centered, const platform::Rect& inner, const platform::Rect& outer);
// The same with both at the origin.
platform::Rect VQNSRectBySizeFittingSize(bool centered, const platform::Size& inner, const platform::Size& outer);
// The inner size scaled to cover the outer size, in whole numbers; centred, the origin is half the
// excess in each direction (where the outer box begins inside the scaled size).
platform::Rect VQNSRectBySizeCoveringSize(bool centered, const platform::Size& inner, const platform::Size& outer);
