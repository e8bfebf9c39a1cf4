// The stage view's own frame without items against one full-screen blended textured quad, on the
// same offscreen 1920 x 1080 context (llvmpipe here), glFinish after each, alternating frame by
// frame: the fit, the stage colour, the letterbox (none: the stage fills the view), the status
// overlay and the fade, at fade 0 and at fade 0.5. Counters: the mean of each and the two stage
// frames as a share of the quad. Targets: at most 0.5 at fade 0, at most 1.3 at fade 0.5.
#include <PVCore/document/PVDocument.h>
#include <PVCore/model/PVColor.h>
#include <PVCore/model/PVSettings.h>
#include <PVCore/render/PVStageView.h>


#include "FullScreenQuad.h"

#include <benchmark/benchmark.h>
#include <epoxy/gl.h>

#include <chrono>
#include <functional>
#include <memory>

namespace {

constexpr int kWidth = 1920, kHeight = 1080;
constexpr int kFrames = 120;

double secondsOf(const std::function<void()>& work) {
    auto start = std::chrono::steady_clock::now();
    work();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void BM_StageViewFrameAgainstTexturedQuad(benchmark::State& state) {
    FullScreenQuad quad;
    if (!quad.make(kWidth, kHeight)) {
        state.SkipWithError("no offscreen OpenGL context");
        return;
    }
    auto document = PVDocument::make();
    document->settings()->setWidth(kWidth);
    document->settings()->setHeight(kHeight);
    document->settings()->setBackgroundColor(PVColor::colorWithRed(0.2, 0.4, 0.8, 1.0));
    auto stage = platform::make<PVStageView>(platform::Rect::make(0, 0, kWidth, kHeight), document);
    stage->setOpenGLContext(quad.context);

    auto stageFrame = [&](float fade) {
        stage->glEnterAtTopLevel(true);
        stage->updateModelView();
        stage->drawNewTextureTilesToForceImmediateUpload();
        stage->drawBackgroundWithOpacity(1);
        stage->drawForeground();
        stage->drawMask();
        stage->drawOverlays();
        stage->drawFade(fade);
        stage->drawFlush();
        glFinish();
        stage->glExit();
    };

    for (auto _ : state) {
        double quadTotal = 0, fade0Total = 0, fadeHalfTotal = 0;
        for (int frame = 0; frame < kFrames; ++frame) {
            quadTotal += secondsOf([&] { quad.draw(); });
            fade0Total += secondsOf([&] { stageFrame(0); });
            fadeHalfTotal += secondsOf([&] { stageFrame(0.5f); });
        }
        state.counters["quad_ms"] = quadTotal / kFrames * 1e3;
        state.counters["fade0_ms"] = fade0Total / kFrames * 1e3;
        state.counters["fade05_ms"] = fadeHalfTotal / kFrames * 1e3;
        state.counters["fade0_share"] = fade0Total / quadTotal;
        state.counters["fade05_share"] = fadeHalfTotal / quadTotal;
    }
    stage.reset();
}
BENCHMARK(BM_StageViewFrameAgainstTexturedQuad)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
