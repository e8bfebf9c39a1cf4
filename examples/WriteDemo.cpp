// write-demo: writes the demo show (`make demo` puts it in examples/Demo.pvs): five generated
// pictures that pan and zoom on a 1600 x 1200 stage, a title, three kinds of transition and a
// generated melody over the whole show with automatic fades.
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
        const long transitions[] = {PVTransitionTypeCut, PVTransitionTypeDissolve, PVTransitionTypeSlide,
                                    PVTransitionTypeCube, PVTransitionTypeDissolve};
        std::shared_ptr<PVSlide> first;
        for (unsigned i = 0; i < 5; ++i) {
            auto slide = show.addSlide({.duration = 6.0, .transition = transitions[i], .transitionDuration = 1.5});
            if (!first) first = slide;
            // Alternately a slow zoom in towards one side and a pan with a zoom out.
            const double side = i % 2 ? -1 : 1;
            show.addPicture(slide, {.width = 1600, .height = 1200, .seed = i + 3, .quality = 0.85,
                                    .fromPosition = {0, 0}, .fromZoom = i % 2 ? 1.25 : 1.0,
                                    .toPosition = {side * 120, side * -60}, .toZoom = i % 2 ? 1.05 : 1.3});
        }
        show.addTitle(first, "Pictorello", 120, {0, -380});
        // A pentatonic tune in C, 0.4 s a note, as long as the show.
        show.addMelody(first,
                       {.seconds = 30.0, .melody = {523.25, 587.33, 659.25, 783.99, 880.0, 783.99, 659.25, 587.33,
                                                    523.25, 659.25, 783.99, 1046.5, 880.0, 783.99, 659.25, 523.25},
                        .noteSeconds = 0.4, .audioBitRate = 64000},
                       5);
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
