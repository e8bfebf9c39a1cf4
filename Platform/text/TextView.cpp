/*
 * Joins a text storage with the geometry it is drawn in. Drawing maps bounds onto frame and leaves
 * the glyphs to a layout manager passed in, while the RTFD conversions read or change the storage
 * directly.
 */
#include <Platform/text/TextView.h>

#include <Platform/text/RTFD.h>

namespace platform::text {

TextView::TextView(Rect frame)
    : textStorage_(MutableAttributedString::make()), frame_(frame), bounds_{{}, frame.size} {}

void TextView::setFrame(Rect frame) {
    frame_ = frame;
    bounds_ = Rect{{}, frame.size};
}

std::unique_ptr<LayoutManager> TextView::makeLayoutManager() const {
    auto layoutManager = std::make_unique<LayoutManager>();
    layoutManager->setTextContainerSize(textContainerSize_);
    layoutManager->setTextStorage(textStorage_);
    return layoutManager;
}

void TextView::drawRect(TextGraphicsContext& context, LayoutManager& layoutManager) const {
    // Guards the divisions below; the negated form also turns away NaN.
    if (!(bounds_.size.width > 0) || !(bounds_.size.height > 0)) return;
    context.saveGraphicsState();
    // The last transform applies to points first: x becomes (x - bounds x) * scale + frame x. A
    // frame 200 wide over bounds 100 wide draws at scale 2.
    context.translateBy(frame_.origin.x, frame_.origin.y);
    context.scaleBy(frame_.size.width / bounds_.size.width, frame_.size.height / bounds_.size.height);
    context.translateBy(-bounds_.origin.x, -bounds_.origin.y);
    layoutManager.drawGlyphsAtPoint(context, Point{textContainerInset_.width, textContainerInset_.height});
    context.restoreGraphicsState();
}

Data TextView::RTFDFromRange(Range range) const { return RTFD::dataFromAttributedString(*textStorage_, range); }

bool TextView::replaceCharactersInRangeWithRTFD(Range range, const Data& data) {
    std::shared_ptr<MutableAttributedString> text = RTFD::attributedStringFromData(data);
    if (!text) return false;
    textStorage_->replaceCharactersInRange(range, *text);
    return true;
}

}  // namespace platform::text
