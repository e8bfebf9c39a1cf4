/*
 * Holds text as UTF-16 units beside a list of runs that store only a length and attributes, so a
 * run's position is found by adding up the lengths before it. The factories and the substring
 * method all pass their text and runs to setContents, which normalises the runs through
 * coalesceRuns. Single-attribute lookup builds on attributesAtIndex, while enumerateAttribute and
 * attributedSubstringFromRange build on enumerateAttributes. Comparison and lookup rely on two
 * rules: the lengths add up to the text's length, and neighbouring runs differ.
 */
#include <Platform/text/AttributedString.h>

#include <Platform/text/MutableAttributedString.h>
#include <Platform/text/UTF16.h>

#include <utility>

namespace platform::text {

namespace {

// Empty text gets no run, so attributes given with it are dropped and two empty strings compare
// equal whatever they were made with.
std::vector<AttributedString::Run> singleRun(size_t length, const Attributes& attributes) {
    if (length == 0) return {};
    return {AttributedString::Run{length, attributes}};
}

}  // namespace

std::shared_ptr<AttributedString> AttributedString::make(std::string_view text, const Attributes& attributes) {
    return makeWithUTF16(utf16FromUTF8(text), attributes);
}

std::shared_ptr<AttributedString> AttributedString::makeWithUTF16(std::u16string text, const Attributes& attributes) {
    auto string = platform::make<AttributedString>();
    // The size must be read before the text is moved from on the next line.
    auto runs = singleRun(text.size(), attributes);
    string->setContents(std::move(text), std::move(runs));
    return string;
}

std::shared_ptr<AttributedString> AttributedString::makeWithAttributedString(const AttributedString& other) {
    auto string = platform::make<AttributedString>();
    string->setContents(other.text_, other.runs_);
    return string;
}

// The run lengths must add up to the text's size; this is not checked here, only empty and equal
// neighbouring runs are tidied.
void AttributedString::setContents(std::u16string text, std::vector<Run> runs) {
    text_ = std::move(text);
    runs_ = std::move(runs);
    coalesceRuns();
}

std::string AttributedString::string() const { return utf8FromUTF16(text_); }

// With runs of 3 and 4 units, index 3 fails 3 < 3, moves on to start 3 and gives the range {3, 4};
// index 7 falls through to {7, 0}.
Attributes AttributedString::attributesAtIndex(unsigned long index, Range* effectiveRange) const {
    unsigned long start = 0;
    for (const Run& run : runs_) {
        if (index < start + run.length) {
            if (effectiveRange) *effectiveRange = {start, run.length};
            return run.attributes;
        }
        start += run.length;
    }
    if (effectiveRange) *effectiveRange = {length(), 0};
    return {};
}

std::optional<AttributeValue> AttributedString::attributeAtIndex(std::string_view name, unsigned long index,
                                                                 Range* effectiveRange) const {
    // The range is filled in even when the name is then not found, and it is the whole run's, not
    // widened over neighbours with the same value.
    Attributes attributes = attributesAtIndex(index, effectiveRange);
    auto it = attributes.find(name);
    if (it == attributes.end()) return std::nullopt;
    return it->second;
}

void AttributedString::enumerateAttributes(Range range, const AttributesBlock& block) const {
    range = range.clampedTo(length());
    std::vector<Run> taken;  // copies, so that the block may change this string
    unsigned long start = 0;
    for (const Run& run : runs_) {
        unsigned long end = start + run.length;
        // Strict comparisons leave out runs that merely touch the range. With runs of 3 and 4
        // units, the range {2, 3} takes 1 unit of the first and 2 of the second.
        if (end > range.location && start < range.end()) {
            unsigned long from = std::max(start, range.location);
            unsigned long to = std::min(end, range.end());
            taken.push_back(Run{to - from, run.attributes});
        }
        start = end;
        if (start >= range.end()) break;
    }
    bool stop = false;
    // The parts are contiguous, so positions are rebuilt by adding lengths from the start of the
    // clamped range.
    unsigned long position = range.location;
    for (const Run& run : taken) {
        block(run.attributes, Range{position, run.length}, stop);
        if (stop) return;
        position += run.length;
    }
}

// Gathers the merged parts before calling the block, because a part's length is known only once a
// different value follows. Two runs of 3 and 4 units that differ only in font come as one range of
// 7 when asked for a colour they share.
void AttributedString::enumerateAttribute(std::string_view name, Range range, const AttributeBlock& block) const {
    struct Part {
        std::optional<AttributeValue> value;
        Range range;
    };
    std::vector<Part> parts;
    enumerateAttributes(range, [&](const Attributes& attributes, Range part, bool&) {
        auto it = attributes.find(name);
        std::optional<AttributeValue> value;
        if (it != attributes.end()) value = it->second;
        // Two empty optionals compare equal, so neighbouring runs that both lack the attribute
        // also merge.
        if (!parts.empty() && parts.back().value == value) {
            parts.back().range.length += part.length;
            return;
        }
        parts.push_back(Part{std::move(value), part});
    });
    bool stop = false;
    for (const Part& part : parts) {
        // The pointer refers to the local list, so the block must copy the value to keep it after
        // the walk.
        block(part.value ? &*part.value : nullptr, part.range, stop);
        if (stop) return;
    }
}

std::shared_ptr<AttributedString> AttributedString::attributedSubstringFromRange(Range range) const {
    // Clamping comes first because substr throws when its start lies past the end of the text.
    range = range.clampedTo(length());
    std::vector<Run> runs;
    enumerateAttributes(range, [&](const Attributes& attributes, Range part, bool&) {
        runs.push_back(Run{part.length, attributes});
    });
    auto string = platform::make<AttributedString>();
    // An empty range inside a run yields a part of length 0, which setContents drops.
    string->setContents(text_.substr(range.location, range.length), std::move(runs));
    return string;
}

std::shared_ptr<AttributedString> AttributedString::copy() const { return makeWithAttributedString(*this); }

std::shared_ptr<MutableAttributedString> AttributedString::mutableCopy() const {
    return MutableAttributedString::makeWithAttributedString(*this);
}

bool AttributedString::isEqualToAttributedString(const AttributedString& other) const {
    // Comparing run by run is enough because both lists are coalesced, so equal attributes over
    // equal text have just one form.
    return text_ == other.text_ && runs_ == other.runs_;
}

std::string AttributedString::className() const { return "NSAttributedString"; }

std::string AttributedString::description() const {
    std::string text;
    unsigned long start = 0;
    for (const Run& run : runs_) {
        text += utf8FromUTF16(std::u16string_view(text_).substr(start, run.length));
        text += describeAttributes(run.attributes);
        text += "\n";
        start += run.length;
    }
    return text;
}

// With runs of 3 and 4 units, index 5 cuts the second into 2 and 2 and returns 2. The halves have
// equal attributes, so the rule that neighbours differ is broken until coalesceRuns is called.
size_t AttributedString::splitRunAt(unsigned long index) {
    unsigned long start = 0;
    for (size_t i = 0; i < runs_.size(); ++i) {
        if (index == start) return i;
        unsigned long end = start + runs_[i].length;
        if (index < end) {
            // The tail is built while the run still has its full length, and as a local, since the
            // insert may move the vector's elements.
            Run tail{end - index, runs_[i].attributes};
            runs_[i].length = index - start;
            runs_.insert(runs_.begin() + i + 1, std::move(tail));
            return i + 1;
        }
        start = end;
    }
    return runs_.size();
}

void AttributedString::coalesceRuns() {
    std::vector<Run> joined;
    joined.reserve(runs_.size());
    for (Run& run : runs_) {
        // Skipping empty runs before comparing lets the runs on either side of one join: lengths
        // 2, 0, 3 with attributes A, B, A become one run of 5.
        if (run.length == 0) continue;
        if (!joined.empty() && joined.back().attributes == run.attributes) {
            joined.back().length += run.length;
            continue;
        }
        joined.push_back(std::move(run));
    }
    runs_ = std::move(joined);
}

}  // namespace platform::text
