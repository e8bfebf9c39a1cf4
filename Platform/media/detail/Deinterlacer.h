#pragma once
// Deinterlacer: libavfilter's yadif over decoded frames, one output frame per input frame; frames
// not marked interlaced pass through unchanged. The graph is made for the first frame's size and
// format and made again when they change.
//
// Threads: one thread at a time (the movie player's decoder thread).
#include <Platform/media/detail/VideoFrames.h>

extern "C" {
#include <libavfilter/avfilter.h>
}

namespace platform::media::detail {

class Deinterlacer {
public:
    explicit Deinterlacer(AVRational timeBase) : timeBase_(timeBase) {}
    ~Deinterlacer();
    Deinterlacer(const Deinterlacer&) = delete;
    Deinterlacer& operator=(const Deinterlacer&) = delete;

    // Feeds `frame` (taken over) and answers what comes out; none while yadif waits for the next
    // field (its first frame), and the input itself when no graph can be made (logged once).
    FramePtr filter(FramePtr frame);
    // At the end of the stream: the frame yadif still holds, if any.
    FramePtr drain();
    // Forgets frames held for the next output (after a seek).
    void reset();

private:
    bool build(const AVFrame& frame);

    AVRational timeBase_;
    AVFilterGraph* graph_ = nullptr;
    AVFilterContext* source_ = nullptr;
    AVFilterContext* sink_ = nullptr;
    int width_ = 0, height_ = 0, format_ = -1;
    bool failed_ = false;
};

}  // namespace platform::media::detail
