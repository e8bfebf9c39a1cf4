// Each transition's stage frame at 1920 x 1080 beside its floor, on one offscreen
// context (llvmpipe here), glFinish after each, alternating frame by frame. The floor is a plain-GL
// frame drawing the same full-screen passes as the class (one off-screen pass per drawn proxy with
// the item's picture, one composite quad per proxy texture, or for a shader transition one quad
// through the class's own program with both proxy textures bound) with the same sizes of texture
// and nothing else; the yardstick is one full-screen blended textured quad. Counters per class and fraction:
// frame_ms, floor_ms, floor_ratio (target at most 1.3) and quad_ratio.
#include <PVCore/document/PVDocument.h>
#include <PVCore/engine/PVPlaybackEngine.h>
#include <PVCore/model/PVColor.h>
#include <PVCore/model/PVSettings.h>
#include <PVCore/model/PVTransitionType.h>
#include <PVCore/render/PVEngineKeepOutgoingTransition.h>
#include <PVCore/render/PVEngineTransitionFactory.h>
#include <PVCore/render/PVStageView.h>
#include <PVCore/render/VQOpenGLShader.h>
#include <PVCore/items/PVSlide.h>

#include <Platform/image/Image.h>

#include <tests/support/TransitionRig.h>

#include "FullScreenQuad.h"

#include <benchmark/benchmark.h>
#include <epoxy/gl.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>

