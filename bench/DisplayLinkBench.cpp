// The display link's timing against a bare clock_nanosleep(TIMER_ABSTIME) loop, side by side in one
// run (two threads at the same rate, half a period apart, so both see the same machine load): 600
// ticks at 60 Hz each. Counters: the link's mean period and its error against 1/60 s, the 99th
// percentile of lateness (wake-up after the deadline) of both, and their ratio. Targets: mean period
// within 0.1 %, p99 ratio at most 1.5.
#include <Platform/display/DisplayLink.h>

#include <benchmark/benchmark.h>

#include <time.h>

#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

namespace {

constexpr int kTicks = 600;
constexpr double kRate = 60.0;

double monotonicNow() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) * 1e-9;
}

double percentile(std::vector<double> values, double fraction) {
    std::sort(values.begin(), values.end());
    return values[std::min(values.size() - 1, size_t(fraction * double(values.size())))];
}

std::vector<double> bareLoopLateness(double start) {
    std::vector<double> lateness;
    for (int i = 1; i <= kTicks; ++i) {
        double deadline = start + double(i) / kRate;
        double seconds = std::floor(deadline);
        timespec ts{time_t(seconds), long((deadline - seconds) * 1e9)};
        while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &ts, nullptr) != 0) {
        }
        lateness.push_back(monotonicNow() - deadline);
    }
    return lateness;
}

void BM_DisplayLinkAgainstNanosleepLoop(benchmark::State& state) {
    for (auto _ : state) {
        std::mutex mutex;
        std::condition_variable done;
        std::vector<platform::display::DisplayLink::Tick> ticks;
        platform::display::DisplayLink link(kRate, [&](const platform::display::DisplayLink::Tick& tick) {
            std::lock_guard guard(mutex);
            if (ticks.size() < size_t(kTicks)) ticks.push_back(tick);
            if (ticks.size() == size_t(kTicks)) done.notify_all();
        });
        std::vector<double> bare;
        link.start();
        std::thread loop([&] { bare = bareLoopLateness(monotonicNow() + 0.5 / kRate); });
        {
            std::unique_lock guard(mutex);
            done.wait(guard, [&] { return ticks.size() == size_t(kTicks); });
        }
        link.stop();
        loop.join();

        std::vector<double> lateness;
        for (const auto& tick : ticks) lateness.push_back(tick.now - tick.deadline);
        double meanPeriod = (ticks.back().now - ticks.front().now) / double(kTicks - 1);
        double linkP99 = percentile(lateness, 0.99), bareP99 = percentile(bare, 0.99);
        state.counters["mean_period_ms"] = meanPeriod * 1e3;
        state.counters["period_error_pct"] = std::abs(meanPeriod * kRate - 1.0) * 100.0;
        state.counters["link_p99_late_us"] = linkP99 * 1e6;
        state.counters["bare_p99_late_us"] = bareP99 * 1e6;
        state.counters["p99_ratio"] = linkP99 / bareP99;
        state.counters["skipped"] = double(link.skippedFrames());
    }
}
BENCHMARK(BM_DisplayLinkAgainstNanosleepLoop)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace

BENCHMARK_MAIN();
