// soak-bench: a looping show played offscreen for a long time, the way the player plays it (see
// PlayedShow), to show that memory stays flat and that loads never make a frame late. The show: 20
// slides of 4 s on a 1920 x 1080 stage, each a different generated picture that pans and zooms and
// a title, brought in by five kinds of transition, with a melody across the whole show; the show
// loops until the time is up. bench/soak runs it and keeps its output.
//
// Resident memory is sampled at the start and at every full minute. A frame is late when it
// starts more than two periods after the one before; a late frame is put down to loading when the
// frame before it itself ran longer than a period within a load's reach of a checkpoint (from the
// preloaded items' preparation before it until the incoming items' first frames after it), and
// every other late frame (the process got no processor in time, a slow frame away from any load)
// to the machine. A checkpoint is held when the slide came in more than two periods after its
// time was up (its items were not loaded).
//
// Pass: the last sample within 5 % of the reference sample (the tenth minute's; in runs shorter
// than 20 minutes the one half-way), no late frame put down to loading and no held checkpoint.
// Exit status 0 pass, 1 fail, 2 could not run.
//
//   soak-bench [--minutes N] [--plot FILE.png] [--picture-pixels W,H]
#include <PVCore/document/PVDocument.h>
#include <PVCore/model/PVSettings.h>
#include <PVCore/model/PVTransitionType.h>

#include <tests/support/ImageFixtures.h>
#include <tests/support/PackageBuilder.h>

#include "FullScreenQuad.h"
#include "PlayedShow.h"

#include <cairo.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <string>
#include <vector>

