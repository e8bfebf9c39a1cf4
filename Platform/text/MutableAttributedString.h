#pragma once
// MutableAttributedString: an AttributedString that is changed in place: characters replaced,
// attributes set, added and removed over ranges. Ranges past the end are cut to the text.
//
// Edits between beginEditing and endEditing are batched: neighbouring equal runs are joined once,
// at the outermost endEditing, instead of after every edit.
//
// One thread at a time; not to be read on another thread while it changes.
#include <Platform/text/AttributedString.h>

#include <memory>
#include <string_view>

namespace platform::text {

class MutableAttributedString : public AttributedString {
public:
    MutableAttributedString() = default;

    static std::shared_ptr<MutableAttributedString> make(std::string_view text = {},
                                                         const Attributes& attributes = {});
    static std::shared_ptr<MutableAttributedString> makeWithUTF16(std::u16string text,
                                                                  const Attributes& attributes = {});
    static std::shared_ptr<MutableAttributedString> makeWithAttributedString(const AttributedString& other);

    // The new characters take the attributes of the first replaced character, or of the one before
    // the range when nothing is replaced (the first character's at the start).
    void replaceCharactersInRange(Range range, std::string_view text);
    void replaceCharactersInRange(Range range, std::u16string_view text);
    void replaceCharactersInRange(Range range, const AttributedString& text);
    void deleteCharactersInRange(Range range);
    void insertAttributedString(const AttributedString& text, unsigned long index);
    void appendAttributedString(const AttributedString& text);
    void setAttributedString(const AttributedString& text);

    void setAttributes(const Attributes& attributes, Range range);
    void addAttribute(const std::string& name, const AttributeValue& value, Range range);
    void addAttributes(const Attributes& attributes, Range range);
    void removeAttribute(std::string_view name, Range range);

    void beginEditing();
    void endEditing();

    std::string className() const override;

private:
    // Replaces the characters and runs of `range` with the given ones.
    void replaceRuns(Range range, std::u16string_view text, std::vector<Run> runs);
    // Calls `change` on the attributes of every run inside `range` (split at its ends).
    template <class Change>
    void changeAttributes(Range range, Change change);
    void edited();

    int editingDepth_ = 0;
};

}  // namespace platform::text
