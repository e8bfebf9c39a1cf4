#pragma once
// Shadow: the shadow attribute of attributed text: an offset in points (a positive height moves
// the shadow up, as the text system draws it), a blur radius and a colour. A value; copies are
// independent and compare exactly.
#include <Platform/foundation/Color.h>
#include <Platform/foundation/Geometry.h>

#include <string>

namespace platform::text {

struct Shadow {
    // The text system's default shadow colour: black at one third.
    static Color defaultColor() { return Color::rgb(0, 0, 0, 1.0 / 3.0); }

    Size shadowOffset;
    double shadowBlurRadius = 0;
    Color shadowColor = defaultColor();

    bool operator==(const Shadow&) const = default;
    // "offset={w, h} blur=r color=RGB(...)", for logs.
    std::string description() const;
};

}  // namespace platform::text
