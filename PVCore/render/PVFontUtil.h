#pragma once
// PVFontUtil: font look-ups and font pop-up menus for an editing client: the family and style of a
// font, fonts by family and style name, and pop-up buttons listing the installed families or one
// family's styles. Families and members come from fontconfig (FontManager); a font that is not
// installed answers for the face that draws it ("Helvetica-Bold" is "Liberation Sans" "Bold" where
// that is installed). Nothing inside the player calls these.
//
// Class operations; any thread (a pop-up button is used by one thread at a time). Failures log
// "Error in %s - ..." with the operation's name and answer nothing.
#include <Platform/app/PopUpButton.h>
#include <Platform/text/Font.h>

#include <optional>
#include <string>

class PVFontUtil {
public:
    static std::optional<std::string> fontFamily(const platform::text::Font* font);
    // The style name of the font's face within its family.
    static std::optional<std::string> fontStyle(const platform::text::Font* font);
    // 0 for no font.
    static float fontSize(const platform::text::Font* font);

    // Every installed family, sorted case-insensitively.
    static void buildFontFamilyPopup(platform::PopUpButton* popup);
    // The family's style names, lightest first; the selection stays on the title it had when the
    // family has that style, else goes to the first item.
    static void buildFontStylePopup(platform::PopUpButton* popup, const std::optional<std::string>& family);
    // The family's member of that style name at the size; nothing when there is none, or for no
    // family or style or a size not above 0.
    static std::optional<platform::text::Font> createFontWithFamily(const std::optional<std::string>& family,
                                                                    const std::optional<std::string>& style,
                                                                    float size);
};
