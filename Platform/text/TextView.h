#pragma once
// TextView: a view of editable text: its text storage (a mutable attributed string) and a frame.
// The conversions that go through the text system (RTFD of a range, text replaced by RTFD) are
// done on a view's storage; layout and drawing of the text come with the renderer's text bitmap.
//
// One thread at a time: a view is used by whoever holds it (views are lent out by a pool).
#include <Platform/foundation/Geometry.h>
#include <Platform/foundation/Range.h>
#include <Platform/foundation/Types.h>
#include <Platform/text/MutableAttributedString.h>

#include <memory>

namespace platform::text {

class TextView {
public:
    // An empty view of the given frame.
    explicit TextView(Rect frame);

    const std::shared_ptr<MutableAttributedString>& textStorage() const { return textStorage_; }
    Rect frame() const { return frame_; }
    void setFrame(Rect frame) { frame_ = frame; }

    // The flattened RTFD of a range of the storage.
    Data RTFDFromRange(Range range) const;
    // Replaces the characters of `range` with the text of RTFD (or RTF) data; data that gives no
    // text (logged by the reader) changes nothing and answers false.
    bool replaceCharactersInRangeWithRTFD(Range range, const Data& data);

private:
    std::shared_ptr<MutableAttributedString> textStorage_;
    Rect frame_;
};

}  // namespace platform::text
