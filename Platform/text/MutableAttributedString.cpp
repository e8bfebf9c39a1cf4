/*
 * Edits an attributed string held as UTF-16 characters and a list of runs whose lengths add up to
 * the length of the text. Character edits end in replaceRuns and attribute edits in
 * changeAttributes; both split the runs at the two ends of the range, touch the whole runs
 * between, and call edited(). That joins equal neighbours at once, or leaves it to the endEditing
 * that brings editingDepth_ back to 0. Ranges are clamped before they reach the runs.
 */
#include <Platform/text/MutableAttributedString.h>

#include <Platform/text/UTF16.h>

#include <utility>

namespace platform::text {

std::shared_ptr<MutableAttributedString> MutableAttributedString::make(std::string_view text,
                                                                       const Attributes& attributes) {
    return makeWithUTF16(utf16FromUTF8(text), attributes);
}

std::shared_ptr<MutableAttributedString> MutableAttributedString::makeWithUTF16(std::u16string text,
                                                                                const Attributes& attributes) {
    auto string = platform::make<MutableAttributedString>();
    std::vector<Run> runs;
    // Empty text gets no run, since a run of length 0 would cover nothing; the attributes are then
    // dropped.
    if (!text.empty()) runs.push_back(Run{text.size(), attributes});
    string->setContents(std::move(text), std::move(runs));
    return string;
}

std::shared_ptr<MutableAttributedString> MutableAttributedString::makeWithAttributedString(
    const AttributedString& other) {
    auto string = platform::make<MutableAttributedString>();
    string->setContents(other.utf16(), other.runs());
    return string;
}

void MutableAttributedString::replaceRuns(Range range, std::u16string_view text, std::vector<Run> runs) {
    // The front is split before the end: a split adds a run, and one made later at the front would
    // leave `last` pointing one run too early.
    size_t first = splitRunAt(range.location);
    size_t last = splitRunAt(range.end());
    runs_.erase(runs_.begin() + first, runs_.begin() + last);
    runs_.insert(runs_.begin() + first, std::make_move_iterator(runs.begin()), std::make_move_iterator(runs.end()));
    text_.replace(range.location, range.length, text);
    edited();
}

void MutableAttributedString::replaceCharactersInRange(Range range, std::string_view text) {
    // The converted text is a temporary that lives until the call returns, so the view stays
    // valid.
    replaceCharactersInRange(range, std::u16string_view(utf16FromUTF8(text)));
}

void MutableAttributedString::replaceCharactersInRange(Range range, std::u16string_view text) {
    range = range.clampedTo(length());
    // The attributes are copied before replaceRuns erases the run they come from. With 5
    // characters, an empty range at 3 takes those of index 2.
    Attributes attributes;
    if (range.length > 0) attributes = attributesAtIndex(range.location);
    else if (range.location > 0) attributes = attributesAtIndex(range.location - 1);
    else if (length() > 0) attributes = attributesAtIndex(0);
    std::vector<Run> runs;
    if (!text.empty()) runs.push_back(Run{text.size(), std::move(attributes)});
    replaceRuns(range, text, std::move(runs));
}

void MutableAttributedString::replaceCharactersInRange(Range range, const AttributedString& text) {
    // Copied first: `text` may be this string.
    std::u16string characters = text.utf16();
    std::vector<Run> runs = text.runs();
    replaceRuns(range.clampedTo(length()), characters, std::move(runs));
}

void MutableAttributedString::deleteCharactersInRange(Range range) {
    replaceRuns(range.clampedTo(length()), {}, {});
}

void MutableAttributedString::insertAttributedString(const AttributedString& text, unsigned long index) {
    replaceCharactersInRange(Range{index, 0}, text);
}

void MutableAttributedString::appendAttributedString(const AttributedString& text) {
    replaceCharactersInRange(Range{length(), 0}, text);
}

void MutableAttributedString::setAttributedString(const AttributedString& text) {
    replaceCharactersInRange(Range{0, length()}, text);
}

template <class Change>
void MutableAttributedString::changeAttributes(Range range, Change change) {
    range = range.clampedTo(length());
    // Leaves the runs unsplit when nothing is covered.
    if (range.length == 0) return;
    // A single run of 10 and the range {2, 3} split into runs of 2, 3 and 5; first is 1 and last
    // is 2, so `change` sees the middle run alone.
    size_t first = splitRunAt(range.location);
    size_t last = splitRunAt(range.end());
    for (size_t i = first; i < last; ++i) change(runs_[i].attributes);
    edited();
}

void MutableAttributedString::setAttributes(const Attributes& attributes, Range range) {
    changeAttributes(range, [&](Attributes& run) { run = attributes; });
}

void MutableAttributedString::addAttribute(const std::string& name, const AttributeValue& value, Range range) {
    changeAttributes(range, [&](Attributes& run) { run.insert_or_assign(name, value); });
}

void MutableAttributedString::addAttributes(const Attributes& attributes, Range range) {
    changeAttributes(range, [&](Attributes& run) {
        for (const auto& [name, value] : attributes) run.insert_or_assign(name, value);
    });
}

void MutableAttributedString::removeAttribute(std::string_view name, Range range) {
    changeAttributes(range, [&](Attributes& run) {
        auto it = run.find(name);
        if (it != run.end()) run.erase(it);
    });
}

std::string MutableAttributedString::className() const { return "NSMutableAttributedString"; }

void MutableAttributedString::beginEditing() { ++editingDepth_; }

void MutableAttributedString::endEditing() {
    // An endEditing without its beginEditing is ignored, so the depth never goes below 0.
    if (editingDepth_ == 0) return;
    if (--editingDepth_ == 0) coalesceRuns();
}

void MutableAttributedString::edited() {
    if (editingDepth_ == 0) coalesceRuns();
}

}  // namespace platform::text
