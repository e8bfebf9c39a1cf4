#pragma once
// Scripts the hand-off of a dispatch queue's blocks: pauses the next claim of the queue with the given
// label just before it takes a block (so a test can suspend the queue between hand-off and start),
// and tells when a claim of that queue found it suspended and took nothing. Installs the process-wide
// hand-off hook for its life; one at a time.
#include <tests/support/PausePoint.h>

#include <Platform/foundation/DispatchQueue.h>

#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>

namespace pvtest {

class HandOffPause {
public:
    explicit HandOffPause(std::string label) : state_(std::make_shared<State>()) {
        state_->label = std::move(label);
        state_->pause.arm();
        // The hook holds the state: a worker may still run it after this object is gone.
        platform::DispatchQueue::setHandOffHookForTesting(
            [state = state_](const platform::DispatchQueue& queue, platform::DispatchQueue::HandOffStep step) {
                if (queue.label() != state->label) return;
                if (step == platform::DispatchQueue::HandOffStep::Taking) {
                    state->pause.reach();
                    return;
                }
                std::lock_guard lock(state->mutex);
                ++state->declined;
                state->changed.notify_all();
            });
    }
    ~HandOffPause() {
        platform::DispatchQueue::setHandOffHookForTesting({});
        state_->pause.release();
    }
    HandOffPause(const HandOffPause&) = delete;
    HandOffPause& operator=(const HandOffPause&) = delete;

    // The claim stands just before taking a block.
    bool waitUntilPaused() { return state_->pause.waitUntilReached(); }
    void release() { state_->pause.release(); }
    // Waits until `count` claims in all have found the queue suspended.
    bool waitUntilDeclined(int count = 1) {
        std::unique_lock lock(state_->mutex);
        return state_->changed.wait_for(lock, kPatience, [&] { return state_->declined >= count; });
    }

private:
    struct State {
        std::string label;
        PausePoint pause;
        std::mutex mutex;
        std::condition_variable changed;
        int declined = 0;
    };
    std::shared_ptr<State> state_;
};

}  // namespace pvtest