namespace {

constexpr int kViewWidth = 960, kViewHeight = 540;
constexpr int kSlides = 20;
constexpr double kSlideDuration = 4.0, kTransitionDuration = 1.0;
constexpr double kPeriod = PlayedShow::kPeriod;
constexpr double kLate = 2 * kPeriod;
// How long before a checkpoint the frames do a load's work: the preloaded items are prepared 0.2 s
// before it (the pictures themselves load on the loading queue).
constexpr double kLoadReach = 0.3;
constexpr double kAllowedDrift = 0.05;
constexpr double kMiB = 1024.0 * 1024.0;

struct Options {
    int minutes = 60;
    std::string plot;
    size_t pictureWidth = 3000, pictureHeight = 2000;
};

struct Frame {
    double start = 0, length = 0;
    bool checkpoint = false;  // the incoming slide changed in this frame
};

struct Sample {
    int minute;
    double residentMiB;
};

bool parse(int argc, char** argv, Options& options) {
    for (int i = 1; i < argc; ++i) {
        const bool hasValue = i + 1 < argc;
        if (!std::strcmp(argv[i], "--minutes") && hasValue) {
            options.minutes = std::atoi(argv[++i]);
            if (options.minutes < 1) return false;
        } else if (!std::strcmp(argv[i], "--plot") && hasValue) {
            options.plot = argv[++i];
        } else if (!std::strcmp(argv[i], "--picture-pixels") && hasValue) {
            if (std::sscanf(argv[++i], "%zu,%zu", &options.pictureWidth, &options.pictureHeight) != 2) return false;
        } else {
            return false;
        }
    }
    return true;
}

void buildShow(pvtest::PackageBuilder& show, const Options& options) {
    show.stage(1920, 1080);
    show.document()->settings()->setLoops(true);
    const long transitions[] = {PVTransitionTypeDissolve, PVTransitionTypeSlide, PVTransitionTypeCube,
                                PVTransitionTypePush, PVTransitionTypeCut};
    std::shared_ptr<PVSlide> first;
    for (unsigned i = 0; i < kSlides; ++i) {
        auto slide = show.addSlide({.duration = kSlideDuration, .transition = transitions[i % 5],
                                    .transitionDuration = kTransitionDuration});
        if (!first) first = slide;
        const double side = i % 2 ? -1 : 1;
        show.addPicture(slide, {.width = options.pictureWidth, .height = options.pictureHeight, .seed = i + 1,
                                .fromZoom = 1.0, .toPosition = {side * 150, side * -80}, .toZoom = 1.25});
        show.addTitle(slide, "Slide " + std::to_string(i + 1), 96, {0, -400});
    }
    show.addMelody(first,
                   {.seconds = kSlides * kSlideDuration, .melody = {523.25, 659.25, 783.99, 880.0, 783.99, 659.25},
                    .noteSeconds = 0.5, .audioBitRate = 64000},
                   kSlides);
}

// The slides' times between checkpoints, from the document's time line.
std::vector<double> slideIntervals(PVDocument& document) {
    std::vector<double> intervals;
    for (unsigned long i = 0; i < kSlides; ++i)
        intervals.push_back(document.checkpointTimeAtIndex(i + 1) - document.checkpointTimeAtIndex(i));
    return intervals;
}

struct Verdict {
    long lateForLoading = 0, lateInTransition = 0, lateOther = 0, held = 0, checkpoints = 0;
    int referenceMinute = 0;
    double drift = 0;
    bool memoryFlat = false;
    bool passed() const { return memoryFlat && lateForLoading == 0 && held == 0; }
};

void classifyFrames(const std::vector<Frame>& frames, Verdict& verdict) {
    std::vector<double> checkpoints;
    for (const Frame& frame : frames)
        if (frame.checkpoint) checkpoints.push_back(frame.start);
    verdict.checkpoints = long(checkpoints.size());
    // The first checkpoint at or after the time, and the last one at or before it.
    auto next = [&](double time) { return std::lower_bound(checkpoints.begin(), checkpoints.end(), time); };
    auto previous = [&](double time) {
        auto after = std::upper_bound(checkpoints.begin(), checkpoints.end(), time);
        return after == checkpoints.begin() ? checkpoints.end() : after - 1;
    };
    int printed = 0;
    for (size_t i = 1; i < frames.size(); ++i) {
        const double gap = frames[i].start - frames[i - 1].start;
        if (gap <= kLate) continue;
        const Frame& cause = frames[i - 1];
        const auto before = previous(cause.start), after = next(cause.start);
        const char* reason = "the machine";
        long* count = &verdict.lateOther;
        if (cause.length > kPeriod && before != checkpoints.end() &&
            cause.start - *before <= kTransitionDuration + kLate) {
            reason = "drawing a transition";
            count = &verdict.lateInTransition;
        } else if (cause.length > kPeriod && after != checkpoints.end() && *after - cause.start <= kLoadReach) {
            reason = "loading";
            count = &verdict.lateForLoading;
        }
        ++*count;
        if (printed++ < 40)
            std::printf("late frame at %.2f s: %.0f ms after the one before, which ran %.0f ms: %s\n",
                        frames[i].start - frames[0].start, gap * 1e3, cause.length * 1e3, reason);
    }
}

void drawPlot(const std::string& path, const std::vector<Sample>& samples, const Verdict& verdict, int minutes) {
    constexpr int kWidth = 900, kHeight = 500, kLeft = 80, kRight = 30, kTop = 50, kBottom = 60;
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_RGB24, kWidth, kHeight);
    cairo_t* cr = cairo_create(surface);
    cairo_set_source_rgb(cr, 1, 1, 1);
    cairo_paint(cr);

    double reference = 0, low = 1e300, high = 0;
    for (const Sample& sample : samples) {
        if (sample.minute == verdict.referenceMinute) reference = sample.residentMiB;
        low = std::min(low, sample.residentMiB);
        high = std::max(high, sample.residentMiB);
    }
    low = std::min(low, reference * (1 - kAllowedDrift));
    high = std::max(high, reference * (1 + kAllowedDrift));
    low = std::floor(low / 10 - 1) * 10;
    high = std::ceil(high / 10 + 1) * 10;
    const double plotWidth = kWidth - kLeft - kRight, plotHeight = kHeight - kTop - kBottom;
    auto x = [&](double minute) { return kLeft + plotWidth * minute / std::max(1, minutes); };
    auto y = [&](double mib) { return kTop + plotHeight * (1 - (mib - low) / (high - low)); };

