/*
 * Moves attributed strings to and from two byte forms, keyed archives and RTFD, and derives
 * restyled or trimmed strings from them. A deep copy is a round trip through the archive pair: one
 * function encodes, the other decodes and reports failure as null. The RTFD pair works through a
 * text view borrowed from a shared pool, so each must take its result out before handing the view
 * back. The input strings are read only; results come back as separate return values.
 */
#include <PVCore/model/NSAttributedString+PVAdditions.h>

#include <PVCore/render/PVTextViewPool.h>

#include <Platform/foundation/Exception.h>
#include <Platform/foundation/KeyedArchiver.h>
#include <Platform/foundation/KeyedUnarchiver.h>
#include <Platform/text/FontManager.h>
#include <Platform/text/UTF16.h>

#include <VQFoundation/VQLog.h>

#include <algorithm>

using namespace platform::text;

namespace {

// The string as a shared object, for the archiver: itself when a shared_ptr owns it, else a copy.
std::shared_ptr<const AttributedString> shared(const AttributedString& string) {
    // A string with no shared owner, such as one on the stack, makes lock() return null; the cast
    // passes that on and the copy below is used.
    if (auto owner = std::static_pointer_cast<const AttributedString>(string.weak_from_this().lock())) return owner;
    return string.copy();
}

// HSB saturation of the colour in RGB; a colour without an RGB form counts as grey.
double saturation(const platform::Color& color) {
    auto rgba = color.rgba();
    if (!rgba) return 0;
    double high = std::max({rgba->red, rgba->green, rgba->blue});
    double low = std::min({rgba->red, rgba->green, rgba->blue});
    // The test on high keeps black, where all components are 0, from dividing by zero.
    return high > 0 ? (high - low) / high : 0;
}

}  // namespace

std::shared_ptr<AttributedString> deepCopy(const AttributedString& string) {
    // Only a failed decode leads to the plain copy; an exception thrown while archiving passes to
    // the caller.
    if (auto copy = attributedStringWithArchiveData(archiveData(string))) return copy;
    return string.copy();
}

platform::Data RTFDData(const AttributedString& string) {
    auto view = PVTextViewPool::popTextView();
    view->textStorage()->appendAttributedString(string);
    // The range is that of the storage, not of the argument, so the view must come from the pool
    // empty or its old text would be exported too.
    platform::Data data = view->RTFDFromRange(completeRange(*view->textStorage()));
    PVTextViewPool::pushTextView(std::move(view));
    return data;
}

std::shared_ptr<AttributedString> attributedStringWithRTFDData(const std::optional<platform::Data>& data) {
    auto view = PVTextViewPool::popTextView();
    if (data) view->replaceCharactersInRangeWithRTFD(completeRange(*view->textStorage()), *data);
    // Without data the storage is copied as it came from the pool. The copy must precede the push,
    // after which the view can be lent out again.
    auto copy = view->textStorage()->copy();
    PVTextViewPool::pushTextView(std::move(view));
    return copy;
}

platform::Data archiveData(const AttributedString& string) {
    // The cast drops const for the Value. The object may be the caller's own string, so nothing
    // may be changed through this pointer.
    auto object = std::const_pointer_cast<AttributedString>(shared(string));
    return platform::KeyedArchiver::archivedDataWithRootValue(platform::Value(object));
}

std::shared_ptr<AttributedString> attributedStringWithArchiveData(const std::optional<platform::Data>& data) {
    if (!data) return nullptr;
    try {
        platform::Value root = platform::KeyedUnarchiver::unarchivedValueFromData(*data, attributedStringArchiveClasses());
        auto string = root.isObject() ? std::dynamic_pointer_cast<AttributedString>(root.asObject()) : nullptr;
        if (!string) VQLog("%s: the archive holds no attributed string", __PRETTY_FUNCTION__);
        return string;
    } catch (const platform::Exception& e) {
        VQLog("%s: %s", __PRETTY_FUNCTION__, e.reason().c_str());
        return nullptr;
    }
}

