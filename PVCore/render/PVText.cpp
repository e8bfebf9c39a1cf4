/*
 * Measures attributed text with a layout manager made for the call, and reads or changes
 * attributes run by run in a text view's storage. Nothing is kept here between calls. The readers
 * take the first run as the reference and stop at the first run that differs. The whole-text and
 * font readers go through the ranged attribute reader and so share its defaults, while
 * attributesForView and opacityForView look at the stored attributes without them.
 */
#include <PVCore/render/PVText.h>

#include <Platform/foundation/Color.h>

#include <cmath>

using platform::Range;
using platform::Size;
using namespace platform::text;

namespace {

// Stands in for a missing attribute during comparison, so a run with an explicit Helvetica 12 and
// a run with no font count as equal. An unlisted name yields nothing, and two runs lacking it are
// equal too.
std::optional<AttributeValue> defaultValueForAttribute(std::string_view name) {
    using platform::Value;
    if (name == FontAttributeName) return Font("Helvetica", 12);
    if (name == ForegroundColorAttributeName) return platform::Color::rgb(0, 0, 0, 1);
    if (name == ParagraphStyleAttributeName) return ParagraphStyle{};
    if (name == CursorAttributeName) return Value("IBeamCursor");
    if (name == LigatureAttributeName) return Value(1);
    if (name == SuperscriptAttributeName || name == UnderlineStyleAttributeName ||
        name == StrikethroughStyleAttributeName)
        return Value(0);
    if (name == StrokeWidthAttributeName || name == ObliquenessAttributeName || name == ExpansionAttributeName)
        return Value(0.0);
    return std::nullopt;
}

}  // namespace

// The text plays no part in the result. With a wrap width of 500, a width of 200 gives 200, while
// 0 or -1 gives 500.
Size PVText::layoutSizeForTextStorage(const AttributedString&, double width, double autoWrapWidth) {
    return {width > 0 ? width : autoWrapWidth, LayoutManager::kUnlimitedSize};
}

Size PVText::naturalSizeForTextStorage(const std::shared_ptr<const AttributedString>& storage, double width,
                                       double autoWrapWidth) {
    if (!storage) return {};
    std::unique_ptr<LayoutManager> layoutManager = _layoutManager();
    layoutManager->setTextContainerSize(layoutSizeForTextStorage(*storage, width, autoWrapWidth));
    layoutManager->setTextStorage(storage);
    // The size is copied out while the text is still attached, because the next step takes the
    // text away from the layout manager.
    const Size used = layoutManager->usedRectForTextContainer().size;
    layoutManager->setTextStorage(nullptr);
    return used;
}

std::unique_ptr<LayoutManager> PVText::_layoutManager() { return std::make_unique<LayoutManager>(); }

std::optional<AttributeValue> PVText::attributeWithName(std::string_view name, const TextView* view, Range range,
                                                        bool* unique) {
    // Written before the early return, so the caller's flag has a value even when there is nothing
    // to read.
    if (unique) *unique = true;
    if (!view || range.length == 0) return std::nullopt;
    const AttributedString& text = *view->textStorage();
    std::optional<AttributeValue> first;
    // An empty `first` can mean that the first run has no value and no default, so a separate flag
    // has to tell that from no run seen yet.
    bool started = false;
    text.enumerateAttribute(name, range, [&](const AttributeValue* value, Range, bool& stop) {
        std::optional<AttributeValue> current = value ? std::optional<AttributeValue>(*value)
                                                      : defaultValueForAttribute(name);
        if (!started) {
            first = std::move(current);
            started = true;
        } else if (current != first) {
            if (unique) *unique = false;
            stop = true;
        }
    });
    return first;
}

std::optional<AttributeValue> PVText::attributeWithName(std::string_view name, const TextView* view, bool* unique) {
    // A missing view becomes a zero length, which the ranged form answers with nothing and unique.
    const unsigned long length = view ? view->textStorage()->length() : 0;
    return attributeWithName(name, view, Range{0, length}, unique);
}

std::optional<Attributes> PVText::attributesForView(const TextView* view, Range range) {
    if (!view || range.length == 0) return std::nullopt;
    std::optional<Attributes> first;
    bool equal = true;
    view->textStorage()->enumerateAttributes(range, [&](const Attributes& attributes, Range, bool& stop) {
        // Unlike the single-attribute reader, this needs no flag: a run's attributes are always
        // stored, even as an empty set, so `first` is empty only before the first run.
        if (!first) {
            first = attributes;
        } else if (attributes != *first) {
            equal = false;
            stop = true;
        }
    });
    return equal ? first : std::nullopt;
}

std::optional<Font> PVText::fontForView(const TextView* view, Range range) {
    std::optional<AttributeValue> value = attributeWithName(FontAttributeName, view, range, nullptr);
    // The default fills in a missing font, so nothing comes back only for no view, an empty range
    // or a first value that is not a font.
    if (const Font* font = value ? std::get_if<Font>(&*value) : nullptr) return *font;
    return std::nullopt;
}

void PVText::setOpacity(double opacity, TextView* view) {
    if (!view) return;
    MutableAttributedString& text = *view->textStorage();
    text.beginEditing();
    text.enumerateAttribute(ForegroundColorAttributeName, Range{0, text.length()},
                            [&](const AttributeValue* value, Range range, bool&) {
                                const platform::Color* color = value ? std::get_if<platform::Color>(value) : nullptr;
                                const platform::Color::RGBA rgba =
                                    (color ? color->rgba() : std::nullopt).value_or(platform::Color::RGBA{});
                                // The opacity replaces the old alpha and is not multiplied into
                                // it: alpha 0.5 with opacity 0.8 becomes 0.8, not 0.4. Working run
                                // by run keeps differently coloured runs apart. A colour that has
                                // no RGB form is treated like a missing one.
                                text.addAttribute(ForegroundColorAttributeName,
                                                  platform::Color::rgb(rgba.red, rgba.green, rgba.blue, opacity), range);
                            });
    text.endEditing();
}

double PVText::opacityForView(const TextView* view) {
    // Empty text has to be answered first, since there is no character at index 0 to ask about.
    if (!view || view->textStorage()->length() == 0) return 1.0;
    std::optional<AttributeValue> value = view->textStorage()->attributeAtIndex(ForegroundColorAttributeName, 0);
    const platform::Color* color = value ? std::get_if<platform::Color>(&*value) : nullptr;
    std::optional<platform::Color::RGBA> rgba = color ? color->rgba() : std::nullopt;
    return rgba ? rgba->alpha : 1.0;
}
