#pragma once
// FontManager: the installed fonts as fontconfig knows them. It converts fonts to another size or
// to have more traits, answers the traits of a PostScript name, finds the face that draws a font
// (for layout), and lists families and their members (for font menus).
//
// Installed faces are looked up through fontconfig (the results are cached per name); a face that
// is not installed is converted by its name: "Helvetica" made bold is "Helvetica-Bold",
// "Helvetica-Bold" made italic "Helvetica-BoldItalic". All operations are thread-safe and share the
// process's current fontconfig configuration (the one text layout uses); the first lookup loads it
// and may take milliseconds.
#include <Platform/text/Font.h>

#include <string>
#include <string_view>
#include <vector>

namespace platform::text {

// One installed face, as fontconfig describes it. Weight, slant and width are fontconfig's numbers
// (FC_WEIGHT_REGULAR 80, FC_WEIGHT_BOLD 200; FC_SLANT_ROMAN 0, ITALIC 100, OBLIQUE 110; FC_WIDTH_NORMAL
// 100).
struct FontFace {
    std::string postScriptName;
    std::string family;
    std::string style;  // "Regular", "Bold", "Book", "Oblique", ...
    int weight = 80;
    int slant = 0;
    int width = 100;

    FontTraits traits() const;
    bool operator==(const FontFace&) const = default;
};

class FontManager {
public:
    // The same face at another size.
    static Font convertFont(const Font& font, double pointSize);
    // A face of the same family that has the font's traits plus `traits`, at the same size: of an
    // installed font, the family's face with most of them (bold for bold italic in a family without
    // a bold italic face), the font itself when no face adds one; of a font that is not installed,
    // the name with the style suffix.
    static Font convertFont(const Font& font, FontTraits traits);

    static FontTraits traitsOfFontNamed(std::string_view postScriptName);
    // Whether fontconfig knows a face with this PostScript name.
    static bool isFontInstalled(std::string_view postScriptName);

    // The face that draws text in a font: the installed face of that PostScript name; otherwise the
    // name's family part with its style suffix ("-Bold", "-Italic", "-Oblique", "-BoldItalic",
    // "-BoldOblique") as weight and slant, through fontconfig's substitution rules ("Helvetica" is
    // drawn with a metric-compatible sans face where one is installed), which always finds some
    // face. A substitution is logged once per name.
    static FontFace faceForFontNamed(std::string_view postScriptName);

    // The family names of every installed face, each once, in fontconfig's order.
    static std::vector<std::string> availableFontFamilies();
    // The installed faces of a family, lightest first and upright before slanted at one weight;
    // empty for a family that is not installed.
    static std::vector<FontFace> availableMembersOfFontFamily(std::string_view family);
};

}  // namespace platform::text
