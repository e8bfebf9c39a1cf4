// PVPreviewStageView: the fit and fill geometry, the buttons and label, the dimmed stage outside
// the export frame in drawn pixels, and the JPEG snapshot.
#include <PVCore/document/PVDocument.h>
#include <PVCore/items/PVSlide.h>
#include <PVCore/model/PVColor.h>
#include <PVCore/model/PVSettings.h>
#include <PVCore/render/PVPreviewStageView.h>

#include <Platform/foundation/FileContents.h>
#include <Platform/image/ImageSource.h>

#include <tests/support/ImageFixtures.h>
#include <tests/support/TestSupport.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <vector>

using platform::app::Control;
using pvtest::Pixel;

namespace {

// The view is 500 x 500 and the export size a square 1000 x 1000, so the export frame fills the
// view at half scale, while the 16:9 stage either leaves bands or overflows. The 480 x 270
// previews have the stage's proportions, so their quadrants meet at its centre.
class PreviewStageViewTest : public testing::Test {
protected:
    // A 1920 x 1080 show of three slides whose previews are the given picture, stage colour blue.
    void SetUp() override {
        document = PVDocument::make();
        document->settings()->setWidth(1920);
        document->settings()->setHeight(1080);
        document->settings()->setBackgroundColor(PVColor::colorWithRed(0, 0, 1, 1));
        PVDocument::Slides slides;
        for (int i = 0; i < 3; ++i) {
            auto slide = PVSlide::slideWithDocument(document, document);
            slide->setPreview(pvtest::quadrantImage(480, 270));
            slides.push_back(slide);
        }
        document->setSlides(slides);
        view = std::make_unique<PVPreviewStageView>(platform::Rect::make(0, 0, 500, 500));
        view->setExportSize({1000, 1000});
        view->setDocument(document);
    }
    // Reads the view's backing image, with y counted from the top and bytes in the order A, R, G,
    // B. The tests call preDraw first so that the image shows the current settings.
    Pixel drawnAt(size_t x, size_t y) {
        auto image = view->backingImage();
        return pvtest::pixelAt(*image, x, y);
    }

