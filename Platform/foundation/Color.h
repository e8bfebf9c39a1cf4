#pragma once
// Color: the platform's colour value, as the model hands it to the renderer and takes it from
// callers: four doubles (red, green, blue, alpha) in the RGB colour space, or a grey level and
// alpha in the grey colour space. There is one RGB space (the calibrated space of documents is
// plain RGB here); a grey colour converts to RGB as equal red, green and blue.
//
// Components are stored as given, without clamping. A colour whose components are not all finite
// numbers has no RGB form: `rgba()` answers nothing for it, and callers say what they do then.
#include <optional>
#include <string>

namespace platform {

class Color {
public:
    enum class Space { RGB, Gray };

    struct RGBA {
        double red = 0;
        double green = 0;
        double blue = 0;
        double alpha = 1;
        bool operator==(const RGBA&) const = default;
    };

    // Opaque black in the RGB space.
    Color() = default;
    static Color rgb(double red, double green, double blue, double alpha = 1);
    static Color gray(double white, double alpha = 1);

    Space space() const { return space_; }
    double alpha() const { return alpha_; }

    // The components in the RGB space (a grey level w gives (w, w, w)); nothing when a component is
    // not a finite number.
    std::optional<RGBA> rgba() const;

    // Exact comparison of space and components.
    bool operator==(const Color&) const = default;

    // "RGB(r, g, b, a)" or "Gray(w, a)", for logs.
    std::string description() const;

private:
    Color(Space space, double c0, double c1, double c2, double alpha)
        : space_(space), c0_(c0), c1_(c1), c2_(c2), alpha_(alpha) {}

    Space space_ = Space::RGB;
    double c0_ = 0;  // red, or the grey level
    double c1_ = 0;  // green (0 for grey)
    double c2_ = 0;  // blue (0 for grey)
    double alpha_ = 1;
};

}  // namespace platform
