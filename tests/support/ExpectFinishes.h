#pragma once
// Waits for work that never finishes when it deadlocks. A deadlock cannot be undone (its threads can
// be neither joined nor stopped), so past the time-out the test process reports it and aborts.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <future>

namespace pvtest {

template <class T>
void expectFinishes(std::future<T>& work, const char* deadlock,
                    std::chrono::seconds patience = std::chrono::seconds(20)) {
    if (work.wait_for(patience) == std::future_status::ready) {
        work.get();
        return;
    }
    std::fprintf(stderr, "Deadlock, the test process aborts: %s\n", deadlock);
    std::fflush(stderr);
    std::abort();
}

}  // namespace pvtest
