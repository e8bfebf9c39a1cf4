/*
 * Keeps idle text views in one mutex-guarded vector used as a stack, so the view pushed last is
 * popped first. Popping moves a view out of the vector, which leaves no reference to it here, and
 * pushing moves it back. An empty pool makes a fresh view rather than waiting for one.
 */
#include <PVCore/render/PVTextViewPool.h>

#include <algorithm>
#include <mutex>
#include <vector>

namespace {

struct Pool {
    std::mutex mutex;
    bool used = false;  // made: filled by createPoolWithCapacity, or touched by a pop or a push
    std::vector<std::shared_ptr<platform::text::TextView>> views;
};

Pool& pool() {
    static Pool* shared = new Pool;  // never destroyed: views may be pushed during exit
    return *shared;
}

std::shared_ptr<platform::text::TextView> newTextView() {
    const double size = PVTextViewPool::kTextViewSize;
    return std::make_shared<platform::text::TextView>(platform::Rect::make(0, 0, size, size));
}

}  // namespace

void PVTextViewPool::createPoolWithCapacity(unsigned long capacity) {
    Pool& p = pool();
    std::lock_guard guard(p.mutex);
    if (p.used) return;
    p.used = true;
    p.views.reserve(capacity);
    for (unsigned long i = 0; i < capacity; ++i) p.views.push_back(newTextView());
}

std::shared_ptr<platform::text::TextView> PVTextViewPool::popTextView() {
    std::shared_ptr<platform::text::TextView> view;
    {
        Pool& p = pool();
        std::lock_guard guard(p.mutex);
        p.used = true;
        if (!p.views.empty()) {
            view = std::move(p.views.back());
            p.views.pop_back();
        }
    }
    // Making a view and clearing its text both run after the lock is released, so they do not hold
    // up other threads; a popped view has already left the vector, so no other pop can reach it.
    if (!view) return newTextView();
    auto& storage = *view->textStorage();
    storage.deleteCharactersInRange(platform::Range{0, storage.length()});
    return view;
}

void PVTextViewPool::pushTextView(std::shared_ptr<platform::text::TextView> textView) {
    if (!textView) return;
    Pool& p = pool();
    std::lock_guard guard(p.mutex);
    p.used = true;
    if (std::find(p.views.begin(), p.views.end(), textView) != p.views.end()) return;
    p.views.push_back(std::move(textView));
}
