#pragma once
// PVFrameExporter: renders a whole show offscreen, frame by frame at a fixed rate, and hands each
// frame to a callback as A, R, G, B pixels (top row first, alpha 255). It plays the document on the
// shared engine over one export view and one reused frame, without a display link, a screen or
// sound: frame k shows engine time k / fps, after the loading queue has run what is queued, so the
// frames never depend on how fast the machine is. With several samples a frame, each sample is
// drawn at its own time within the frame and blended (motion blur); a sample that passes into a
// cut starts the frame afresh. Frame k + 1 is drawn (on the renderer's threads) while frame k is
// converted and handed to the callback.
//
// Main thread (it plays the shared engine, which replaces any show playing). The pixels handed to
// the callback are borrowed: valid until the callback returns.
#include <cstdint>
#include <functional>
#include <memory>

class PVDocument;

class PVFrameExporter {
public:
    struct Options {
        uint64_t width = 1920, height = 1080;
        double fps = 60;
        // Samples blended into each frame; 1 is no blur.
        uint64_t motionBlurSamples = 1;
        // Stop after this many frames (negative: at the end of the show).
        long maxFrames = -1;
    };
    // Frame `index` at engine time `time`; answer false to stop.
    using FrameCallback = std::function<bool(long index, double time, const uint8_t* pixels, uint64_t width,
                                             uint64_t height, uint64_t rowBytes)>;

    PVFrameExporter(std::shared_ptr<PVDocument> document, Options options);

    // Plays the show to its end (or until the callback stops it) and answers the number of frames
    // delivered; -1 (logged) when no export view or engine could be made.
    long exportFrames(const FrameCallback& callback);

private:
    std::shared_ptr<PVDocument> document_;
    Options options_;
};
