#pragma once
// AttributedString: text whose runs of characters carry attributes (font, colours, paragraph
// style, shadow, kerning, ...), the form in which titles and slide notes hold their text.
//
// The characters are kept as UTF-16 code units, and every index, length and range counts those
// units, as the archive and RTF forms do; `string()` gives the text as UTF-8. A range that reaches
// past the end is cut to the text (a location past the end becomes the end). The runs cover the
// text without gaps; neighbouring runs with equal attributes are one run.
//
// An AttributedString never changes after it is made, so it may be read from any thread; a
// MutableAttributedString is changed by one thread at a time and is not to be read meanwhile.
//
// Archive form (keyed archives, under the platform's class names "NSAttributedString" and
// "NSMutableAttributedString"; AttributedString+Archive.cpp): "NSString", the text; "NSAttributes",
// the attribute dictionary of a single run, or an array of the distinct dictionaries with
// "NSAttributeInfo", data of LEB128 pairs (run length in UTF-16 units, index into the array).
// Fonts, colours, paragraph styles, tab stops and shadows are archived as "NSFont", "NSColor",
// "NSParagraphStyle", "NSTextTab" and "NSShadow" records; attachments are not archived.
#include <Platform/foundation/Coding.h>
#include <Platform/foundation/KeyedUnarchiver.h>
#include <Platform/foundation/Object.h>
#include <Platform/foundation/Range.h>
#include <Platform/text/Attributes.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform::text {

class MutableAttributedString;

class AttributedString : public Object, public Coding {
public:
    struct Run {
        unsigned long length = 0;
        Attributes attributes;
        bool operator==(const Run&) const = default;
    };

    // For make<T>; use the factories.
    AttributedString() = default;

    // The text (UTF-8, bad bytes become U+FFFD) with one set of attributes over all of it.
    static std::shared_ptr<AttributedString> make(std::string_view text = {}, const Attributes& attributes = {});
    static std::shared_ptr<AttributedString> makeWithUTF16(std::u16string text, const Attributes& attributes = {});
    static std::shared_ptr<AttributedString> makeWithAttributedString(const AttributedString& other);

    unsigned long length() const { return text_.size(); }
    std::string string() const;
    const std::u16string& utf16() const { return text_; }
    const std::vector<Run>& runs() const { return runs_; }

    // The attributes of the character at `index`, and the range of its run; no attributes and the
    // empty range at the end for an index at or past the end.
    Attributes attributesAtIndex(unsigned long index, Range* effectiveRange = nullptr) const;
    // One attribute of the character at `index`, with the range of its run.
    std::optional<AttributeValue> attributeAtIndex(std::string_view name, unsigned long index,
                                                   Range* effectiveRange = nullptr) const;

    // Calls `block` for each run inside `range`, in order, with the run's attributes and its part
    // of the range; setting `stop` ends the walk. The runs are taken before the first call, so the
    // block may change the string's attributes.
    using AttributesBlock = std::function<void(const Attributes&, Range, bool& stop)>;
    void enumerateAttributes(Range range, const AttributesBlock& block) const;
    // The same for one attribute: neighbouring runs with an equal value (or both without it) come
    // as one range; the value is null where the attribute is missing.
    using AttributeBlock = std::function<void(const AttributeValue*, Range, bool& stop)>;
    void enumerateAttribute(std::string_view name, Range range, const AttributeBlock& block) const;

    std::shared_ptr<AttributedString> attributedSubstringFromRange(Range range) const;
    // Copies of the text and attributes; they share nothing that can change.
    std::shared_ptr<AttributedString> copy() const;
    std::shared_ptr<MutableAttributedString> mutableCopy() const;

    bool isEqualToAttributedString(const AttributedString& other) const;

    // "NSAttributedString" / "NSMutableAttributedString", the names the archive form uses.
    std::string className() const override;
    // The text and each run's attributes, for logs.
    std::string description() const override;

    // ---- Archive (AttributedString+Archive.cpp) ----

    void encodeWithCoder(KeyedArchiver& coder) const override;
    // Throws platform::Exception (Malformed) for runs that do not cover the text or name a
    // dictionary outside the array, and for a LEB128 number longer than 5 bytes.
    bool initWithCoder(KeyedUnarchiver& coder) override;

protected:
    // The run index that begins at `index` (splitting a run there), or runs_.size() at the end.
    size_t splitRunAt(unsigned long index);
    // Joins neighbouring equal runs and drops empty ones.
    void coalesceRuns();
    void setContents(std::u16string text, std::vector<Run> runs);

    std::u16string text_;
    std::vector<Run> runs_;
};

// The classes an archive of attributed text may hold, for KeyedUnarchiver: the property-list
// classes, the two attributed-string classes and the classes of their attribute values (no
// attachment classes).
const KeyedUnarchiver::ClassSet& attributedStringArchiveClasses();

}  // namespace platform::text
