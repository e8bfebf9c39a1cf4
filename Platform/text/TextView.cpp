#include <Platform/text/TextView.h>

#include <Platform/text/RTFD.h>

namespace platform::text {

TextView::TextView(Rect frame) : textStorage_(MutableAttributedString::make()), frame_(frame) {}

Data TextView::RTFDFromRange(Range range) const { return RTFD::dataFromAttributedString(*textStorage_, range); }

bool TextView::replaceCharactersInRangeWithRTFD(Range range, const Data& data) {
    std::shared_ptr<MutableAttributedString> text = RTFD::attributedStringFromData(data);
    if (!text) return false;
    textStorage_->replaceCharactersInRange(range, *text);
    return true;
}

}  // namespace platform::text
