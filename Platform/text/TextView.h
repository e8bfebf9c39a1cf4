#pragma once
// TextView: a view of editable text: its text storage (a mutable attributed string) and its
// geometry: the frame (where it draws, in its context's units), the bounds (the coordinates its text
// is laid out in; drawing maps the bounds onto the frame, so a view with a frame in pixels and
// bounds in points draws its points scaled to pixels), the text container's size and the inset of
// the container inside the bounds. The view is flipped: its text starts at the top-left corner.
//
// The conversions that go through the text system (RTFD of a range, text replaced by RTFD) are
// done on a view's storage; layout is made fresh for each use (makeLayoutManager), so a view holds
// text and geometry only and may pass between threads.
//
// One thread at a time: a view is used by whoever holds it (views are lent out by a pool).
#include <Platform/foundation/Geometry.h>
#include <Platform/foundation/Range.h>
#include <Platform/foundation/Types.h>
#include <Platform/text/LayoutManager.h>
#include <Platform/text/MutableAttributedString.h>
#include <Platform/text/TextGraphicsContext.h>

#include <memory>

namespace platform::text {

class TextView {
public:
    // An empty view of the given frame, its bounds the frame's size, an unlimited container with no
    // inset.
    explicit TextView(Rect frame);

    const std::shared_ptr<MutableAttributedString>& textStorage() const { return textStorage_; }

    Rect frame() const { return frame_; }
    // Also sets the bounds to (0, 0) and the frame's size.
    void setFrame(Rect frame);
    Rect bounds() const { return bounds_; }
    void setBounds(Rect bounds) { bounds_ = bounds; }
    Size textContainerInset() const { return textContainerInset_; }
    void setTextContainerInset(Size inset) { textContainerInset_ = inset; }
    // A width that is not a finite number above 0 wraps nothing (LayoutManager).
    Size textContainerSize() const { return textContainerSize_; }
    void setTextContainerSize(Size size) { textContainerSize_ = size; }

    // A layout manager for the view's current text in its container, made on the calling thread;
    // measure with it and pass it to drawRect so the text is laid out once.
    std::unique_ptr<LayoutManager> makeLayoutManager() const;

    // Draws the text that the layout manager laid out into the context: user space is the frame,
    // mapped to the bounds, and the text starts at the container inset. The context's state is
    // restored afterwards.
    void drawRect(TextGraphicsContext& context, LayoutManager& layoutManager) const;

    // The flattened RTFD of a range of the storage.
    Data RTFDFromRange(Range range) const;
    // Replaces the characters of `range` with the text of RTFD (or RTF) data; data that gives no
    // text (logged by the reader) changes nothing and answers false.
    bool replaceCharactersInRangeWithRTFD(Range range, const Data& data);

private:
    std::shared_ptr<MutableAttributedString> textStorage_;
    Rect frame_;
    Rect bounds_;
    Size textContainerInset_;
    Size textContainerSize_{LayoutManager::kUnlimitedSize, LayoutManager::kUnlimitedSize};
};

}  // namespace platform::text
