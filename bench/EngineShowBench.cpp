// Frames of a played show of large pictures: a 1920 x 1080 stage on an offscreen 960 x 540 view,
// frames at 30 Hz on the real clock (the display link's work: one DisplayLinkCallback a period),
// 30 slides of 1 s with a cut, each a different 24 MP JPEG, beside the same show of one picture on
// every slide (all cache hits after the first). Counters per show: p50, p95, p99 and max frame
// times in ms, late frames (a frame starting more than 1.5 periods after the one before) and held
// checkpoints (slides that came in more than 1.5 periods after their 1 s was up). Targets
// (bench/compare-engineshow): no more late frames than the reference, p99 within 2 ms of it, no
// held checkpoint. Beside them the memory of shows of 10 and 100 slides without cache hits (see
// BM_ShowMemory). PV_BENCH_PICTURE_PIXELS=W,H makes smaller pictures for a quick run.
#include <PVCore/document/PVDocument.h>
#include <PVCore/document/PVFileRef.h>
#include <PVCore/engine/PVPlaybackEngine.h>
#include <PVCore/items/PVImageItem.h>
#include <PVCore/render/PVStageView.h>

#include <tests/support/ImageFixtures.h>
#include <tests/support/PackageBuilder.h>
#include <tests/support/TestSupport.h>

#include "FullScreenQuad.h"
#include "PlayedShow.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace {

constexpr int kViewWidth = 960, kViewHeight = 540;
constexpr int kSlides = 30;
constexpr double kPeriod = PlayedShow::kPeriod;
// The memory shows' slides last as long as the frame shows' (shorter ones let a slide go before the
// stage view drew its new tiles once).
constexpr double kMemorySlideDuration = 1.0;
constexpr int kDistinctPictures = 4;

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

// The offscreen view, the pictures' size and the show's package ("Show.pvs", a 1920 x 1080 stage).
struct BenchShow {
    FullScreenQuad view;
    pvtest::TemporaryDirectory folder;
    PictureSize size = pictureSize();
    std::unique_ptr<pvtest::PackageBuilder> show = package("Show.pvs");
    // False, the benchmark skipped, without an offscreen context.
    bool make(benchmark::State& state) {
        if (view.make(kViewWidth, kViewHeight)) return true;
        state.SkipWithError("no offscreen OpenGL context");
        return false;
    }
    std::unique_ptr<pvtest::PackageBuilder> package(const std::string& name) const {
        auto builder = std::make_unique<pvtest::PackageBuilder>(folder / name);
        builder->stage(1920, 1080);
        return builder;
    }
};

// A slide of `duration` s that comes in by a cut.
std::shared_ptr<PVSlide> cutSlide(pvtest::PackageBuilder& builder, double duration) {
    return builder.addSlide({.duration = duration, .transition = PVTransitionTypeCut, .transitionDuration = 0});
}

void playShow(benchmark::State& state, bool samePicture) {
    BenchShow bench;
    if (!bench.make(state)) return;
    pvtest::PackageBuilder& builder = *bench.show;
    std::shared_ptr<PVFileRef> shared;
    for (int i = 0; i < kSlides; ++i) {
        auto slide = cutSlide(builder, 1.0);
        auto image = builder.addPicture(slide, {.width = bench.size.width, .height = bench.size.height, .seed = unsigned(i + 1)});
        if (samePicture) {
            if (!shared) shared = image->fileRef();
            image->setFileRef(shared);
        }
    }
    PlayedShow show(bench.view);
    if (const char* failure = show.start(builder.document())) {
        state.SkipWithError(failure);
        return;
    }
    std::vector<double> frames;
    long late = 0, held = 0;
    double previousCheckpoint = -1, previousStart = -1;
    for (auto _ : state) {
        show.play(size_t(kSlides * 30 * 3), [&](double start, double length, long before, long after) {
            if (previousStart >= 0 && start - previousStart > 1.5 * kPeriod) ++late;
            previousStart = start;
            frames.push_back(length);
            if (after != before && after >= 0 && after < kSlides) {
                // Each slide is due 1 s after the one before came in.
                if (previousCheckpoint >= 0 && start - previousCheckpoint > 1.0 + 1.5 * kPeriod) ++held;
                previousCheckpoint = start;
            }
        });
    }
    state.counters["p50_ms"] = percentile(frames, 0.50) * 1e3;
    state.counters["p95_ms"] = percentile(frames, 0.95) * 1e3;
    state.counters["p99_ms"] = percentile(frames, 0.99) * 1e3;
    state.counters["max_ms"] = percentile(frames, 1.0) * 1e3;
    state.counters["late_frames"] = double(late);
    state.counters["held_checkpoints"] = double(held);
    state.counters["frames"] = double(frames.size());
    show.finish();
}

void BM_ShowOfDifferentPictures(benchmark::State& state) { playShow(state, false); }
void BM_ShowOfOnePicture(benchmark::State& state) { playShow(state, true); }
BENCHMARK(BM_ShowOfDifferentPictures)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_ShowOfOnePicture)->Unit(benchmark::kMillisecond)->Iterations(1);

// Memory of a show of N slides (the argument), each a picture file of its own: a few 24 MP JPEGs
// hard-linked under N names, so the tile cache never answers. Counters in MiB: resident memory
// before the show (after the pictures were made and a one-slide show warmed the GL driver up), its
// peak during the show, and after the engine's cleanup. Meant to run one show per process
// (compare-engineshow does so).
void BM_ShowMemory(benchmark::State& state) {
    const int slides = int(state.range(0));
    BenchShow bench;
    if (!bench.make(state)) return;
    pvtest::PackageBuilder& builder = *bench.show;
    std::vector<std::filesystem::path> pictures;
    for (int i = 0; i < slides; ++i) {
        auto slide = cutSlide(builder, kMemorySlideDuration);
        if (i < kDistinctPictures) {
            auto image = builder.addPicture(slide, {.width = bench.size.width, .height = bench.size.height, .seed = unsigned(i + 1)});
            pictures.push_back(image->fileRef()->path());
        } else {
            builder.addPictureLinkedTo(slide, pictures[size_t(i) % pictures.size()]);
        }
    }
    // A show of one small picture first: the GL driver compiles its shaders and pages in its
    // compiler for the life of the context, not of a show.
    {
        auto warmUp = bench.package("WarmUp.pvs");
        warmUp->addPicture(cutSlide(*warmUp, kMemorySlideDuration));
        PlayedShow show(bench.view);
        if (const char* failure = show.start(warmUp->document())) {
            state.SkipWithError(failure);
            return;
        }
        show.play(30 * 10, [](double, double, long, long) {});
        show.finish();
    }
    PlayedShow show(bench.view);
    const size_t before = pvtest::residentBytes();
    pvtest::resetPeakResident();
    if (const char* failure = show.start(builder.document())) {
        state.SkipWithError(failure);
        return;
    }
    for (auto _ : state) show.play(size_t(slides) * 30 * 10, [](double, double, long, long) {});
    const size_t peak = pvtest::peakResidentBytes();
    show.finish();
    const size_t after = pvtest::residentBytes();
    constexpr double kMiB = 1024.0 * 1024.0;
    state.counters["start_rss_mb"] = double(before) / kMiB;
    state.counters["peak_rss_mb"] = double(peak) / kMiB;
    state.counters["end_rss_mb"] = double(after) / kMiB;
    state.counters["slides"] = slides;
}
BENCHMARK(BM_ShowMemory)->Arg(10)->Arg(100)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace

BENCHMARK_MAIN();
