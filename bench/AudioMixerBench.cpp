// The audio mixer's cost and its volume-change latency.
//
// - Mix/<kind>/<players>: CPU time of the whole process (decoder threads, resampling, the mix) per
//   second of output, for 1 to 32 players of one file rendered offline through the callback's
//   entry (AudioMixer::render) as fast as the decoders keep up. The files come from the environment:
//   PV_BENCH_WAV (44.1-kHz 16-bit stereo) and PV_BENCH_AAC (bench/compare-audio-mix writes both).
// - VolumeLatency: on SDL's dummy driver (paced in real time), the time from setGain to the
//   mixer's period that starts its ramp, as the mixer stamps it; p50, p99 and the worst case.
#include <Platform/foundation/RunLoop.h>
#include <Platform/media/AudioMixer.h>
#include <Platform/media/AudioPlayer.h>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <random>
#include <thread>
#include <vector>

namespace {

using platform::media::AudioMixer;
using platform::media::AudioPlayer;

constexpr double kOutputSeconds = 10;

double processSeconds() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) / 1e9;
}

void mix(benchmark::State& state, const char* variable) {
    const char* file = std::getenv(variable);
    if (!file) {
        state.SkipWithError("set PV_BENCH_WAV and PV_BENCH_AAC (bench/compare-audio-mix does)");
        return;
    }
    const int count = int(state.range(0));
    for (auto _ : state) {
        auto mixer = AudioMixer::makeOffline();
        std::vector<std::shared_ptr<AudioPlayer>> players;
        for (int i = 0; i < count; ++i) {
            auto player = AudioPlayer::make(mixer);
            if (player->open(file) != AudioPlayer::Status::ReadyToPlay) {
                state.SkipWithError("the file does not open");
                return;
            }
            player->setRate(1);
            players.push_back(player);
        }
        std::vector<float> out(size_t(AudioMixer::kPeriodFrames) * AudioMixer::kChannels);
        const int periods = int(kOutputSeconds * AudioMixer::kSampleRate / AudioMixer::kPeriodFrames);
        const double start = processSeconds();
        for (int p = 0; p < periods; ++p) {
            for (auto& player : players) {
                while (player->bufferedFrames() < 2 * AudioMixer::kPeriodFrames && !player->decoderAtEnd())
                    std::this_thread::sleep_for(std::chrono::microseconds(100));
            }
            mixer->render(out.data(), AudioMixer::kPeriodFrames);
            benchmark::DoNotOptimize(out.data());
        }
        const double cpu = processSeconds() - start;
        uint64_t underruns = 0;
        for (auto& player : players) underruns += player->underrunFrames();
        state.counters["cpu_per_output_s"] = cpu / kOutputSeconds;
        state.counters["underrun_frames"] = double(underruns);
    }
}

void BM_MixWAV(benchmark::State& state) { mix(state, "PV_BENCH_WAV"); }
void BM_MixAAC(benchmark::State& state) { mix(state, "PV_BENCH_AAC"); }
BENCHMARK(BM_MixWAV)->Name("Mix/wav")->RangeMultiplier(2)->Range(1, 32)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MixAAC)->Name("Mix/aac")->RangeMultiplier(2)->Range(1, 32)->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_VolumeLatency(benchmark::State& state) {
    const char* file = std::getenv("PV_BENCH_WAV");
    if (!file) {
        state.SkipWithError("set PV_BENCH_WAV");
        return;
    }
    setenv("SDL_AUDIODRIVER", "dummy", 1);
    auto mixer = AudioMixer::shared();
    mixer->openDevice();
    for (auto _ : state) {
        auto player = AudioPlayer::make(mixer);
        player->open(file);
        player->setEndTime(0);
        player->setLoopStart(0);
        player->setRate(1);
        std::mt19937 random(1);
        std::vector<double> latencies;
        for (int i = 0; i < int(state.range(0)); ++i) {
            // A change at a random point of the period.
            std::this_thread::sleep_for(std::chrono::microseconds(random() % 21333));
            player->setGain(i % 2 ? 1.0f : 0.5f);
            const auto asked = std::chrono::steady_clock::now();
            AudioPlayer::GainRamp ramp;
            while ((ramp = player->lastGainRamp()).startNanos == 0 &&
                   std::chrono::steady_clock::now() - asked < std::chrono::seconds(1))
                std::this_thread::sleep_for(std::chrono::microseconds(200));
            latencies.push_back(double(ramp.startNanos - ramp.requestNanos) / 1e6);
        }
        std::sort(latencies.begin(), latencies.end());
        state.counters["p50_ms"] = latencies[latencies.size() / 2];
        state.counters["p99_ms"] = latencies[std::min(latencies.size() - 1, latencies.size() * 99 / 100)];
        state.counters["max_ms"] = latencies.back();
        state.counters["period_ms"] = 1000.0 * AudioMixer::kPeriodFrames / AudioMixer::kSampleRate;
        state.counters["driver_dummy"] = mixer->driverName() == "dummy";
    }
    mixer->closeDevice();
}
BENCHMARK(BM_VolumeLatency)->Name("VolumeLatency")->Arg(300)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
