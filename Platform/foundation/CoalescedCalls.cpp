/*
 * Keeps one registry of pending calls, keyed by a growing number, and gives each call a one-shot
 * timer on the main run loop that carries just that number. A request first looks for a pending
 * call with the same target, selector and argument and joins it, moving its timer if the new
 * deadline is earlier. When a timer fires, the entry is taken out of the registry and then run;
 * cancelling removes both entry and timer. One mutex guards the map, but the calls themselves run
 * outside it.
 */
#include <Platform/foundation/CoalescedCalls.h>

#include <Platform/foundation/Exception.h>
#include <Platform/foundation/RunLoop.h>
#include <Platform/foundation/detail/SameOwner.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <mutex>
#include <utility>
#include <vector>

namespace platform {

namespace {

struct PendingCall {
    std::weak_ptr<Object> target;
    std::string selector;
    Value argument;
    CoalescedCallWithArgument call;
    RunLoop::TimerId timer;
};

// Pending calls by request number; the timer of each call carries its number.
struct Registry {
    std::mutex mutex;
    std::map<uint64_t, PendingCall> calls;
    // Guarded by the mutex and not reused, so a late timer cannot hit a newer call.
    uint64_t nextNumber = 1;

    static Registry& shared() {
        static Registry* registry = new Registry;  // used from destructors during exit
        return *registry;
    }
};

bool matches(const PendingCall& call, const std::weak_ptr<const Object>& target, std::string_view selector,
             const Value& argument) {
    return detail::sameOwner(call.target, target) && call.selector == selector && call.argument == argument;
}

void fire(uint64_t number) {
    Registry& registry = Registry::shared();
    // Declared outside the locked block so that the call runs, and its captures die, after the
    // mutex is free: the mutex is not recursive, and the call may request or cancel again.
    PendingCall call;
    {
        std::lock_guard lock(registry.mutex);
        auto it = registry.calls.find(number);
        // The call may have been cancelled, or run by another timer of the same number, after this
        // timer had fired.
        if (it == registry.calls.end()) return;
        call = std::move(it->second);
        registry.calls.erase(it);
    }
    std::shared_ptr<Object> target = call.target.lock();
    if (!target) return;
    // The target is held for the call; a request made by the call itself starts a new pending call.
    call.call(*target, call.argument);
}

}  // namespace

void performCoalescedSelector(const std::shared_ptr<Object>& target, std::string selector, CoalescedCall call,
                              double delay) {
    // Checked before wrapping: the lambda below is never an empty function, so the other overload
    // could not notice the missing call.
    if (!call) throw Exception(Exception::InvalidArgument, "performCoalescedSelector needs a call");
    performCoalescedSelector(target, std::move(selector), Value(),
                             [call = std::move(call)](Object& object, const Value&) { call(object); }, delay);
}

void performCoalescedSelector(const std::shared_ptr<Object>& target, std::string selector, Value argument,
                              CoalescedCallWithArgument call, double delay) {
    if (!target) throw Exception(Exception::InvalidArgument, "performCoalescedSelector needs a target");
    if (!call) throw Exception(Exception::InvalidArgument, "performCoalescedSelector needs a call");
    if (!std::isfinite(delay)) throw Exception(Exception::InvalidArgument, "performCoalescedSelector needs a finite delay");
    delay = std::max(delay, 0.0);

    RunLoop& loop = RunLoop::main();
    const std::weak_ptr<const Object> weakTarget = target;
    Registry& registry = Registry::shared();
    std::lock_guard lock(registry.mutex);
    for (auto& [number, pending] : registry.calls) {
        // With a call due in 2 s, a matching request for 0.5 s moves it to 0.5 s, while one for 5
        // s changes nothing; either way the first request's function is the one kept.
        if (!matches(pending, weakTarget, selector, argument)) continue;
        // A timer that has just fired (its call about to run) counts as due now.
        if (delay < loop.secondsUntilTimer(pending.timer).value_or(0)) {
            // The new timer first: should scheduling throw, the pending call keeps its old timer.
            RunLoop::TimerId earlier = loop.scheduleTimer(delay, false, [number = number] { fire(number); });
            loop.cancelTimer(std::exchange(pending.timer, earlier));
        }
        return;
    }
    const uint64_t number = registry.nextNumber++;
    // The lock is still held, so a timer that fires at once waits in fire() until the entry below
    // exists.
    RunLoop::TimerId timer = loop.scheduleTimer(delay, false, [number] { fire(number); });
    registry.calls.emplace(number, PendingCall{target, std::move(selector), std::move(argument), std::move(call), timer});
}

namespace {

// Drops the pending calls that `picks` chooses and answers how many there were.
template <class Picks>
size_t dropPendingCalls(const Picks& picks) {
    Registry& registry = Registry::shared();
    std::vector<PendingCall> dropped;  // destroyed after the lock: a call's captures may reach back here
    std::lock_guard lock(registry.mutex);
    for (auto it = registry.calls.begin(); it != registry.calls.end();) {
        if (picks(it->second)) {
            // If this timer has already fired and waits for the lock, fire() will find no entry
            // and do nothing.
            RunLoop::main().cancelTimer(it->second.timer);
            dropped.push_back(std::move(it->second));
            it = registry.calls.erase(it);
        } else {
            ++it;
        }
    }
    return dropped.size();
}

}  // namespace

bool cancelDelayedSelector(const Object& target, std::string_view selector, const Value& argument) {
    const std::weak_ptr<const Object> weakTarget = target.weak_from_this();
    return dropPendingCalls([&](const PendingCall& call) { return matches(call, weakTarget, selector, argument); }) != 0;
}

void cancelAllDelayedSelectors(const Object& target) {
    // weak_from_this also works inside the target's destructor, where shared_from_this would
    // throw.
    const std::weak_ptr<const Object> weakTarget = target.weak_from_this();
    dropPendingCalls([&](const PendingCall& call) { return detail::sameOwner(call.target, weakTarget); });
}

bool hasPendingDelayedSelector(const Object& target, std::string_view selector, const Value& argument) {
    const std::weak_ptr<const Object> weakTarget = target.weak_from_this();
    Registry& registry = Registry::shared();
    std::lock_guard lock(registry.mutex);
    // fire() removes an entry before running it, so this is false during the call itself unless it
    // was requested again.
    return std::any_of(registry.calls.begin(), registry.calls.end(),
                       [&](const auto& entry) { return matches(entry.second, weakTarget, selector, argument); });
}

}  // namespace platform
