#pragma once
// PlayedShow: a show played on an offscreen view as the player plays it: the stage view over the
// view's context, the shared engine playing from the start, and the display link's work (one
// DisplayLinkCallback a period at 30 Hz on the real clock) driven on the calling thread, which serves
// the main loop between frames (the sound players report there).
//
// One at a time (the engine is the shared instance); the main thread drives it, and the view's
// context is current on it again after `finish`.
#include <PVCore/document/PVDocument.h>
#include <PVCore/engine/PVPlaybackEngine.h>
#include <PVCore/render/PVStageView.h>

#include <Platform/foundation/Clock.h>
#include <Platform/foundation/RunLoop.h>

#include "FullScreenQuad.h"

#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>
#include <thread>

class PlayedShow {
public:
    static constexpr double kPeriod = 1.0 / 30;

    // Without transition shaders every transition is drawn as a cut.
    explicit PlayedShow(FullScreenQuad& view, bool transitionShaders = false)
        : view_(view), transitionShaders_(transitionShaders) {}

    // Null (with the reason) when the engine does not start.
    const char* start(const std::shared_ptr<PVDocument>& document) {
        // The context is the stage's: the engine's frames lock it themselves.
        view_.context->unlock();
        stage_ = platform::make<PVStageView>(platform::Rect::make(0, 0, view_.width, view_.height), document);
        stage_->setShouldCreateTransitionShaders(transitionShaders_);
        stage_->setOpenGLContext(view_.context);
        view_.context->lockAndMakeCurrent();
        engine_ = PVPlaybackEngine::sharedEngineWithDocument(document, nullptr, std::nullopt, std::nullopt, stage_,
                                                             nullptr, 30.0, 0.0, 0);
        view_.context->unlock();
        if (!engine_ || engine_->playFromSlide(-1, -1, false) != 0) {
            finish();
            return "the engine did not start";
        }
        return nullptr;
    }

    // One DisplayLinkCallback a period until the show ends or `maximumFrames` ran; `frame` gets
    // the frame's start on the clock, its length, and the incoming slide before and after it.
    template <class Frame>
    void play(size_t maximumFrames, Frame&& frame) {
        auto clock = platform::Clock::system();
        auto next = std::chrono::steady_clock::now();
        for (size_t count = 0; !engine_->isFinished() && count < maximumFrames; ++count) {
            std::this_thread::sleep_until(next);
            next += std::chrono::duration_cast<std::chrono::steady_clock::duration>(std::chrono::duration<double>(kPeriod));
            double start = clock->now();
            long before = engine_->incomingSlideIndex();
            DisplayLinkCallback(engine_.get());
            frame(start, clock->now() - start, before, engine_->incomingSlideIndex());
            platform::RunLoop::main().pump();
        }
    }

    // Stops the show and lets the engine and the stage go; the view's context is current again.
    void finish() {
        std::weak_ptr<PVPlaybackEngine> ending = engine_;
        if (engine_) engine_->stop();
        PVPlaybackEngine::releaseSharedInstance();
        engine_.reset();
        // When a loading block held the engine last, the engine ends on the main loop.
        platform::RunLoop::main().runUntil([&] { return ending.expired(); }, 60);
        view_.context->lockAndMakeCurrent();
        stage_.reset();
    }

private:
    FullScreenQuad& view_;
    bool transitionShaders_;
    std::shared_ptr<PVStageView> stage_;
    std::shared_ptr<PVPlaybackEngine> engine_;
};
