/*
 * Runs decoded frames through a chain of three filters, a buffer source into yadif into a buffer
 * sink, and hands back what comes out. filter() builds the chain from the first frame it gets and
 * compares each later frame with the size and format that build() recorded. Once a build fails,
 * failed_ makes filter() return its input from then on, and reset() leaves that flag as it is.
 */
#include <Platform/media/detail/Deinterlacer.h>

#include <Platform/foundation/Log.h>
#include <Platform/media/detail/FFmpegInput.h>

extern "C" {
#include <libavfilter/buffersink.h>
#include <libavfilter/buffersrc.h>
#include <libavutil/pixdesc.h>
}

#include <string>

namespace platform::media::detail {

Deinterlacer::~Deinterlacer() { reset(); }

void Deinterlacer::reset() {
    // Freeing the graph also frees the filters in it and nulls graph_, so source_ and sink_ would
    // dangle if they were kept. The null graph_ makes the next filter() build again.
    avfilter_graph_free(&graph_);
    source_ = sink_ = nullptr;
    width_ = height_ = 0;
    format_ = -1;
}

bool Deinterlacer::build(const AVFrame& frame) {
    reset();
    graph_ = avfilter_graph_alloc();
    if (!graph_) return false;
    // The thread count has to be set before filters are added to the graph.
    graph_->nb_threads = 1;
    const char* formatName = av_get_pix_fmt_name(AVPixelFormat(frame.format));
    // FFmpeg gives 0/1 for an unknown aspect ratio; the graph then gets 1/1, square pixels.
    const AVRational aspect = frame.sample_aspect_ratio.num > 0 ? frame.sample_aspect_ratio : AVRational{1, 1};
    // A 1920x1080 yuv420p frame in a 1/25 time base gives
    // "video_size=1920x1080:pix_fmt=yuv420p:time_base=1/25:pixel_aspect=1/1".
    const std::string arguments = "video_size=" + std::to_string(frame.width) + "x" + std::to_string(frame.height) +
                                  ":pix_fmt=" + (formatName ? formatName : "yuv420p") + ":time_base=" +
                                  std::to_string(timeBase_.num) + "/" + std::to_string(timeBase_.den) +
                                  ":pixel_aspect=" + std::to_string(aspect.num) + "/" + std::to_string(aspect.den);
    AVFilterContext* yadif = nullptr;
    int result = avfilter_graph_create_filter(&source_, avfilter_get_by_name("buffer"), "in", arguments.c_str(),
                                              nullptr, graph_);
    // Each step runs only if the ones before it succeeded, so result keeps the first error for the
    // log.
    if (result >= 0)
        result = avfilter_graph_create_filter(&yadif, avfilter_get_by_name("yadif"), "deinterlace",
                                              "mode=send_frame:parity=auto:deint=interlaced", nullptr, graph_);
    if (result >= 0)
        result = avfilter_graph_create_filter(&sink_, avfilter_get_by_name("buffersink"), "out", nullptr, nullptr,
                                              graph_);
    if (result >= 0) result = avfilter_link(source_, 0, yadif, 0);
    if (result >= 0) result = avfilter_link(yadif, 0, sink_, 0);
    if (result >= 0) result = avfilter_graph_config(graph_, nullptr);
    if (result < 0) {
        logLine("Movie: no deinterlacer for this video: " + averrorText(result));
        reset();
        return false;
    }
    width_ = frame.width, height_ = frame.height, format_ = frame.format;
    return true;
}

FramePtr Deinterlacer::filter(FramePtr frame) {
    if (failed_) return frame;
    if (!graph_ || frame->width != width_ || frame->height != height_ || frame->format != format_) {
        if (!build(*frame)) {
            failed_ = true;
            return frame;
        }
    }
    // KEEP_REF makes the source take a reference of its own, so the frame is still ours to return
    // when feeding it fails.
    if (av_buffersrc_add_frame_flags(source_, frame.get(), AV_BUFFERSRC_FLAG_KEEP_REF) < 0) return frame;
    FramePtr out(av_frame_alloc());
    if (!out) return nullptr;
    if (av_buffersink_get_frame(sink_, out.get()) < 0) return nullptr;
    return out;
}

FramePtr Deinterlacer::drain() {
    // A null frame marks the end of the stream and makes yadif release what it holds. The graph
    // takes further frames only once it has been rebuilt.
    if (!graph_ || av_buffersrc_add_frame_flags(source_, nullptr, 0) < 0) return nullptr;
    FramePtr out(av_frame_alloc());
    if (!out || av_buffersink_get_frame(sink_, out.get()) < 0) return nullptr;
    return out;
}

}  // namespace platform::media::detail
