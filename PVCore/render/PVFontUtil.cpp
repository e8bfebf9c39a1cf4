/*
 * Answers questions about a font and fills font menus from FontManager's faces. A font is resolved
 * to a face by its name; style look-ups and font creation then search the members of a family. The
 * titles put into the two pop-ups are the same family and style strings that createFontWithFamily
 * takes, so a client can pass a selection straight back. No state is kept between calls.
 */
#include <PVCore/render/PVFontUtil.h>

#include <Platform/foundation/StringCompare.h>
#include <Platform/text/FontManager.h>
#include <VQFoundation/VQLog.h>

#include <algorithm>

using platform::text::Font;
using platform::text::FontFace;
using platform::text::FontManager;

std::optional<std::string> PVFontUtil::fontFamily(const Font* font) {
    if (!font) {
        VQLog("Error in %s - inFont is nil...", __PRETTY_FUNCTION__);
        return std::nullopt;
    }
    return FontManager::faceForFontNamed(font->fontName()).family;
}

std::optional<std::string> PVFontUtil::fontStyle(const Font* font) {
    if (!font) {
        VQLog("Error in %s - inFont is nil...", __PRETTY_FUNCTION__);
        return std::nullopt;
    }
    const FontFace face = FontManager::faceForFontNamed(font->fontName());
    // Both names are needed below: the family to list the members, the PostScript name to find the
    // face among them.
    if (face.postScriptName.empty() || face.family.empty()) {
        VQLog("Error in %s - Couldn't get font name or family...", __PRETTY_FUNCTION__);
        return std::nullopt;
    }
    const std::vector<FontFace> members = FontManager::availableMembersOfFontFamily(face.family);
    if (members.empty()) {
        VQLog("Error in %s - Couldn't get members of font family...", __PRETTY_FUNCTION__);
        return std::nullopt;
    }
    // The style name comes from the family's member list, not from the resolved face, and a face
    // missing from that list gives nullopt without a log line.
    for (const FontFace& member : members)
        if (member.postScriptName == face.postScriptName) return member.style;
    return std::nullopt;
}

float PVFontUtil::fontSize(const Font* font) {
    if (!font) {
        VQLog("Error in %s - inFont is nil...", __PRETTY_FUNCTION__);
        return 0;
    }
    return float(font->pointSize());
}

void PVFontUtil::buildFontFamilyPopup(platform::PopUpButton* popup) {
    if (!popup) {
        VQLog("Error in %s - inPopup is nil...", __PRETTY_FUNCTION__);
        return;
    }
    popup->removeAllItems();
    std::vector<std::string> families = FontManager::availableFontFamilies();
    if (families.empty()) {
        VQLog("Error in %s - couldn't get font families...", __PRETTY_FUNCTION__);
        return;
    }
    // Names that differ only in case compare equal here, and std::sort leaves the order of such
    // names unspecified.
    std::sort(families.begin(), families.end(), [](const std::string& a, const std::string& b) {
        return platform::compareStrings(a, b, platform::CaseInsensitiveSearch) < 0;
    });
    for (std::string& family : families) popup->addItemWithTitle(std::move(family));
}

void PVFontUtil::buildFontStylePopup(platform::PopUpButton* popup, const std::optional<std::string>& family) {
    if (!popup || !family) {
        VQLog("Error in %s - inPopup or inFamily is nil...", __PRETTY_FUNCTION__);
        return;
    }
    // The title and the item count are read before the items are removed, since the selection made
    // at the end depends on both.
    const std::optional<std::string> selectedTitle = popup->titleOfSelectedItem();
    const bool hadItems = popup->numberOfItems() > 0;
    const std::vector<FontFace> members = FontManager::availableMembersOfFontFamily(*family);
    if (members.empty()) {
        VQLog("Error in %s - couldn't get font family members...", __PRETTY_FUNCTION__);
    } else {
        popup->removeAllItems();
        for (const FontFace& member : members) popup->addItemWithTitle(member.style);
    }
    // With no members the old items are still there, so this reselects the old title. A pop-up
    // that started empty and had no title gets no explicit selection here.
    if (selectedTitle && popup->indexOfItemWithTitle(*selectedTitle) >= 0)
        popup->selectItemWithTitle(*selectedTitle);
    else if (hadItems)
        popup->selectItemAtIndex(0);
}

std::optional<Font> PVFontUtil::createFontWithFamily(const std::optional<std::string>& family,
                                                     const std::optional<std::string>& style, float size) {
    // Writing the test as !(size > 0) refuses NaN as well as 0 and negative sizes.
    if (!family || !style || !(size > 0)) {
        VQLog("Error in %s - one of the parameters is nil...", __PRETTY_FUNCTION__);
        return std::nullopt;
    }
    // The style must match exactly, including case; if two members share a style name, the first
    // one listed wins.
    for (const FontFace& member : FontManager::availableMembersOfFontFamily(*family))
        if (member.style == *style) return Font(member.postScriptName, size);
    return std::nullopt;
}