platform::Range completeRange(const AttributedString& string) { return platform::Range{0, string.length()}; }

void logShadows(const AttributedString& string) {
    // Taken outside the lambda, where __func__ would name the lambda's call operator instead.
    const char* operation = __func__;
    string.enumerateAttributes(completeRange(string), [&](const Attributes& attributes, platform::Range range, bool&) {
        const Shadow* shadow = attributeAs<Shadow>(attributes, ShadowAttributeName);
        VQLog("%s  inRange=%s\tshadow=%p %s", operation, platform::stringFromRange(range).c_str(),
              static_cast<const void*>(shadow), shadow ? shadow->description().c_str() : "");
    });
    VQLog("\n");
}

std::shared_ptr<MutableAttributedString> stringWithBaseFont(const AttributedString& string, const Font& baseFont,
                                                            const platform::Color& neutralColor) {
    auto result = MutableAttributedString::makeWithUTF16(
        string.utf16(), {{FontAttributeName, baseFont}, {ForegroundColorAttributeName, neutralColor}});
    result->beginEditing();
    string.enumerateAttributes(completeRange(string), [&](const Attributes& runAttributes, platform::Range range, bool&) {
        // Starts from the run's own attributes because setAttributes replaces the whole set; those
        // not overridden below survive.
        Attributes attributes = runAttributes;
        const platform::Color* color = attributeAs<platform::Color>(runAttributes, ForegroundColorAttributeName);
        // For example, RGB 0.8, 0.76, 0.76 has saturation 0.05 and turns neutral, while 0.8, 0.6,
        // 0.6 has 0.25 and stays.
        if (!color || saturation(*color) < 0.1) attributes.insert_or_assign(ForegroundColorAttributeName, neutralColor);
        const Font* font = attributeAs<Font>(runAttributes, FontAttributeName);
        // Only the traits are taken from the run's font, so its family and size are dropped.
        attributes.insert_or_assign(FontAttributeName,
                                    font ? FontManager::convertFont(baseFont, font->traits()) : baseFont);
        if (const ParagraphStyle* style = attributeAs<ParagraphStyle>(runAttributes, ParagraphStyleAttributeName)) {
            ParagraphStyle left = *style;
            left.alignment = TextAlignment::Left;
            attributes.insert_or_assign(ParagraphStyleAttributeName, left);
        }
        // The range comes from the source but fits the result, since both hold the same UTF-16
        // units.
        result->setAttributes(attributes, range);
    });
    result->endEditing();
    return result;
}

std::shared_ptr<AttributedString> attributedStringByTrimmingCharactersInSet(const AttributedString& string,
                                                                           const CharacterSet& set) {
    const std::u16string& units = string.utf16();
    const size_t n = units.size();
    // Leaves early because the code point reads below need at least one unit.
    if (n == 0) return string.copy();
    size_t firstLength = 1;
    const bool startsWithMember = set.characterIsMember(codePointAt(units, 0, &firstLength));
    // Works in code points so that a surrogate pair is removed whole, never split.
    const size_t lastStart = codePointStartBefore(units, n);
    const bool endsWithMember = set.characterIsMember(codePointAt(units, lastStart));
    size_t from = 0;
    size_t to = n;
    // A lastStart of 0 means a single code point, which must not be cut from both ends: one space
    // would give from 1 and to 0, and the unsigned length would wrap. It takes the next branch
    // instead and yields an empty range. Two spaces give from 1 and to 1, also empty.
    if (startsWithMember && endsWithMember && lastStart != 0) {
        from = firstLength;
        to = lastStart;
    } else if (endsWithMember) {
        to = lastStart;
    } else if (startsWithMember) {
        from = firstLength;
    }
    return string.attributedSubstringFromRange(platform::Range{from, to - from});
}
