// PVVisualItem(PlaceholderSupport): the frame an item had when it was first used, captured once, so
// that media replacing a placeholder can be fitted into the place the placeholder held.
#include <PVCore/items/PVVisualItem.h>

#include <VQFoundation/VQLog.h>

using platform::Size;

Size PVVisualItem::initialPlaceholderSize() const {
    {
        std::lock_guard guard(placeholderMutex_);
        if (initialPlaceholderSize_.width >= 1 && initialPlaceholderSize_.height >= 1) return initialPlaceholderSize_;
    }
    const Size size = rotatedSize();  // asked outside the lock: subclasses may read their media
    std::lock_guard guard(placeholderMutex_);
    initialPlaceholderSize_ = size;
    return size;
}

void PVVisualItem::setInitialPlaceholderSize(Size size) {
    std::lock_guard guard(placeholderMutex_);
    initialPlaceholderSize_ = size;
}

PVVisualItem::Transforms PVVisualItem::initialPlaceholderTransforms() const {
    {
        std::lock_guard guard(placeholderMutex_);
        if (initialPlaceholderTransforms_ && !initialPlaceholderTransforms_->empty())
            return *initialPlaceholderTransforms_;
    }
    // Captured now: copies of the transforms, children of the item. Capturing fills a cache that
    // const readers (the dictionary writer, copies) ask for; no value of the item changes.
    const_cast<PVVisualItem*>(this)->setInitialPlaceholderTransforms(transforms());
    std::lock_guard guard(placeholderMutex_);
    return initialPlaceholderTransforms_ ? *initialPlaceholderTransforms_ : Transforms{};
}

void PVVisualItem::setInitialPlaceholderTransforms(const Transforms& transforms) {
    Transforms copies;
    for (const auto& transform : transforms) {
        if (transform) copies.push_back(copyOf(transform));
    }
    captureInitialPlaceholderTransforms(std::move(copies));
}

void PVVisualItem::captureInitialPlaceholderTransforms(Transforms transforms) {
    {
        std::lock_guard guard(placeholderMutex_);
        if (!initialPlaceholderTransforms_) initialPlaceholderTransforms_.emplace();
        if (!initialPlaceholderTransforms_->empty()) return;  // written once
    }
    std::erase(transforms, nullptr);
    for (const auto& transform : transforms) attachChild(transform);
    std::lock_guard guard(placeholderMutex_);
    if (initialPlaceholderTransforms_->empty()) *initialPlaceholderTransforms_ = std::move(transforms);
}

void PVVisualItem::resetPlaceholder() {
    PVSlideElement::resetPlaceholder();
    std::lock_guard guard(placeholderMutex_);
    initialPlaceholderSize_ = {};
    initialPlaceholderTransforms_.reset();
}
