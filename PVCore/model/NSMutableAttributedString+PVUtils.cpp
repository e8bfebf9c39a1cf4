/*
 * Edits attributed text by walking its attribute runs and writing changed copies of the values
 * back over the same ranges. The loops that change attributes run between beginEditing and
 * endEditing, so each call is one batch of edits. Whole-text replacement works differently: the
 * new content is read first, and the target is overwritten after that reading has succeeded. The
 * line-spacing edits share one template that takes the change as a callable, while the kerning
 * functions narrow down from the whole string to a range and then to a single character.
 */
#include <PVCore/model/NSMutableAttributedString+PVUtils.h>

#include <PVCore/model/NSAttributedString+PVAdditions.h>
#include <PVCore/render/PVTextViewPool.h>

#include <Platform/text/FontManager.h>

#include <VQFoundation/VQLog.h>

#include <cmath>

using namespace platform::text;
using platform::Range;
using platform::Value;

namespace {

// Calls `change` on the paragraph style of every run in the range, a default style where a run
// has none, and stores the changed styles.
template <class Change>
void changeParagraphStyles(MutableAttributedString& string, Range range, Change change) {
    string.beginEditing();
    string.enumerateAttribute(ParagraphStyleAttributeName, range, [&](const AttributeValue* value, Range part, bool&) {
        const ParagraphStyle* current = value ? std::get_if<ParagraphStyle>(value) : nullptr;
        // Works on a copy of the run's style, so the fields that `change` leaves alone keep their
        // values.
        ParagraphStyle style = current ? *current : ParagraphStyle{};
        change(style);
        string.addAttribute(ParagraphStyleAttributeName, style, part);
    });
    string.endEditing();
}

}  // namespace

void replaceWithRTFDData(MutableAttributedString& string, const std::optional<platform::Data>& data) {
    if (!data) return;
    auto view = PVTextViewPool::popTextView();
    // The pooled view may still hold earlier text, so its complete range is replaced, not appended
    // to.
    if (view->replaceCharactersInRangeWithRTFD(completeRange(*view->textStorage()), *data))
        string.setAttributedString(*view->textStorage());
    // The view goes back to the pool whether or not the data could be read.
    PVTextViewPool::pushTextView(std::move(view));
}

std::shared_ptr<MutableAttributedString> mutableAttributedStringWithRTFDData(const std::optional<platform::Data>& data) {
    return attributedStringWithRTFDData(data)->mutableCopy();
}

void replaceWithArchiveData(MutableAttributedString& string, const std::optional<platform::Data>& data) {
    if (auto unarchived = attributedStringWithArchiveData(data)) string.setAttributedString(*unarchived);
}

std::shared_ptr<AttributedString> mutableAttributedStringWithArchiveData(const std::optional<platform::Data>& data) {
    return attributedStringWithArchiveData(data);
}

void scaleWithFactor(MutableAttributedString& string, double factor, bool fonts, bool shadows) {
    if (factor == 1.0) return;
    // NaN compares unequal to 1.0 and so gets past the test above; it is stopped here together
    // with the infinities, before it can reach a font size.
    if (!std::isfinite(factor)) {
        VQLog("%s: the factor %f is not a number; the text is not scaled", __PRETTY_FUNCTION__, factor);
        return;
    }
    string.beginEditing();
    string.enumerateAttributes(completeRange(string), [&](const Attributes& attributes, Range range, bool&) {
        if (fonts) {
            // A run without a font stays without one. A 24 point font at a factor of 0.5 becomes
            // 12 points.
            if (const Font* font = attributeAs<Font>(attributes, FontAttributeName))
                string.addAttribute(FontAttributeName, FontManager::convertFont(*font, font->pointSize() * factor), range);
            if (const ParagraphStyle* style = attributeAs<ParagraphStyle>(attributes, ParagraphStyleAttributeName)) {
                ParagraphStyle scaled = *style;
                scaled.lineSpacing *= factor;
                string.addAttribute(ParagraphStyleAttributeName, scaled, range);
            }
            if (auto kern = numberAttribute(attributes, KernAttributeName))
                string.addAttribute(KernAttributeName, Value(*kern * factor), range);
        }
        if (shadows) {
            if (const Shadow* shadow = attributeAs<Shadow>(attributes, ShadowAttributeName)) {
                // The scaled shadow is built anew from color, offset and blur. At a factor of 1.5
                // an offset of (2, -4) becomes (3, -6) and a blur of 4 becomes 6.
                Shadow scaled;
                scaled.shadowColor = shadow->shadowColor;
                scaled.shadowOffset = {shadow->shadowOffset.width * factor, shadow->shadowOffset.height * factor};
                scaled.shadowBlurRadius = shadow->shadowBlurRadius * factor;
                string.addAttribute(ShadowAttributeName, scaled, range);
            }
        }
    });
    string.endEditing();
}

void setLineSpacing(MutableAttributedString& string, double spacing, Range range) {
    changeParagraphStyles(string, range, [&](ParagraphStyle& style) { style.lineSpacing = spacing; });
}

double lineSpacingInRange(const AttributedString& string, Range range, bool* unique) {
    std::optional<double> first;
    bool same = true;
    string.enumerateAttribute(ParagraphStyleAttributeName, range, [&](const AttributeValue* value, Range, bool& stop) {
        const ParagraphStyle* style = value ? std::get_if<ParagraphStyle>(value) : nullptr;
        double spacing = style ? style->lineSpacing : 0;
        // The first run sets the value to compare with. Spacings of 2, 2, 5 and 2 stop at the
        // third run and give 2 with `unique` false. If no run is visited, the result is 0 and
        // `unique` is true.
        if (!first) {
            first = spacing;
        } else if (spacing != *first) {
            same = false;
            stop = true;
        }
    });
    if (unique) *unique = same;
    return first.value_or(0);
}

void addLineSpacingDelta(MutableAttributedString& string, double delta, Range range) {
    changeParagraphStyles(string, range, [&](ParagraphStyle& style) { style.lineSpacing += delta; });
}

void setStandardKerningAtLineEnds(MutableAttributedString& string) {
    setStandardKerningAtLineEndsInRange(string, completeRange(string));
}

void setStandardKerningAtLineEndsInRange(MutableAttributedString& string, Range range) {
    const unsigned long n = string.length();
    // Cutting the length to n first keeps a huge length from overflowing the sum. With n = 10 and
    // the range {8, 5} the sum 13 is cut to 10, so positions 8, 9 and 10 are looked at.
    const unsigned long end = std::min(range.location + std::min(range.length, n), n);
    string.beginEditing();
    // The end position is included on purpose: for "Hello\nWorld" and the range {0, 5}, the line
    // feed at 5 lies just past the range and still gets its kerning.
    for (unsigned long i = range.location; i <= end; ++i) {
        // The end of the string has no character of its own: its last character takes the kerning.
        if (i == n) {
            if (n > 0) setStandardKerningInRange(string, Range{n - 1, 1});
        } else if (string.utf16()[i] == u'\n') {
            setStandardKerningInRange(string, Range{i, 1});
        }
    }
    string.endEditing();
}

void setStandardKerningInRange(MutableAttributedString& string, Range range) {
    string.removeAttribute(KernAttributeName, range);
    // The attribute is present with the number 0.0, not absent, and scaleWithFactor keeps it at
    // 0.0.
    string.addAttribute(KernAttributeName, Value(0.0), range);
}
