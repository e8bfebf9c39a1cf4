/*
 * Keeps a font's size usable and its style tied to the installed fonts: an unusable size becomes
 * 12, and traits are looked up on each call.
 */
#include <Platform/text/Font.h>

#include <Platform/foundation/NumberText.h>
#include <Platform/text/FontManager.h>

#include <cmath>

namespace platform::text {

Font::Font(std::string postScriptName, double pointSize)
    : name_(std::move(postScriptName)), size_(std::isfinite(pointSize) && pointSize > 0 ? pointSize : 12.0) {}

FontTraits Font::traits() const { return FontManager::traitsOfFontNamed(name_); }

std::string Font::description() const { return "\"" + name_ + "\" " + shortestDouble(size_) + " pt"; }

}  // namespace platform::text
