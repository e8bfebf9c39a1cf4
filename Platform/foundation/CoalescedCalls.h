#pragma once
// Coalesced delayed calls on objects: "call this on that object after a delay, once". Requests with
// the same target, selector name and argument that arrive before the call runs collapse into one call,
// made on the main thread from RunLoop::main()'s timers. A later request never postpones the call:
// the pending call runs at the earliest deadline any of its requests asked for.
//
// The target is held weakly: an object destroyed before its call runs gets no call. Destructors call
// `cancelAllDelayedSelectors` so that nothing is left behind. Thread-safe: requests may come from any
// thread.
#include <Platform/foundation/Object.h>
#include <Platform/foundation/Value.h>

#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace platform {

using CoalescedCall = std::function<void(Object& target)>;
using CoalescedCallWithArgument = std::function<void(Object& target, const Value& argument)>;

// Asks for `call` on `target` after `delay` seconds (0 by default: the next turn of the main loop).
// While a call for the same target and selector is pending, the request joins it and its own `call` is
// not used. Throws platform::Exception for a null target, an empty call or a non-finite delay; a
// negative delay counts as 0.
void performCoalescedSelector(const std::shared_ptr<Object>& target, std::string selector, CoalescedCall call,
                              double delay = 0);
// The same with an argument, which is part of the request's identity (compared with Value's ==) and is
// handed to the call.
void performCoalescedSelector(const std::shared_ptr<Object>& target, std::string selector, Value argument,
                              CoalescedCallWithArgument call, double delay = 0);

// Drops the pending call of that selector and argument (null for calls without one). Returns whether
// one was pending.
bool cancelDelayedSelector(const Object& target, std::string_view selector, const Value& argument = Value());
// Drops every pending call for the target. Safe to call from the target's destructor.
void cancelAllDelayedSelectors(const Object& target);
// Whether a call of that selector and argument is pending for the target.
bool hasPendingDelayedSelector(const Object& target, std::string_view selector, const Value& argument = Value());

}  // namespace platform