    std::shared_ptr<PVDocument> document;
    std::unique_ptr<PVPreviewStageView> view;
};

TEST_F(PreviewStageViewTest, FitsOrFillsTheStageIntoTheExportFrame) {
    struct Case {
        long mode;
        double pixelAspect;
        double stageWidth, stageHeight;
    };
    // Mode 0 fits: 1920 x 1080 scaled by 500 / 1920 gives 500 x 281.25. Mode 1 fills: 500 / 1080
    // gives 888.9 x 500. The pixel aspect stretches the height before fitting: at 2 the stage
    // counts as 1920 x 2160, so the height limits it and the width is 444.4; at 0.5 it counts as
    // 1920 x 540, giving 500 x 140.6.
    const Case cases[] = {{0, 1, 500, 281.25}, {1, 1, 888.9, 500}, {0, 2, 444.4, 500}, {0, 0.5, 500, 140.6}};
    for (const Case& c : cases) {
        view->setPreviewMode(c.mode);
        view->setPixelAspectRatio(c.pixelAspect);
        view->calcGeometry();
        const std::string where = "mode " + std::to_string(c.mode) + " aspect " + std::to_string(c.pixelAspect);
        EXPECT_EQ(view->scaledExportSize(), (platform::Size{500, 500})) << where;
        EXPECT_EQ(view->scaledExportBounds(), platform::Rect::make(0, 0, 500, 500)) << where;
        EXPECT_NEAR(view->scaledStageSize().width, c.stageWidth, 0.1) << where;
        EXPECT_NEAR(view->scaledStageSize().height, c.stageHeight, 0.1) << where;
        EXPECT_NEAR(view->scaledStageBounds().midX(), 250, 1e-3) << where;
        EXPECT_NEAR(view->scaledStageBounds().midY(), 250, 1e-3) << where;
    }
    // An inset narrows the frame; an export size of 0 shows nothing rather than dividing by it.
    view->setPixelAspectRatio(1);
    // The inset comes off both opposite sides, which leaves 400 x 300 of the view. The square
    // frame then fits as 300 x 300, centred at (250, 250).
    view->setInset({50, 100});
    view->calcGeometry();
    EXPECT_EQ(view->scaledExportBounds(), platform::Rect::make(100, 100, 300, 300));
    view->setExportSize({0, 0});
    view->calcGeometry();
    EXPECT_EQ(view->scaledExportSize(), (platform::Size{0, 0}));
    EXPECT_EQ(view->scaledStageSize(), (platform::Size{0, 0}));
}

TEST_F(PreviewStageViewTest, ButtonsAndLabelFollowTheSlideIndex) {
    auto prev = std::make_shared<Control>(), succ = std::make_shared<Control>(), label = std::make_shared<Control>();
    view->setPrevButton(prev);
    view->setSuccButton(succ);
    view->setLabelField(label);
    view->updateButtonStates();
    EXPECT_FALSE(prev->isEnabled());
    EXPECT_TRUE(succ->isEnabled());
    EXPECT_EQ(label->stringValue(), "1 of 3");

    // At the first slide a step back is ignored; the index is unsigned and must not wrap below 0.
    view->goToPrevSlide(prev.get());
    EXPECT_EQ(view->slideIndex(), 0u);
    view->goToSuccSlide(succ.get());
    view->goToSuccSlide(succ.get());
    EXPECT_EQ(view->slideIndex(), 2u);
    EXPECT_TRUE(prev->isEnabled());
    EXPECT_FALSE(succ->isEnabled());
    EXPECT_EQ(label->stringValue(), "3 of 3");
    view->goToSuccSlide(succ.get());
    EXPECT_EQ(view->slideIndex(), 2u);

    // The number typed is the index itself, counted from 0, unlike the label, which counts from 1.
    // Coming from index 2, "1" moves to 1; "3" and "-1" lie outside 0 to 2 and leave it there;
    // "junk" reads as 0 and goes to the first slide. The cases depend on their order.
    Control field;
    for (auto [text, expected] : std::vector<std::pair<const char*, unsigned long>>{
             {"1", 1}, {"3", 1}, {"-1", 1}, {"junk", 0}, {"2", 2}}) {
        field.setStringValue(text);
        view->goToSlide(field);
        EXPECT_EQ(view->slideIndex(), expected) << text;
    }

    // Without a document there is nothing to step through: both buttons go off and the label is
    // emptied instead of keeping "3 of 3".
    view->setDocument(nullptr);
    EXPECT_FALSE(prev->isEnabled());
    EXPECT_FALSE(succ->isEnabled());
    EXPECT_EQ(label->stringValue(), "");
}

TEST_F(PreviewStageViewTest, TheStageOutsideTheExportFrameIsDimmedToTheCropFraction) {
    // 1000 x 500 with a square export frame: the frame is 250..750, the filled stage 55.6..944.4.
    view->setFrame(platform::Rect::make(0, 0, 1000, 500));
    view->setPreviewMode(1);
    // No frame line, so the probes see just the stage and its dimming.
    view->setExportFrameColor(std::nullopt);
    view->preDraw();
    // Left of the frame: the top-left quadrant (red) at 40 %; inside: full; beyond the stage: nothing.
    Pixel dimmed = drawnAt(150, 100);
    // 40 % of 255 is 102. Alpha and red both drop to it because the colour bytes are
    // premultiplied.
    EXPECT_NEAR(dimmed[0], 102, 2);
    EXPECT_NEAR(dimmed[1], 102, 2);
    EXPECT_NEAR(dimmed[2], 0, 2);
    EXPECT_EQ(drawnAt(300, 100), pvtest::kRed);
    EXPECT_EQ(drawnAt(700, 400), pvtest::kWhite);
    EXPECT_EQ(drawnAt(20, 250), (Pixel{0, 0, 0, 0}));

    // A new crop fraction must discard the cached layer; otherwise the next preDraw would show the
    // old dimming.
    view->setCropFraction(0);
    ASSERT_FALSE(view->cachedLayer());
    view->preDraw();
    EXPECT_EQ(drawnAt(150, 100), (Pixel{0, 0, 0, 0}));
    EXPECT_EQ(drawnAt(300, 100), pvtest::kRed);
    EXPECT_TRUE(view->cachedLayer());
}

TEST_F(PreviewStageViewTest, ExportFrameLineIsDrawnAroundTheFrame) {
    view->setFrame(platform::Rect::make(0, 0, 1000, 500));
    view->setExportFrameColor(platform::Color::rgb(0, 1, 0, 1));
    view->preDraw();
    // The frame's left edge at x = 250, a line one point wide centred on it.
    Pixel edge = drawnAt(250, 20);
    // Byte 2 is green. The line covers about half of this pixel, so roughly 127 is expected;
    // neither the red quadrant nor an empty background would add any green.
    EXPECT_GT(edge[2], 100);
}

TEST_F(PreviewStageViewTest, SnapshotCentresTheSlideOnTheStageColourAsJPEG) {
    pvtest::TemporaryDirectory dir;
    const std::filesystem::path path = dir.path() / "snapshot.jpg";
    ASSERT_TRUE(view->saveImageFileWithSize({1024, 768}, path));
    // The snapshot has its own size, and taking it must leave the view's frame as it was.
    EXPECT_EQ(view->frame(), platform::Rect::make(0, 0, 500, 500));

    platform::FileContents file = platform::readFileContents(path.string());
    ASSERT_TRUE(file.data);
    auto source = platform::image::ImageSource::make(file.data);
    ASSERT_TRUE(source);
    ASSERT_EQ(source->pixelSize(0), (platform::Size{1024, 768}));
    std::vector<uint8_t> pixels(1024 * 768 * 4);
    ASSERT_TRUE(source->decode(0, 1024, 768, platform::image::PixelFormat::ARGB, pixels.data(), 1024 * 4));
    auto at = [&](size_t x, size_t y) {
        const uint8_t* p = &pixels[(y * 1024 + x) * 4];
        return Pixel{p[0], p[1], p[2], p[3]};
    };
    // The export frame is 768 x 768, the fitted stage 768 x 432 centred on (512, 384).
    struct Probe {
        size_t x, y;
        Pixel expected;
    };
    // The stage covers x 128 to 896 and y 168 to 600. The first four probes hit one quadrant each;
    // (50, 50) lies outside the export frame and (512, 700) inside it but below the stage, and
    // both show the stage colour. The lower-left quadrant is blue too, so that probe alone cannot
    // tell picture from background.
    const Probe probes[] = {{300, 250, pvtest::kRed},  {700, 250, pvtest::kGreen}, {300, 500, pvtest::kBlue},
                            {700, 500, pvtest::kWhite}, {50, 50, pvtest::kBlue},   {512, 700, pvtest::kBlue}};
    // Byte 0 is skipped because JPEG stores no alpha, and the wide tolerance allows for its lossy
    // compression.
    for (const Probe& probe : probes)
        for (size_t c = 1; c < 4; ++c)
            EXPECT_NEAR(at(probe.x, probe.y)[c], probe.expected[c], 12) << probe.x << "," << probe.y << " byte " << c;

    // A missing folder makes the save fail; it is not created on the way.
    EXPECT_FALSE(view->saveImageFileWithSize({1024, 768}, dir.path() / "missing" / "snapshot.jpg"));
    EXPECT_FALSE(std::filesystem::exists(dir.path() / "missing"));
    // A width of 0 is refused without leaving an empty file behind.
    EXPECT_FALSE(view->saveImageFileWithSize({0, 768}, dir.path() / "empty.jpg"));
    EXPECT_FALSE(std::filesystem::exists(dir.path() / "empty.jpg"));
}

}  // namespace
