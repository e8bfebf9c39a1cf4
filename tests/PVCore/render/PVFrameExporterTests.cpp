// PVFrameExporter: a short show exported at 10 frames a second, with and without motion blur: frame
// times, the show's end, a callback that stops it, and the frames' pixels (stage colour, black
// letterbox).
#include <PVCore/document/PVDocument.h>
#include <PVCore/engine/PVPlaybackEngine.h>
#include <PVCore/render/PVFrameExporter.h>

#include <Platform/foundation/RunLoop.h>

#include <tests/support/PackageBuilder.h>

#include <gtest/gtest.h>

#include <PVCore/render/PVTextureTiles.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <vector>

namespace {

class FrameExporterTest : public testing::Test {
protected:
    // Two slides of 0.5 s joined by cuts on the plain 160 x 90 stage.
    void SetUp() override {
        builder.plainSlides(2, {.duration = 0.5, .transition = PVTransitionTypeCut, .transitionDuration = 0});
        document = builder.document();
    }
    void TearDown() override {
        while (platform::RunLoop::main().pump()) {
        }
    }

    struct Frame {
        long index;
        double time;
        std::array<uint8_t, 4> centre, top;
    };
    std::vector<Frame> exportShow(PVFrameExporter::Options options, long stopAfter = -1) {
        std::vector<Frame> frames;
        PVFrameExporter exporter(document, options);
        long delivered = exporter.exportFrames([&](long index, double time, const uint8_t* pixels, uint64_t width,
                                                   uint64_t height, uint64_t rowBytes) {
            auto at = [&](uint64_t x, uint64_t y) {
                const uint8_t* p = pixels + y * rowBytes + 4 * x;
                return std::array<uint8_t, 4>{p[0], p[1], p[2], p[3]};
            };
            frames.push_back({index, time, at(width / 2, height / 2), at(width / 2, 0)});
            return stopAfter < 0 || long(frames.size()) < stopAfter;
        });
        EXPECT_EQ(delivered, long(frames.size()));
        return frames;
    }

