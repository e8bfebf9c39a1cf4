#pragma once
// DispatchOnce: runs a block at most once however many threads ask at the same time; the others
// wait until it has run. A block that throws counts as not run, and the next caller tries again.
#include <functional>
#include <mutex>

namespace platform {

class DispatchOnce {
public:
    void run(const std::function<void()>& block) { std::call_once(flag_, block); }

private:
    std::once_flag flag_;
};

}  // namespace platform