    // The allowed band around the reference sample.
    cairo_set_source_rgb(cr, 0.86, 0.93, 0.86);
    cairo_rectangle(cr, kLeft, y(reference * (1 + kAllowedDrift)), plotWidth,
                    y(reference * (1 - kAllowedDrift)) - y(reference * (1 + kAllowedDrift)));
    cairo_fill(cr);

    cairo_select_font_face(cr, "sans-serif", CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_NORMAL);
    cairo_set_font_size(cr, 12);
    cairo_set_line_width(cr, 1);
    char label[160];
    const double step = std::max(10.0, std::ceil((high - low) / 8 / 10) * 10);
    for (double mib = low; mib <= high + 0.01; mib += step) {
        cairo_set_source_rgb(cr, 0.85, 0.85, 0.85);
        cairo_move_to(cr, kLeft, y(mib));
        cairo_line_to(cr, kLeft + plotWidth, y(mib));
        cairo_stroke(cr);
        cairo_set_source_rgb(cr, 0, 0, 0);
        std::snprintf(label, sizeof label, "%.0f", mib);
        cairo_move_to(cr, 10, y(mib) + 4);
        cairo_show_text(cr, label);
    }
    const int minuteStep = minutes > 20 ? 10 : minutes > 5 ? 2 : 1;
    for (int minute = 0; minute <= minutes; minute += minuteStep) {
        cairo_set_source_rgb(cr, 0, 0, 0);
        std::snprintf(label, sizeof label, "%d", minute);
        cairo_move_to(cr, x(minute) - 4, kTop + plotHeight + 18);
        cairo_show_text(cr, label);
    }
    cairo_set_source_rgb(cr, 0, 0, 0);
    cairo_rectangle(cr, kLeft, kTop, plotWidth, plotHeight);
    cairo_stroke(cr);
    cairo_move_to(cr, kLeft + plotWidth / 2 - 30, kHeight - 15);
    cairo_show_text(cr, "minutes");
    cairo_move_to(cr, 10, kTop - 10);
    cairo_show_text(cr, "resident MiB");

    cairo_set_source_rgb(cr, 0.1, 0.3, 0.8);
    cairo_set_line_width(cr, 2);
    for (size_t i = 0; i < samples.size(); ++i) {
        if (i == 0) cairo_move_to(cr, x(samples[i].minute), y(samples[i].residentMiB));
        else cairo_line_to(cr, x(samples[i].minute), y(samples[i].residentMiB));
    }
    cairo_stroke(cr);
    for (const Sample& sample : samples) {
        cairo_arc(cr, x(sample.minute), y(sample.residentMiB), 3, 0, 2 * M_PI);
        cairo_fill(cr);
    }

    cairo_set_source_rgb(cr, 0, 0, 0);
    cairo_set_font_size(cr, 14);
    std::snprintf(label, sizeof label,
                  "Soak: %d min; last sample %+.1f %% of minute %d (band: 5 %%); %ld late frames for loading, "
                  "%ld others; %s",
                  minutes, verdict.drift * 100, verdict.referenceMinute, verdict.lateForLoading,
                  verdict.lateInTransition + verdict.lateOther,
                  verdict.passed() ? "PASS" : "FAIL");
    cairo_move_to(cr, kLeft, 25);
    cairo_show_text(cr, label);

    cairo_destroy(cr);
    if (cairo_surface_write_to_png(surface, path.c_str()) != CAIRO_STATUS_SUCCESS)
        std::fprintf(stderr, "soak-bench: cannot write the plot %s\n", path.c_str());
    else
        std::printf("plot: %s\n", path.c_str());
    cairo_surface_destroy(surface);
}

