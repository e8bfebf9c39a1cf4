// PVThread: the short sleep.
#include <PVCore/model/PVThread.h>

#include <tests/PVCore/model/ModelTestSupport.h>

#include <tests/support/LogCapture.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>

namespace {

TEST(PVThread, SleepTimesOutAsExpectedAndAnswersZero) {
    pvtest::LogCapture log;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(PVThread::sleepNanoSeconds(10000), 0);
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::microseconds(10));
    EXPECT_EQ(PVThread::sleepNanoSeconds(0), 0);
    EXPECT_EQ(log.count("UThread::Sleep()"), 0u) << "a status of 0 writes nothing";
}

TEST(PVThread, CountOutsideOneSecondIsRefusedAndLogged) {
    pvtest::LogCapture log;
    for (int64_t bad : {int64_t(-1), int64_t(1000000000), INT64_MAX}) EXPECT_EQ(PVThread::sleepNanoSeconds(bad), EINVAL) << bad;
    EXPECT_EQ(log.count("semaphore_timedwait in UThread::Sleep()"), 3u);
}

}  // namespace
