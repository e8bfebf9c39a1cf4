#pragma once
// Puts the main run loop on a manual clock for the life of the object, so tests advance time and
// pump instead of sleeping; the system clock comes back afterwards.
#include <Platform/foundation/Clock.h>
#include <Platform/foundation/RunLoop.h>

#include <memory>

namespace pvtest {

class ManualMainClock {
public:
    ManualMainClock() : clock_(std::make_shared<platform::ManualClock>()) { platform::RunLoop::main().setClock(clock_); }
    ~ManualMainClock() { platform::RunLoop::main().setClock(platform::Clock::system()); }
    ManualMainClock(const ManualMainClock&) = delete;
    ManualMainClock& operator=(const ManualMainClock&) = delete;

    // Moves the clock on and runs every turn that has work.
    void advance(double seconds) {
        clock_->advance(seconds);
        while (platform::RunLoop::main().pump()) {
        }
    }

private:
    std::shared_ptr<platform::ManualClock> clock_;
};

}  // namespace pvtest