int soak(const Options& options) {
    FullScreenQuad view;
    if (!view.make(kViewWidth, kViewHeight)) {
        std::fprintf(stderr, "soak-bench: no offscreen OpenGL context\n");
        return 2;
    }
    pvtest::TemporaryDirectory folder;
    pvtest::PackageBuilder show(folder / "Soak.pvs");
    buildShow(show, options);
    const std::vector<double> intervals = slideIntervals(*show.document());

    // Every frame's record, written in place (the pages touched now, not during the show). The frames
    // keep to the clock (a late one is followed by the ones it held up), so these many take the time.
    std::vector<Frame> frames(size_t(options.minutes) * 60 * 30);
    size_t count = 0;
    std::vector<Sample> samples;
    samples.reserve(size_t(options.minutes) + 1);
    Verdict verdict;

    PlayedShow played(view, true);
    if (const char* failure = played.start(show.document())) {
        std::fprintf(stderr, "soak-bench: %s\n", failure);
        return 2;
    }
    std::printf("soak: %d slides of %.0f s, pictures %zu x %zu, %d minutes\n", kSlides, kSlideDuration,
                options.pictureWidth, options.pictureHeight, options.minutes);
    samples.push_back({0, double(pvtest::residentBytes()) / kMiB});
    std::printf("minute %3d: resident %.1f MiB\n", 0, samples.back().residentMiB);
    std::fflush(stdout);
    double origin = -1, previousCheckpoint = -1;
    long previousSlide = -1;
    played.play(frames.size(), [&](double start, double length, long before, long after) {
        if (origin < 0) origin = start;
        const bool checkpoint = after != before && after >= 0 && after < kSlides;
        frames[count++] = {start, length, checkpoint};
        if (checkpoint) {
            if (previousCheckpoint >= 0 && start - previousCheckpoint > intervals[size_t(previousSlide)] + kLate) {
                ++verdict.held;
                std::printf("held checkpoint at %.2f s: slide %ld came in %.0f ms late\n", start - origin, after + 1,
                            (start - previousCheckpoint - intervals[size_t(previousSlide)]) * 1e3);
            }
            previousCheckpoint = start;
            previousSlide = after;
        }
        const int minute = int((start - origin) / 60);
        if (minute > samples.back().minute) {
            samples.push_back({minute, double(pvtest::residentBytes()) / kMiB});
            std::printf("minute %3d: resident %.1f MiB\n", minute, samples.back().residentMiB);
            std::fflush(stdout);
        }
    });
    // The last minute's sample, taken when the time is up.
    if (samples.back().minute < options.minutes) {
        samples.push_back({options.minutes, double(pvtest::residentBytes()) / kMiB});
        std::printf("minute %3d: resident %.1f MiB\n", options.minutes, samples.back().residentMiB);
    }
    played.finish();
    frames.resize(count);

    classifyFrames(frames, verdict);
    verdict.referenceMinute = options.minutes >= 20 ? 10 : std::max(1, (options.minutes + 1) / 2);
    const auto reference = std::find_if(samples.begin(), samples.end(),
                                        [&](const Sample& s) { return s.minute >= verdict.referenceMinute; });
    verdict.drift = samples.back().residentMiB / reference->residentMiB - 1;
    verdict.memoryFlat = std::fabs(verdict.drift) <= kAllowedDrift;
    std::printf("frames: %zu, checkpoints %ld (%ld held); late frames (more than two periods): %ld for loading, "
                "%ld drawing a transition, %ld for the machine\n",
                count, verdict.checkpoints, verdict.held, verdict.lateForLoading, verdict.lateInTransition,
                verdict.lateOther);
    std::printf("memory: last sample %.1f MiB, %+.2f %% of minute %d's %.1f MiB (allowed 5 %%)\n",
                samples.back().residentMiB, verdict.drift * 100, reference->minute, reference->residentMiB);
    if (!options.plot.empty()) drawPlot(options.plot, samples, verdict, options.minutes);
    std::printf("soak: %s\n", verdict.passed() ? "PASS" : "FAIL");
    return verdict.passed() ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    Options options;
    if (!parse(argc, argv, options)) {
        std::fprintf(stderr, "usage: %s [--minutes N] [--plot FILE.png] [--picture-pixels W,H]\n", argv[0]);
        return 2;
    }
    try {
        return soak(options);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "soak-bench: %s\n", e.what());
        return 2;
    }
}
