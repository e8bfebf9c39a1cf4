#pragma once
// Waiting on a condition variable for a time-out given in seconds as a double, as the dispatch
// primitives take it: NaN is refused, negative counts as 0, and anything from a billion seconds on
// (infinity included) waits for ever.
#include <Platform/foundation/Exception.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <mutex>
#include <string>

namespace platform::detail {

template <class Predicate>
bool waitFor(std::condition_variable& cv, std::unique_lock<std::mutex>& lock, double timeoutSeconds,
             Predicate ready, const char* operation) {
    if (std::isnan(timeoutSeconds))
        throw Exception(Exception::InvalidArgument, std::string(operation) + " needs a time-out");
    if (timeoutSeconds >= 1e9) {
        cv.wait(lock, ready);
        return true;
    }
    return cv.wait_for(lock, std::chrono::duration<double>(std::max(timeoutSeconds, 0.0)), ready);
}

}  // namespace platform::detail
