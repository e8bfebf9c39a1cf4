#include <PVCore/render/PVTextViewPool.h>

#include <algorithm>
#include <mutex>
#include <vector>

namespace {

struct Pool {
    std::mutex mutex;
    std::vector<std::shared_ptr<platform::text::TextView>> views;
};

Pool& pool() {
    static Pool* shared = new Pool;  // never destroyed: views may be pushed during exit
    return *shared;
}

}  // namespace

std::shared_ptr<platform::text::TextView> PVTextViewPool::popTextView() {
    std::shared_ptr<platform::text::TextView> view;
    {
        Pool& p = pool();
        std::lock_guard guard(p.mutex);
        if (!p.views.empty()) {
            view = std::move(p.views.back());
            p.views.pop_back();
        }
    }
    if (!view) return std::make_shared<platform::text::TextView>(platform::Rect::make(0, 0, kTextViewSize, kTextViewSize));
    auto& storage = *view->textStorage();
    storage.deleteCharactersInRange(platform::Range{0, storage.length()});
    return view;
}

void PVTextViewPool::pushTextView(std::shared_ptr<platform::text::TextView> textView) {
    if (!textView) return;
    Pool& p = pool();
    std::lock_guard guard(p.mutex);
    if (std::find(p.views.begin(), p.views.end(), textView) != p.views.end()) return;
    p.views.push_back(std::move(textView));
}
