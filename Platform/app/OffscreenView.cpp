/*
 * Renders a view into a memory buffer that it owns. Locking focus prepares the buffer and its
 * context, drawing happens between lock and unlock, and the pixels remain for copying. A depth
 * counter pairs the calls.
 */
#include <Platform/app/OffscreenView.h>

#include <Platform/foundation/Log.h>

#include <algorithm>
#include <cmath>

namespace platform::app {

void OffscreenView::setFrame(Rect frame) {
    frame_ = frame;
    needsDisplay_ = true;
}

void OffscreenView::displayIfNeeded() {
    // When the lock fails the flag stays set, so a later call tries again.
    if (!needsDisplay_ || !lockFocus()) return;
    drawRect(bounds());
    unlockFocus();
    needsDisplay_ = false;
}

bool OffscreenView::lockFocus() {
    // A nested lock must not clear what the outer one has drawn.
    if (focusDepth_ > 0) {
        ++focusDepth_;
        return true;
    }
    const double w = std::floor(frame_.size.width), h = std::floor(frame_.size.height);
    // The negated tests also reject NaN, which would pass a plain w < 1.
    if (!(w >= 1) || !(h >= 1) || w > 32768 || h > 32768) return false;
    const size_t width = size_t(w), height = size_t(h);
    // The context draws into the buffer's memory, so a new size needs both renewed.
    if (!context_ || width != backingWidth_ || height != backingHeight_) {
        backing_.assign(width * height * 4, 0);
        context_ = image::GraphicsContext::make(backing_.data(), width, height, width * 4, image::PixelFormat::ARGB);
        if (!context_) return false;
        backingWidth_ = width;
        backingHeight_ = height;
    } else {
        std::fill(backing_.begin(), backing_.end(), uint8_t(0));
    }
    focusDepth_ = 1;
    return true;
}

void OffscreenView::unlockFocus() {
    if (focusDepth_ == 0) {
        logLine("OffscreenView: unlockFocus without lockFocus");
        return;
    }
    --focusDepth_;
}

std::shared_ptr<const image::Image> OffscreenView::backingImage() const {
    if (!context_) return nullptr;
    return image::Image::copyOf(backing_.data(), backingWidth_, backingHeight_, backingWidth_ * 4,
                                image::PixelFormat::ARGB);
}

}  // namespace platform::app
