#pragma once
// PVThread: a short sleep for loops that pace themselves between steps (the renderer's loading
// thread between texture uploads).
#include <cstdint>

class PVThread {
public:
    PVThread() = delete;

    // Blocks the calling thread for `nanoSeconds` (0 <= n < 1,000,000,000) by a timed wait on a
    // process-wide semaphore that is never signalled. Answers 0 when the wait timed out as it should,
    // otherwise the failing status (an errno value; EINVAL for a count out of range). The status is
    // passed to VQLogError in every case. The first sleep of a thread lowers its timer slack to the
    // least (PR_SET_TIMERSLACK 1 ns), so that short sleeps end close to their length; the thread's
    // other timed waits are then as exact too.
    static int sleepNanoSeconds(int64_t nanoSeconds);
};
