// PVThread: the short sleep.
#include <PVCore/model/PVThread.h>

#include <tests/PVCore/model/ModelTestSupport.h>

#include <tests/support/LogCapture.h>

#include <gtest/gtest.h>

#include <sys/prctl.h>

#include <cerrno>
#include <chrono>
#include <thread>

namespace {

TEST(PVThread, SleepTimesOutAsExpectedAndAnswersZero) {
    pvtest::LogCapture log;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(PVThread::sleepNanoSeconds(10000), 0);
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::microseconds(10));
    EXPECT_EQ(PVThread::sleepNanoSeconds(0), 0);
    EXPECT_EQ(log.count("UThread::Sleep()"), 0u) << "a status of 0 writes nothing";
}

// The kernel may end a wait up to the thread's timer slack late (50 us by default): a sleeping thread
// runs with the least slack.
TEST(PVThread, SleepingThreadRunsWithTheLeastTimerSlack) {
    std::thread([] {
        prctl(PR_SET_TIMERSLACK, 50000UL, 0UL, 0UL, 0UL);
        EXPECT_EQ(PVThread::sleepNanoSeconds(1000), 0);
        EXPECT_EQ(prctl(PR_GET_TIMERSLACK, 0UL, 0UL, 0UL, 0UL), 1);
    }).join();
}

TEST(PVThread, CountOutsideOneSecondIsRefusedAndLogged) {
    pvtest::LogCapture log;
    for (int64_t bad : {int64_t(-1), int64_t(1000000000), INT64_MAX}) EXPECT_EQ(PVThread::sleepNanoSeconds(bad), EINVAL) << bad;
    EXPECT_EQ(log.count("semaphore_timedwait in UThread::Sleep()"), 3u);
}

}  // namespace
