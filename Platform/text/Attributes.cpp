/*
 * Reads plain attributes as numbers and turns attribute values and whole dictionaries into text
 * for logs.
 */
#include <Platform/text/Attributes.h>

namespace platform::text {

std::optional<double> numberAttribute(const Attributes& attributes, std::string_view name) {
    // A typed value such as a Font gives null here just as a missing name does, so both end as
    // nullopt.
    const Value* value = attributeAs<Value>(attributes, name);
    if (!value || !value->isNumber()) return std::nullopt;
    return value->doubleValue();
}

std::string describeAttributeValue(const AttributeValue& value) {
    // std::visit needs an overload that accepts each kind in AttributeValue, so a kind added there
    // needs one here.
    struct Describe {
        std::string operator()(const Value& v) const { return v.description(); }
        std::string operator()(const Font& f) const { return f.description(); }
        std::string operator()(const Color& c) const { return c.description(); }
        std::string operator()(const ParagraphStyle& p) const { return p.description(); }
        std::string operator()(const Shadow& s) const { return s.description(); }
        std::string operator()(const TextAttachment& a) const {
            // An attachment without contents is reported as 0 bytes.
            return "attachment \"" + a.fileName + "\" (" + std::to_string(a.contents ? a.contents->size() : 0) +
                   " bytes)";
        }
    };
    return std::visit(Describe{}, value);
}

std::string describeAttributes(const Attributes& attributes) {
    std::string text = "{";
    for (const auto& [name, value] : attributes) {
        // A size above 1 means a pair already follows the brace, so an empty dictionary gives
        // "{}".
        if (text.size() > 1) text += "; ";
        text += name + " = " + describeAttributeValue(value);
    }
    return text + "}";
}

}  // namespace platform::text
