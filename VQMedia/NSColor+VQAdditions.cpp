/*
 * The weights sum to 1, so opaque white gives 1.
 */
#include <VQMedia/NSColor+VQAdditions.h>

double yuvBrightness(const platform::Color& color) {
    auto rgba = color.rgba();
    if (!rgba) return 0;
    return (0.299 * rgba->red + 0.587 * rgba->green + 0.114 * rgba->blue) * rgba->alpha;
}
