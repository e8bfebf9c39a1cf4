#pragma once
// The attributes of a run of attributed text: a dictionary from the text system's attribute names
// ("NSFont", "NSColor", ...) to values. The typed attributes are values of their own classes; every
// other attribute ("NSKern", "NSUnderline", "NSBaselineOffset", and names this system does not
// know) is a plain Value, kept as it came.
#include <Platform/foundation/Color.h>
#include <Platform/foundation/Value.h>
#include <Platform/text/Font.h>
#include <Platform/text/ParagraphStyle.h>
#include <Platform/text/Shadow.h>
#include <Platform/text/TextAttachment.h>

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace platform::text {

inline constexpr const char* FontAttributeName = "NSFont";                        // Font
inline constexpr const char* ForegroundColorAttributeName = "NSColor";           // Color
inline constexpr const char* BackgroundColorAttributeName = "NSBackgroundColor"; // Color
inline constexpr const char* ParagraphStyleAttributeName = "NSParagraphStyle";   // ParagraphStyle
inline constexpr const char* ShadowAttributeName = "NSShadow";                   // Shadow
inline constexpr const char* AttachmentAttributeName = "NSAttachment";           // TextAttachment
inline constexpr const char* KernAttributeName = "NSKern";                       // number, points
inline constexpr const char* UnderlineStyleAttributeName = "NSUnderline";        // number, 0 none, 1 single
inline constexpr const char* StrikethroughStyleAttributeName = "NSStrikethrough"; // number
inline constexpr const char* BaselineOffsetAttributeName = "NSBaselineOffset";   // number, points up
inline constexpr const char* LigatureAttributeName = "NSLigature";               // number
inline constexpr const char* SuperscriptAttributeName = "NSSuperScript";         // number
inline constexpr const char* StrokeWidthAttributeName = "NSStrokeWidth";         // number
inline constexpr const char* ObliquenessAttributeName = "NSObliqueness";         // number
inline constexpr const char* ExpansionAttributeName = "NSExpansion";             // number
inline constexpr const char* CursorAttributeName = "NSCursor";                   // cursor name, "IBeamCursor"

using AttributeValue = std::variant<Value, Font, Color, ParagraphStyle, Shadow, TextAttachment>;
using Attributes = std::map<std::string, AttributeValue, std::less<>>;

// The attribute as a T, or null when it is missing or of another kind.
template <class T>
const T* attributeAs(const Attributes& attributes, std::string_view name) {
    auto it = attributes.find(name);
    return it == attributes.end() ? nullptr : std::get_if<T>(&it->second);
}

// A plain attribute as a number, or nothing when it is missing or not a number.
std::optional<double> numberAttribute(const Attributes& attributes, std::string_view name);

// "name = value" pairs, for logs.
std::string describeAttributeValue(const AttributeValue& value);
std::string describeAttributes(const Attributes& attributes);

}  // namespace platform::text
