#pragma once
// FontManager: converts fonts to another size or to have more traits, and answers the traits of a
// PostScript name. Installed faces are looked up through fontconfig (the results are cached per
// name); a face that is not installed is converted by its name: "Helvetica" made bold is
// "Helvetica-Bold", "Helvetica-Bold" made italic "Helvetica-BoldItalic". All operations are
// thread-safe; the first lookup loads the fontconfig configuration and may take milliseconds.
#include <Platform/text/Font.h>

#include <string>
#include <string_view>

namespace platform::text {

class FontManager {
public:
    // The same face at another size.
    static Font convertFont(const Font& font, double pointSize);
    // A face of the same family that has the font's traits plus `traits`, at the same size; the font
    // itself when it has them already, or when it is installed and its family has no such face.
    static Font convertFont(const Font& font, FontTraits traits);

    static FontTraits traitsOfFontNamed(std::string_view postScriptName);
    // Whether fontconfig knows a face with this PostScript name.
    static bool isFontInstalled(std::string_view postScriptName);
};

}  // namespace platform::text
