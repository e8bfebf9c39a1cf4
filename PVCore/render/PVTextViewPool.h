#pragma once
// PVTextViewPool: the process-wide pool of text views through which text layout (titles' bitmaps)
// and attributed-text conversions (RTFD data of titles and notes) run, so that no view is made per
// use. Views hold text and geometry only; layout objects are made by each user on its own thread.
//
// Any thread may pop and push; the pool is guarded by its own mutex. A popped view belongs to the
// caller alone until it is pushed back: copy results out of the view before pushing it, and never
// use a view after pushing it. Only the text of a popped view is reset; a user sets the geometry it
// needs.
#include <Platform/text/TextView.h>

#include <memory>

class PVTextViewPool {
public:
    // The frame of the views the pool makes: 32 × 32 points.
    static constexpr double kTextViewSize = 32;

    // Fills the pool with `capacity` new views, once: only when the pool has not been used yet.
    static void createPoolWithCapacity(unsigned long capacity);
    // A view from the pool with its text cleared, or a new one when the pool is empty.
    static std::shared_ptr<platform::text::TextView> popTextView();
    // Returns a view to the pool; null, and a view that is in the pool already, are ignored.
    static void pushTextView(std::shared_ptr<platform::text::TextView> textView);
};
