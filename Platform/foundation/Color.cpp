/*
 * Builds colours in either space, converts them to RGB components and prints them for logs.
 */
#include <Platform/foundation/Color.h>

#include <Platform/foundation/NumberText.h>

#include <cmath>

namespace platform {

Color Color::rgb(double red, double green, double blue, double alpha) {
    return Color(Space::RGB, red, green, blue, alpha);
}

Color Color::gray(double white, double alpha) {
    // The unused components stay 0 so that the defaulted == tells greys apart by level and alpha
    // alone.
    return Color(Space::Gray, white, 0, 0, alpha);
}

std::optional<Color::RGBA> Color::rgba() const {
    RGBA result = space_ == Space::RGB ? RGBA{c0_, c1_, c2_, alpha_} : RGBA{c0_, c0_, c0_, alpha_};
    // Alpha counts too: gray(0.5, NaN) has no RGB form, while gray(0.5) gives (0.5, 0.5, 0.5, 1).
    for (double c : {result.red, result.green, result.blue, result.alpha})
        if (!std::isfinite(c)) return std::nullopt;
    return result;
}

std::string Color::description() const {
    if (space_ == Space::Gray) return "Gray(" + shortestDouble(c0_) + ", " + shortestDouble(alpha_) + ")";
    return "RGB(" + shortestDouble(c0_) + ", " + shortestDouble(c1_) + ", " + shortestDouble(c2_) + ", " +
           shortestDouble(alpha_) + ")";
}

}  // namespace platform
