/*
 * Steps the shared playback engine by hand and turns what its view draws into a stream of pixel
 * buffers. The view and its GL state are set up first, then the engine is given a manual clock and
 * started, and a loop draws, reads back, converts and delivers. Drawing runs one frame ahead of
 * delivery, so the order of calls in that loop matters. Once an engine exists, the way out passes
 * through its cleanup, even if playback did not start.
 */
#include <PVCore/render/PVFrameExporter.h>

#include <PVCore/engine/PVPlaybackEngine.h>
#include <PVCore/render/PVEngineCutTransition.h>
#include <PVCore/render/PVExportStageView.h>

#include <Platform/foundation/Clock.h>
#include <Platform/foundation/DispatchQueue.h>
#include <Platform/image/ColorSpace.h>

#include <VQFoundation/VQLog.h>

#include <algorithm>
#include <vector>

PVFrameExporter::PVFrameExporter(std::shared_ptr<PVDocument> document, Options options)
    : document_(std::move(document)), options_(options) {}

long PVFrameExporter::exportFrames(const FrameCallback& callback) {
    const uint64_t width = options_.width, height = options_.height, rowBytes = 4 * width;
    // A rate of 0, a negative one or NaN falls back to 60.
    const double fps = options_.fps > 0 ? options_.fps : 60;
    const uint64_t samples = std::max<uint64_t>(options_.motionBlurSamples, 1);
    if (!document_ || width == 0 || height == 0) {
        VQLog("%s: nothing to export (no document or a frame of %llu x %llu)", __PRETTY_FUNCTION__,
              (unsigned long long)width, (unsigned long long)height);
        return -1;
    }
    // The view writes into this vector's memory, so it must not be resized while the view is in
    // use. At 1920 x 1080 it holds 7680 x 1080 = 8294400 bytes.
    std::vector<uint8_t> frame(size_t(rowBytes * height));
    auto view = platform::make<PVExportStageView>(document_, frame.data(), width, height, rowBytes);
    view->setMotionBlurCount(samples);
    if (!view->glEnterAtTopLevel(true)) {
        view->glExit();
        VQLog("%s: no OpenGL context for the export", __PRETTY_FUNCTION__);
        return -1;
    }
    view->prepareOpenGL();
    view->resizeGL();
    view->analyzeGPU();
    // The engine's frames take its lock before the view's: the view is not held across them.
    view->glExit();

    auto engine = PVPlaybackEngine::sharedEngineWithDocument(document_, nullptr, std::nullopt, std::nullopt, view,
                                                             platform::image::ColorSpace::sRGB(), fps, 0.0, 0);
    if (!engine) {
        VQLog("%s: no engine for the export", __PRETTY_FUNCTION__);
        return -1;
    }
    engine->setClock(std::make_shared<platform::ManualClock>(0.0));
    engine->setMuteAudio(true);
    long delivered = 0;
    // When playback does not start, the loop is skipped and the answer is 0 frames, not -1.
    if (engine->playFromSlide(-1, -1, false) == 0) {
        // One step of the engine at engine time t; false once the show is over.
        auto step = [&](double t) {
            // The empty block makes this thread wait until the loading work queued before it has
            // run, so the step does not depend on loading speed.
            engine->loadingQueue()->sync([] {});
            engine->setCurrentTime(t);
            if (engine->isFinished()) return false;
            engine->provideIdleTime();
            return true;
        };
        // Draws frame k; false once the show is over.
        auto draw = [&](long k) {
            // With maxFrames 0 even frame 0 is refused, so nothing is delivered.
            if (options_.maxFrames >= 0 && k >= options_.maxFrames) return false;
            const double t = double(k) / fps;
            if (samples == 1) return step(t);
            bool running = true;
            view->beginMotionBlur();
            for (uint64_t j = 0; j < samples && running; ++j) {
                // Samples end at the frame's own time and are 1 / (samples x fps) apart. With 4
                // samples at 60 fps, frame 1 uses 1/240, 2/240, 3/240 and 4/240 s; for frame 0 the
                // earlier times are clamped to 0.
                const double ts = std::max(0.0, t - double(samples - 1 - j) / (double(samples) * fps));
                running = step(ts);
                if (!running) break;
                if (engine->didPassCheckPoint() &&
                    std::dynamic_pointer_cast<PVEngineCutTransition>(engine->currentVisualTransition()))
                    view->resetMotionBlur();
                // Stopping here leaves running true, so the frame still counts as drawn; only the
                // end of the show makes draw answer false.
                if (!view->continueMotionBlur()) break;
            }
            view->endMotionBlur();
            return running;
        };
        bool drawn = draw(0);
        for (long k = 0; drawn; ++k) {
            // Frame k must be read back before frame k + 1 is drawn over it. When draw(k + 1)
            // answers false, frame k is still converted and delivered, and the loop ends after it.
            view->readImageToBuffer();
            // The next frame draws on the renderer's threads while this one is converted and handed
            // over (the buffer holds this one until the next read-back).
            drawn = draw(k + 1);
            view->convertBufferImage();
            // Counted before the callback answers, so the frame on which it stops is included.
            ++delivered;
            if (!callback(k, double(k) / fps, frame.data(), width, height, rowBytes)) break;
        }
    }
    engine->cleanup();
    engine.reset();
    PVPlaybackEngine::releaseSharedInstance();
    return delivered;
}
