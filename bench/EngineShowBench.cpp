// Frames of a played show of large pictures: a 1920 x 1080 stage on an offscreen 960 x 540 view,
// frames at 30 Hz on the real clock (the display link's work: one DisplayLinkCallback a period),
// 30 slides of 1 s with a cut, each a different 24 MP JPEG, beside the same show of one picture on
// every slide (all cache hits after the first). Counters per show: p50, p95, p99 and max frame
// times in ms, late frames (a frame starting more than 1.5 periods after the one before) and held
// checkpoints (slides that came in more than 1.5 periods after their 1 s was up). Targets
// (bench/compare-engineshow): no more late frames than the reference, p99 within 2 ms of it, no
// held checkpoint. PV_BENCH_PICTURE_PIXELS=W,H makes smaller pictures for a quick run.
#include <PVCore/document/PVDocument.h>
#include <PVCore/engine/PVPlaybackEngine.h>
#include <PVCore/items/PVImageItem.h>
#include <PVCore/render/PVStageView.h>

#include <Platform/foundation/Clock.h>

#include <tests/support/PackageBuilder.h>
#include <tests/support/TestSupport.h>

#include "FullScreenQuad.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <vector>

namespace {

constexpr int kViewWidth = 960, kViewHeight = 540;
constexpr int kSlides = 30;
constexpr double kPeriod = 1.0 / 30;

struct PictureSize {
    size_t width = 6000, height = 4000;
};

PictureSize pictureSize() {
    PictureSize size;
    if (const char* asked = std::getenv("PV_BENCH_PICTURE_PIXELS"))
        std::sscanf(asked, "%zu,%zu", &size.width, &size.height);
    return size;
}

double percentile(std::vector<double> values, double p) {
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    size_t at = std::min(values.size() - 1, size_t(p * double(values.size() - 1) + 0.5));
    return values[at];
}

void playShow(benchmark::State& state, bool samePicture) {
    FullScreenQuad view;
    if (!view.make(kViewWidth, kViewHeight)) {
        state.SkipWithError("no offscreen OpenGL context");
        return;
    }
    // The context is the stage's: the engine's frames lock it themselves.
    view.context->unlock();
    pvtest::TemporaryDirectory folder;
    pvtest::PackageBuilder builder(folder / "Show.pvs");
    builder.stage(1920, 1080);
    PictureSize size = pictureSize();
    std::shared_ptr<PVFileRef> shared;
    for (int i = 0; i < kSlides; ++i) {
        auto slide = builder.addSlide({.duration = 1.0, .transition = PVTransitionTypeCut, .transitionDuration = 0});
        auto image = builder.addPicture(slide, {.width = size.width, .height = size.height, .seed = unsigned(i + 1)});
        if (samePicture) {
            if (!shared) shared = image->fileRef();
            image->setFileRef(shared);
        }
    }
    auto stage = platform::make<PVStageView>(platform::Rect::make(0, 0, kViewWidth, kViewHeight), builder.document());
    stage->setShouldCreateTransitionShaders(false);
    stage->setOpenGLContext(view.context);
    view.context->lockAndMakeCurrent();
    auto engine = PVPlaybackEngine::sharedEngineWithDocument(builder.document(), nullptr, std::nullopt, std::nullopt,
                                                            stage, nullptr, 30.0, 0.0, 0);
    view.context->unlock();
    if (!engine || engine->playFromSlide(-1, -1, false) != 0) {
        state.SkipWithError("the engine did not start");
        view.context->lockAndMakeCurrent();
        return;
    }
    std::vector<double> frames;
    long late = 0, held = 0;
    double previousCheckpoint = -1;
    auto clock = platform::Clock::system();
    auto next = std::chrono::steady_clock::now();
    double previousStart = -1;
    for (auto _ : state) {
        while (!engine->isFinished() && frames.size() < size_t(kSlides * 30 * 3)) {
            std::this_thread::sleep_until(next);
            next += std::chrono::duration_cast<std::chrono::steady_clock::duration>(std::chrono::duration<double>(kPeriod));
            double start = clock->now();
            if (previousStart >= 0 && start - previousStart > 1.5 * kPeriod) ++late;
            previousStart = start;
            long before = engine->incomingSlideIndex();
            DisplayLinkCallback(engine.get());
            frames.push_back(clock->now() - start);
            long after = engine->incomingSlideIndex();
            if (after != before && after >= 0 && after < kSlides) {
                // Each slide is due 1 s after the one before came in.
                if (previousCheckpoint >= 0 && start - previousCheckpoint > 1.0 + 1.5 * kPeriod) ++held;
                previousCheckpoint = start;
            }
        }
    }
    state.counters["p50_ms"] = percentile(frames, 0.50) * 1e3;
    state.counters["p95_ms"] = percentile(frames, 0.95) * 1e3;
    state.counters["p99_ms"] = percentile(frames, 0.99) * 1e3;
    state.counters["max_ms"] = percentile(frames, 1.0) * 1e3;
    state.counters["late_frames"] = double(late);
    state.counters["held_checkpoints"] = double(held);
    state.counters["frames"] = double(frames.size());
    engine->stop();
    PVPlaybackEngine::releaseSharedInstance();
    engine.reset();
    view.context->lockAndMakeCurrent();
}

void BM_ShowOfDifferentPictures(benchmark::State& state) { playShow(state, false); }
void BM_ShowOfOnePicture(benchmark::State& state) { playShow(state, true); }
BENCHMARK(BM_ShowOfDifferentPictures)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_ShowOfOnePicture)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace

BENCHMARK_MAIN();
