#include <PVCore/model/PVThread.h>

#include <VQFoundation/VQLog.h>

#include <semaphore.h>
#include <sys/prctl.h>

#include <cerrno>
#include <ctime>
#include <mutex>

namespace {

constexpr int64_t kNanoSecondsPerSecond = 1000000000;

// The process-wide semaphore, made at the first sleep and never signalled: 0 when made, else the
// errno of the failure.
struct SleepSemaphore {
    sem_t semaphore;
    int status = 0;
};

SleepSemaphore& sleepSemaphore() {
    static SleepSemaphore* shared = [] {
        auto* made = new SleepSemaphore;
        if (sem_init(&made->semaphore, 0, 0) != 0) made->status = errno;
        return made;
    }();
    return *shared;
}

// Lets the kernel end a sleeping thread's waits close to their deadline: the default slack of 50 us
// would stretch a 10 us sleep five times over. Set once per thread, at its first sleep.
void lowerTimerSlackOfThisThread() {
    thread_local const bool lowered = prctl(PR_SET_TIMERSLACK, 1UL, 0UL, 0UL, 0UL) == 0;
    (void)lowered;
}

}  // namespace

int PVThread::sleepNanoSeconds(int64_t nanoSeconds) {
    lowerTimerSlackOfThisThread();
    SleepSemaphore& shared = sleepSemaphore();
    if (shared.status != 0) {
        VQLogError(shared.status, "semaphore_create in UThread::Sleep()", __FILE__, __LINE__);
        return shared.status;
    }
    int status = 0;
    if (nanoSeconds < 0 || nanoSeconds >= kNanoSecondsPerSecond) {
        status = EINVAL;
    } else {
        timespec deadline{};
        clock_gettime(CLOCK_MONOTONIC, &deadline);
        deadline.tv_nsec += long(nanoSeconds);
        if (deadline.tv_nsec >= kNanoSecondsPerSecond) {
            deadline.tv_sec += 1;
            deadline.tv_nsec -= kNanoSecondsPerSecond;
        }
        // A signal interrupts the wait; the deadline is absolute, so waiting again keeps the length.
        int result;
        do {
            result = sem_clockwait(&shared.semaphore, CLOCK_MONOTONIC, &deadline);
        } while (result != 0 && errno == EINTR);
        status = (result == 0 || errno == ETIMEDOUT) ? 0 : errno;
    }
    VQLogError(status, "semaphore_timedwait in UThread::Sleep()", __FILE__, __LINE__);
    return status;
}
