// write-demo: writes the demo show (`make demo` puts it in examples/Demo.pvs), about a minute on a
// 1600 x 1200 stage, all of it generated here: pictures that pan and zoom, an opening and a closing
// title, a PDF page, a short movie, eight kinds of transition, a melody across the whole show with
// its automatic fade in and out, and a narration on one slide that ducks the melody.
#include <tests/support/PackageBuilder.h>

#include <PVCore/model/PVSettings.h>
#include <PVCore/model/PVTransitionType.h>

#include <cstdio>
#include <exception>
#include <filesystem>

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <new package.pvs>\n", argv[0]);
        return 2;
    }
    const std::filesystem::path package = argv[1];
    if (std::filesystem::exists(package)) {
        std::fprintf(stderr, "%s: %s exists already; remove it first\n", argv[0], package.c_str());
        return 1;
    }
    try {
        pvtest::PackageBuilder show(package);
        show.stage(1600, 1200);
        show.document()->settings()->setTitle("Pictorello Demo");
        auto slide = [&](long transition, double duration = 6.0) {
            return show.addSlide({.duration = duration, .transition = transition, .transitionDuration = 1.5});
        };
        // A picture moving from one placement to another over its slide.
        auto picture = [&](const std::shared_ptr<PVSlide>& on, unsigned seed, platform::Point to, double fromZoom,
                           double toZoom) {
            show.addPicture(on, {.width = 1600, .height = 1200, .seed = seed, .quality = 0.85, .fromPosition = {0, 0},
                                 .fromZoom = fromZoom, .toPosition = to, .toZoom = toZoom});
        };

        auto opening = slide(PVTransitionTypeCut);
        picture(opening, 3, {120, -60}, 1.0, 1.3);
        show.addTitle(opening, "Pictorello", 120, {0, -380});
        picture(slide(PVTransitionTypeDissolve), 4, {-120, 60}, 1.25, 1.05);
        picture(slide(PVTransitionTypeSlide), 5, {160, 0}, 1.2, 1.2);
        show.addPDFPage(slide(PVTransitionTypePush), "A PDF page", 560, 420);
        show.addMovie(slide(PVTransitionTypeCube), {.seconds = 5.0, .width = 960, .height = 720, .audio = false});
        // The narration speaks over this slide; the melody ducks under it.
        auto spoken = slide(PVTransitionTypeFlip, 9.0);
        picture(spoken, 6, {0, -80}, 1.0, 1.2);
        show.addNarration(spoken, {.seconds = 6.0, .melody = {196.0, 220.0, 246.94, 220.0, 196.0, 164.81},
                                   .noteSeconds = 0.3, .audioBitRate = 48000},
                          0.6);
        picture(slide(PVTransitionTypeTwirl), 7, {-160, -60}, 1.3, 1.0);
        auto closing = slide(PVTransitionTypeFade);
        picture(closing, 8, {0, 0}, 1.0, 1.15);
        show.addTitle(closing, "The End", 110, {0, 380});
        // A pentatonic tune in C, 0.4 s a note, as long as the show, fading in and out by itself.
        show.addMelody(opening,
                       {.seconds = 60.0, .melody = {523.25, 587.33, 659.25, 783.99, 880.0, 783.99, 659.25, 587.33,
                                                    523.25, 659.25, 783.99, 1046.5, 880.0, 783.99, 659.25, 523.25},
                        .noteSeconds = 0.4, .audioBitRate = 64000},
                       show.document()->countOfSlides());
        if (const auto error = show.save()) {
            std::fprintf(stderr, "%s: cannot write %s: %s\n", argv[0], package.c_str(), error->description().c_str());
            return 1;
        }
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s: %s\n", argv[0], e.what());
        return 1;
    }
    return 0;
}