    pvtest::TemporaryDirectory folder;
    pvtest::PackageBuilder builder{folder / "Show.pvs"};
    std::shared_ptr<PVDocument> document;
};

TEST_F(FrameExporterTest, FramesAtFixedTimesUntilTheShowEnds) {
    for (uint64_t samples : {1, 4}) {
        PVFrameExporter::Options options;
        options.width = 160;
        options.height = 120;  // 15-row black bands above and below the stage
        options.fps = 10;
        options.motionBlurSamples = samples;
        std::vector<Frame> frames = exportShow(options);
        // One second of show: about ten frames, never more than the show and its end.
        ASSERT_GE(frames.size(), 9u) << samples;
        ASSERT_LE(frames.size(), 13u) << samples;
        for (size_t k = 0; k < frames.size(); ++k) {
            EXPECT_EQ(frames[k].index, long(k));
            EXPECT_DOUBLE_EQ(frames[k].time, double(k) / 10);
            EXPECT_EQ(frames[k].centre, pvtest::kPlainStageColor) << "frame " << k;
            EXPECT_EQ(frames[k].top, (std::array<uint8_t, 4>{255, 0, 0, 0})) << "frame " << k;
        }
    }
    EXPECT_FALSE(PVPlaybackEngine::sharedInstance()) << "the export's engine goes with it";
}

TEST_F(FrameExporterTest, TheCallbackStopsTheExportAndMaxFramesBoundsIt) {
    PVFrameExporter::Options options;
    options.width = 64;
    options.height = 36;
    options.fps = 10;
    EXPECT_EQ(exportShow(options, 3).size(), 3u);
    options.maxFrames = 2;
    EXPECT_EQ(exportShow(options).size(), 2u);
    options.width = 0;
    PVFrameExporter empty(document, options);
    EXPECT_EQ(empty.exportFrames([](long, double, const uint8_t*, uint64_t, uint64_t, uint64_t) { return true; }), -1);
}

TEST_F(FrameExporterTest, EachFrameShowsItsOwnTimeWhileTheNextOneDraws) {
    // A black slide, then a white one coming in by a 1-s dissolve: at 10 frames a second each frame
    // is one step greyer, so a frame handed over with its successor's pixels would show. (The
    // dissolve starts at the engine step after the black slide's checkpoint: at frame 1.)
    pvtest::PackageBuilder show(folder / "Dissolve.pvs");
    show.stage(160, 90);
    auto black = show.addSlide({.duration = 0, .transition = PVTransitionTypeCut, .transitionDuration = 0});
    show.addPicture(black, {.width = 160, .height = 90, .fill = std::array<uint8_t, 4>{255, 0, 0, 0}});
    auto white = show.addSlide({.duration = 2, .transition = PVTransitionTypeDissolve, .transitionDuration = 1});
    show.addPicture(white, {.width = 160, .height = 90, .fill = std::array<uint8_t, 4>{255, 255, 255, 255}});
    document = show.document();
    PVFrameExporter::Options options;
    options.width = 160;
    options.height = 90;
    options.fps = 10;
    options.maxFrames = 12;
    const std::vector<Frame> frames = exportShow(options);
    ASSERT_EQ(frames.size(), 12u);
    for (size_t k = 0; k < frames.size(); ++k) {
        const int expected = int(std::lround(255 * std::clamp((double(k) - 1) / 10, 0.0, 1.0)));
        for (size_t channel = 1; channel < 4; ++channel)
            EXPECT_NEAR(int(frames[k].centre[channel]), expected, 2) << "frame " << k << " channel " << channel;
    }
}

TEST_F(FrameExporterTest, StillSlidesUnderADissolveAreDrawnOnceAndMovingOnesEveryFrame) {
    // The black slide, then a white one coming in by a 1-s dissolve from frame 1 to frame 11. The
    // exporter draws frame k + 1 before it hands frame k over: the tile draws counted at frame k's
    // callback include frame k + 1's.
    for (bool moving : {false, true}) {
        pvtest::PackageBuilder show(folder / (moving ? "Moving.pvs" : "Still.pvs"));
        show.stage(160, 90);
        auto black = show.addSlide({.duration = 0, .transition = PVTransitionTypeCut, .transitionDuration = 0});
        show.addPicture(black, {.width = 160, .height = 90, .fill = std::array<uint8_t, 4>{255, 0, 0, 0}});
        auto white = show.addSlide({.duration = 2, .transition = PVTransitionTypeDissolve, .transitionDuration = 1});
        pvtest::PictureSpec spec{.width = 200, .height = 120, .fill = std::array<uint8_t, 4>{255, 255, 255, 255}};
        if (moving) spec.fromPosition = {-20, 0}, spec.toPosition = {20, 0};
        show.addPicture(white, spec);
        document = show.document();

        std::atomic<long> tileDraws{0};
        PVTextureTiles::setDidDrawObserverForTesting([&](const PVTextureTiles&) { tileDraws.fetch_add(1); });
        std::vector<long> drawsAt;
        PVFrameExporter::Options options;
        options.width = 160;
        options.height = 90;
        options.fps = 10;
        options.maxFrames = 12;
        std::vector<int> greys;
        PVFrameExporter(document, options)
            .exportFrames([&](long, double, const uint8_t* pixels, uint64_t width, uint64_t height, uint64_t rowBytes) {
                drawsAt.push_back(tileDraws.load());
                greys.push_back(pixels[(height / 2) * rowBytes + 4 * (width / 2) + 1]);
                return true;
            });
        PVTextureTiles::setDidDrawObserverForTesting({});
        ASSERT_EQ(drawsAt.size(), 12u) << moving;
        // Frames 3 to 10 lie inside the dissolve after its first frames.
        for (size_t k = 3; k < 10; ++k) {
            if (moving) EXPECT_GE(drawsAt[k] - drawsAt[k - 1], 1) << "frame " << k << ": the moving slide is drawn";
            else EXPECT_EQ(drawsAt[k] - drawsAt[k - 1], 0) << "frame " << k << ": nothing drawn again";
        }
        // The dissolve still moves on every frame from frames held by the frame buffers.
        for (size_t k = 2; k < 11; ++k) EXPECT_GT(greys[k], greys[k - 1]) << moving << " frame " << k;
    }
}

}  // namespace
