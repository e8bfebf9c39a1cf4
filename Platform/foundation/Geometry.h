#pragma once
// Point, Size and Rect: plain double geometry of the stage and of the model, and their text forms.
//
// The text forms are those stored in documents: "{x, y}", "{w, h}" and "{{x, y}, {w, h}}", each
// number in the shortest decimal text that reads back to the same double. The readers are lenient:
// they take the numbers in order, whatever the blanks and braces around them, a missing number
// reads 0, and no text makes them fail.
#include <string>
#include <string_view>

namespace platform {

struct Point {
    double x = 0;
    double y = 0;
    bool operator==(const Point&) const = default;
};

struct Size {
    double width = 0;
    double height = 0;
    bool operator==(const Size&) const = default;
};

struct Rect {
    Point origin;
    Size size;

    static Rect make(double x, double y, double width, double height) { return {{x, y}, {width, height}}; }

    double minX() const { return origin.x; }
    double minY() const { return origin.y; }
    double maxX() const { return origin.x + size.width; }
    double maxY() const { return origin.y + size.height; }
    double midX() const { return origin.x + size.width / 2; }
    double midY() const { return origin.y + size.height / 2; }
    bool operator==(const Rect&) const = default;
};

std::string stringFromPoint(Point p);
std::string stringFromSize(Size s);
std::string stringFromRect(Rect r);

Point pointFromString(std::string_view text);
Size sizeFromString(std::string_view text);
Rect rectFromString(std::string_view text);

}  // namespace platform
