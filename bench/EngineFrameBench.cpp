// The engine's own work per frame against what one frame costs the GPU, side by side in one run:
// `provideIdleTime` on a show of 2,000 slides with ten items a slide (slides of 0.5 s, so that a
// checkpoint with its preload of ten items and its thirty-odd scheduled operations passes every 30
// frames), and one full-screen textured quad with glFinish at 1920 x 1080 on the offscreen context
// (llvmpipe here). The two alternate frame by frame for 600 frames. Counters: the mean, median and
// largest engine frame, the mean quad, and the mean engine frame as a share of the mean quad.
// Target: at most 2 %.
#include <PVCore/document/PVDocument.h>
#include <PVCore/engine/PVEngineVisualItem.h>
#include <PVCore/engine/PVPlaybackEngine.h>
#include <PVCore/items/PVImageItem.h>
#include <PVCore/items/PVSlide.h>
#include <PVCore/model/PVSettings.h>
#include <PVCore/render/PVStageView.h>

#include <Platform/foundation/Clock.h>
#include <Platform/gl/Context.h>

#include "FullScreenQuad.h"

#include <benchmark/benchmark.h>
#include <epoxy/gl.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <vector>

namespace {

constexpr int kSlides = 2000;
constexpr int kItemsPerSlide = 10;
constexpr int kFrames = 600;
constexpr int kWidth = 1920, kHeight = 1080;

// An item whose load ends at once, as a picture taken from the tile cache would.
class LoadedItem : public PVEngineVisualItem {
public:
    using PVEngineVisualItem::PVEngineVisualItem;
    void load() override {
        willLoad();
        loaded_.store(true);
        didLoad();
    }
    bool isBitmapLoaded() const override { return loaded_.load(); }
    bool isTextureLoaded() const override { return loaded_.load(); }

private:
    std::atomic<bool> loaded_{false};
};

class BenchEngine : public PVPlaybackEngine {
public:
    std::shared_ptr<PVEngineVisualItem> engineImageItemForVisualItem(const std::shared_ptr<PVVisualItem>&,
                                                                     const std::shared_ptr<PVSlide>& slide) override {
        return platform::make<LoadedItem>(slide->duration());
    }
};

std::shared_ptr<PVDocument> makeShow() {
    auto document = PVDocument::make();
    document->settings()->setWidth(kWidth);
    document->settings()->setHeight(kHeight);
    PVDocument::Slides slides;
    for (int i = 0; i < kSlides; ++i) {
        auto slide = PVSlide::slideWithDocument(document, document);
        slide->setAtomic_duration(0.5);
        slide->transitionItem()->setAtomic_duration(0.25);
        for (int k = 0; k < kItemsPerSlide; ++k)
            slide->insertObjectInVisualItemsAtIndex(PVModelElement::make<PVImageItem>(document, slide), unsigned(k));
        slides.push_back(slide);
    }
    document->setSlides(slides);
    return document;
}

double secondsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void BM_EngineFrameAgainstTexturedQuad(benchmark::State& state) {
    FullScreenQuad quad;
    if (!quad.make(kWidth, kHeight)) {
        state.SkipWithError("no offscreen OpenGL context");
        return;
    }
    auto document = makeShow();
    auto stage = platform::make<PVStageView>(platform::Rect::make(0, 0, kWidth, kHeight), document);
    for (auto _ : state) {
        auto clock = std::make_shared<platform::ManualClock>(0.0);
        auto engine = PVPlaybackEngine::make<BenchEngine>(document, nullptr, std::nullopt, std::nullopt, stage, nullptr,
                                                          60.0, 1.0, PVEngineOptionDefault);
        engine->setClock(clock);
        engine->playFromSlide(-1, -1, false);
        engine->loadingQueue()->sync([] {});
        double engineTotal = 0, quadTotal = 0;
        std::vector<double> engineFrames;
        for (int frame = 0; frame < kFrames; ++frame) {
            auto start = std::chrono::steady_clock::now();
            engine->setCurrentTime(clock->now());
            engine->provideIdleTime();
            double engineSeconds = secondsSince(start);
            engineTotal += engineSeconds;
            engineFrames.push_back(engineSeconds);

            start = std::chrono::steady_clock::now();
            quad.draw();
            quadTotal += secondsSince(start);
            clock->advance(1.0 / 60.0);
        }
        state.counters["checkpoints"] = double(engine->checkPointIndex());
        state.counters["engine_frame_us"] = engineTotal / kFrames * 1e6;
        std::sort(engineFrames.begin(), engineFrames.end());
        state.counters["engine_median_frame_us"] = engineFrames[engineFrames.size() / 2] * 1e6;
        state.counters["engine_largest_frame_us"] = engineFrames.back() * 1e6;
        state.counters["quad_ms"] = quadTotal / kFrames * 1e3;
        state.counters["engine_share_pct"] = engineTotal / quadTotal * 100.0;
        engine->cleanup();
    }
}
BENCHMARK(BM_EngineFrameAgainstTexturedQuad)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace

BENCHMARK_MAIN();