namespace {

constexpr int kWidth = 1920, kHeight = 1080;
constexpr int kFrames = 30;

double secondsOf(const std::function<void()>& work) {
    auto start = std::chrono::steady_clock::now();
    work();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

std::shared_ptr<PVTexture> pictureTexture(const FullScreenQuad& quad, uint32_t seed) {
    std::vector<uint32_t> pixels(size_t(kWidth) * kHeight);
    for (size_t i = 0; i < pixels.size(); ++i) pixels[i] = uint32_t(i * 2654435761u + seed) | 0xff000000u;
    auto image = platform::image::Image::copyOf(reinterpret_cast<const uint8_t*>(pixels.data()), kWidth, kHeight,
                                                kWidth * 4, platform::image::PixelFormat::BGRA);
    return image ? pvtest::uploadedTexture(*image, quad.context) : nullptr;
}

// What a class draws in full-screen passes: off-screen proxy passes (with the stage colour
// beneath the picture or not) and composite quads, or one quad through its program.
struct Passes {
    int offscreen, composites;
    bool stageBeneath = false;
    bool program = false;
};

Passes passesOf(long type, double f) {
    switch (type) {
    case PVTransitionTypeCut:
    case PVTransitionTypeKeepOutgoing: return {0, 0};
    case PVTransitionTypeFade:
    case PVTransitionTypeTwirl:
    case PVTransitionTypeAperture: return {1, 1};
    case PVTransitionTypeLinearWipe:
    case PVTransitionTypeCircularWipe:
    case PVTransitionTypeAngularWipe: return {2, 0, false, true};
    case PVTransitionTypeFlash:
    case PVTransitionTypePixelate:
    case PVTransitionTypeBrokenTube: return {2, 0, true, true};
    // The strips of one flip or one set of blinds together cover the stage once.
    case PVTransitionTypeFlip:
    case PVTransitionTypeBlinds: return {2, 1};
    default: return {2, 2};
    }
    (void)f;
}

struct Bench {
    FullScreenQuad quad;
    std::shared_ptr<PVDocument> document;
    std::shared_ptr<PVStageView> stage;
    std::shared_ptr<pvtest::RigEngine> engine;
    std::shared_ptr<pvtest::RigVisualItem> outgoing, incoming;

    bool make() {
        if (!quad.make(kWidth, kHeight)) return false;
        document = PVDocument::make();
        document->settings()->setWidth(kWidth);
        document->settings()->setHeight(kHeight);
        document->settings()->setBackgroundColor(PVColor::colorWithRed(0.6, 0.6, 0.6, 1.0));
        for (int i = 0; i < 2; ++i) {
            auto slide = PVSlide::slideWithDocument(document, document);
            slide->transitionItem()->setAtomic_type(PVTransitionTypeDissolve);
            auto slides = document->slides();
            slides.push_back(slide);
            document->setSlides(slides);
        }
        stage = platform::make<PVStageView>(platform::Rect::make(0, 0, kWidth, kHeight), document);
        stage->setOpenGLContext(quad.context);
        if (!stage->fboForProxyIndex(0)) return false;
        auto a = pictureTexture(quad, 1), b = pictureTexture(quad, 7);
        if (!a || !b) return false;
        outgoing = platform::make<pvtest::RigVisualItem>(a);
        incoming = platform::make<pvtest::RigVisualItem>(b);
        engine = PVPlaybackEngine::sharedEngineWithDocument<pvtest::RigEngine>(document, nullptr, std::nullopt, std::nullopt,
                                                                    stage, nullptr, 60.0, 0.0, 0);
        if (!engine) return false;
        engine->setFadeOpacity(0);
        engine->setVisualItemsForProxyIndex(0, {outgoing});
        engine->setVisualItemsForProxyIndex(1, {incoming});
        return true;
    }
    ~Bench() {
        PVPlaybackEngine::releaseSharedInstance();
        engine.reset();
        stage.reset();
    }

    // The stage quad through the type's program with its uniforms as the last stage frame left
    // them, both proxy textures bound.
    void programQuad(long type) {
        std::shared_ptr<VQOpenGLShader> shader = stage->transitionShaderForType(type);
        if (!shader) return;
        glActiveTexture(GL_TEXTURE1);
        glBindTexture(GL_TEXTURE_RECTANGLE_ARB, stage->textureForProxyIndex(1));
        glActiveTexture(GL_TEXTURE0);
        glUseProgram(shader->programObject());
        FullScreenQuad::texturedQuad(stage->textureForProxyIndex(0), kWidth, kHeight);
        glUseProgram(0);
        glActiveTexture(GL_TEXTURE1);
        glBindTexture(GL_TEXTURE_RECTANGLE_ARB, 0);
        glActiveTexture(GL_TEXTURE0);
    }

    void stageFrame() {
        stage->drawRect();
        glFinish();
    }

    // The same full-screen passes in plain GL: the stage clear, each off-screen pass (clear and the
    // picture), each composite quad of a proxy texture; or the picture straight on the stage.
    void floorFrame(const Passes& passes, long type) {
        glMatrixMode(GL_PROJECTION);
        glPushMatrix();
        glLoadIdentity();
        glOrtho(0, kWidth, 0, kHeight, -1, 1);
        glMatrixMode(GL_MODELVIEW);
        glPushMatrix();
        glLoadIdentity();
        glClearColor(0.6f, 0.6f, 0.6f, 1);
        glClear(GL_COLOR_BUFFER_BIT);
        glEnable(GL_TEXTURE_RECTANGLE_ARB);
        glColor4f(1, 1, 1, 1);
        auto quadWith = [](GLuint texture) { FullScreenQuad::texturedQuad(texture, kWidth, kHeight); };
        if (passes.offscreen == 0) quadWith(quad.texture);
        for (int pass = 0; pass < passes.offscreen; ++pass) {
            glBindFramebufferEXT(GL_FRAMEBUFFER_EXT, stage->fboForProxyIndex(pass));
            glClearColor(0, 0, 0, 0);
            glClear(GL_COLOR_BUFFER_BIT);
            if (passes.stageBeneath) {
                glClearColor(0.6f, 0.6f, 0.6f, 1);
                glClear(GL_COLOR_BUFFER_BIT);
            }
            quadWith(quad.texture);
        }
        glBindFramebufferEXT(GL_FRAMEBUFFER_EXT, 0);
        for (int composite = 0; composite < passes.composites; ++composite)
            quadWith(stage->textureForProxyIndex(composite));
        if (passes.program) programQuad(type);
        glBindTexture(GL_TEXTURE_RECTANGLE_ARB, 0);
        glDisable(GL_TEXTURE_RECTANGLE_ARB);
        glPopMatrix();
        glMatrixMode(GL_PROJECTION);
        glPopMatrix();
        glMatrixMode(GL_MODELVIEW);
        glFinish();
    }
};

Bench* shared() {
    static Bench* bench = [] {
        auto* made = new Bench;
        if (!made->make()) {
            delete made;
            return static_cast<Bench*>(nullptr);
        }
        return made;
    }();
    return bench;
}

void BM_Transition(benchmark::State& state) {
    Bench* bench = shared();
    if (!bench) {
        state.SkipWithError("no offscreen OpenGL context with frame buffers");
        return;
    }
    const long type = state.range(0);
    const double f = double(state.range(1)) / 100;
    std::shared_ptr<PVEngineVisualTransition> transition;
    if (type == PVTransitionTypeKeepOutgoing) {
        transition = platform::make<PVEngineKeepOutgoingTransition>(bench->stage);
    } else {
        auto item = PVTransitionItem::transitionItemWithDocument(nullptr, nullptr);
        item->setAtomic_type(PVTransitionType(type));
        item->setAtomic_duration(1);
        item->setAtomic_angle(0);
        item->setAtomic_amount(2);
        item->setAtomic_softness(20);
        item->setAtomic_direction(0);
        item->setAtomic_option(0);
        transition = PVEngineTransitionFactory::visualTransitionForTransitionItem(item, bench->stage);
    }
    transition->setFraction(f);
    bench->engine->setCurrentVisualTransition(transition);
    const Passes passes = passesOf(type, f);
    for (auto _ : state) {
        double frameTotal = 0, floorTotal = 0, quadTotal = 0;
        for (int frame = 0; frame < kFrames; ++frame) {
            quadTotal += secondsOf([&] { bench->quad.draw(); });
            floorTotal += secondsOf([&] { bench->floorFrame(passes, type); });
            frameTotal += secondsOf([&] { bench->stageFrame(); });
        }
        state.counters["frame_ms"] = frameTotal / kFrames * 1e3;
        state.counters["floor_ms"] = floorTotal / kFrames * 1e3;
        state.counters["quad_ms"] = quadTotal / kFrames * 1e3;
        state.counters["floor_ratio"] = frameTotal / floorTotal;
        state.counters["quad_ratio"] = frameTotal / quadTotal;
    }
    bench->engine->setCurrentVisualTransition(nullptr);
}

void transitionArguments(benchmark::internal::Benchmark* bench) {
    for (long type = PVTransitionTypeKeepOutgoing; type <= PVTransitionTypeBrokenTube; ++type) {
        if (type == PVTransitionTypeRandom || type == PVTransitionTypeRandom + 1) continue;
        for (long f : {25L, 50L, 75L}) bench->Args({type, f});
    }
}
BENCHMARK(BM_Transition)->Apply(transitionArguments)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace

BENCHMARK_MAIN();
