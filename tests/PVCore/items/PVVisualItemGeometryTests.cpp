// The geometry of visual items: zoom range, first, last, half-time and interpolated transforms
// (with no transforms, no motion envelope and a zoom of 0 read from a file), the refit after a media
// replacement for every file-replace behaviour, the placeholder frame and the exchange of transforms.
#include "SlideTestSupport.h"

#include <tests/PVCore/model/PVValuesTestSupport.h>
#include <tests/support/ImageFixtures.h>
#include <tests/support/LogCapture.h>

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>

using platform::Point;
using platform::Size;
using platform::Value;
using pvtest::SizedItem;

namespace {

// Puts an item with known transforms on an animated slide, calls the geometry methods and compares
// what comes back field by field. The media's size and rotation are plain fields of the test item,
// so no real file is needed to drive the refit. Expected numbers come from the ratio of the stage,
// placeholder or mask to the media. The placeholder frame is captured by its first read, so the
// order of reads, size changes and exchanges within a test is part of what it checks.
std::shared_ptr<PVTransform> transform(Point position, double zoom, double rotation = 0) {
    return PVTransform::transformWithPosition(position, zoom, rotation);
}

// An item on an animated slide of a 1920 x 1080 stage, with the given transforms.
struct ItemOnSlide {
    // The members are initialised before this body runs, so document, slide and item exist by the
    // time they are joined here.
    explicit ItemOnSlide(std::initializer_list<std::shared_ptr<PVTransform>> transforms) {
        pvtest::registerTestItemClasses();
        document->settings()->setWidth(1920);
        document->settings()->setHeight(1080);
        // On a slide that is not animated, transformAtFraction gives the first transform whatever
        // the fraction, so the interpolation tests need this on.
        slide->setAnimated(true);
        slide->insertObjectInVisualItemsAtIndex(item, 0);
        long index = 0;
        // The growing index keeps the caller's order: the first argument becomes firstTransform,
        // the last one lastTransform.
        for (const auto& t : transforms) item->insertObjectInTransformsAtIndex(t, index++);
    }
    std::shared_ptr<PVDocument> document = pvtest::makeDocument(false, false);
    // Needs the document, so it must stay declared after it: members are initialised in order of
    // declaration.
    std::shared_ptr<PVSlide> slide = PVSlide::slideWithDocument(document, document);
    std::shared_ptr<SizedItem> item = PVModelElement::make<SizedItem>();
};

// The ASSERT leaves this helper alone, not the calling test, which goes on after a null transform.
// The tolerance absorbs rounding in computed values such as 1080 / 3000.
void expectTransform(const std::shared_ptr<PVTransform>& t, Point position, double zoom, double rotation) {
    ASSERT_NE(t, nullptr);
    EXPECT_NEAR(t->position().x, position.x, 1e-9);
    EXPECT_NEAR(t->position().y, position.y, 1e-9);
    EXPECT_NEAR(t->zoom(), zoom, 1e-9);
    EXPECT_NEAR(t->rotation(), rotation, 1e-9);
}

TEST(PVVisualItemGeometry, AnItemWithoutTransforms) {
    ItemOnSlide s({});
    // With nothing to compare, the smallest zoom (1000000) is larger than the largest (0), so a
    // caller must not treat the two as a range. The average is 0 and not their mean.
    EXPECT_EQ(s.item->maxZoom(), 0.0);
    EXPECT_EQ(s.item->minZoom(), 1000000.0);
    EXPECT_EQ(s.item->avgZoom(), 0.0);
    EXPECT_EQ(s.item->firstTransform(), nullptr);
    EXPECT_EQ(s.item->lastTransform(), nullptr);
    // Unlike firstTransform and lastTransform, the computed transforms are never null here: they
    // fall back to the centre position, zoom 1 and no rotation.
    expectTransform(s.item->halfTimeTransform(), {0, 0}, 1, 0);
    expectTransform(s.item->transformAtFraction(0.5), {0, 0}, 1, 0);
}

TEST(PVVisualItemGeometry, TheMoveAtAFraction) {
    struct Case {
        const char* name;
        double zoom2;
        bool animated, envelope;
        double fraction;
        Point position;
        double zoom, rotation;
    };
    // In the first row the zoom is 1 * 4^0.5 = 2, a third of the way from 1 to 4, so the position
    // is 30 / 3 = 10, while the rotation follows the fraction itself: 90 * 0.5 = 45. With equal
    // zooms that quotient would be 0 / 0, which is why small changes use the fraction for the
    // position: 30 * 0.25 = 7.5 in the last row.
    const Case cases[] = {
        // The zoom eases geometrically; the position follows the zoom's progress: (2 - 1) / (4 - 1).
        {"zoom 1 to 4 halfway", 4.0, true, true, 0.5, {10, 0}, 2.0, 45},
        // A change of 1 %: the position takes the progress itself.
        {"zoom 1 to 1.01 halfway", 1.01, true, true, 0.5, {15, 0}, std::sqrt(1.01), 45},
        {"below 0 clamps", 4.0, true, true, -0.5, {0, 0}, 1.0, 0},
        {"above 1 clamps", 4.0, true, true, 1.5, {30, 0}, 4.0, 90},
        {"not animated: the first", 4.0, false, true, 0.7, {0, 0}, 1.0, 0},
        {"no motion envelope: linear", 1.0, true, false, 0.25, {7.5, 0}, 1.0, 22.5},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ItemOnSlide s({transform({0, 0}, 1.0, 0), transform({30, 0}, c.zoom2, 90)});
        // A null argument adds a linear envelope, so the eased progress equals the fraction and
        // the expected values need no curve.
        if (c.envelope) s.item->insertObjectInAnimationsAtIndex(nullptr, 0);
        s.slide->setAnimated(c.animated);
        expectTransform(s.item->transformAtFraction(c.fraction), c.position, c.zoom, c.rotation);
    }
    ItemOnSlide s({transform({0, 0}, 1.0, 0), transform({30, 0}, 4.0, 90)});
    // The half-time transform is the plain mean of both ends: position 15 and zoom (1 + 4) / 2 =
    // 2.5. transformAtFraction(0.5) gives 10 and 2 for the same two transforms.
    expectTransform(s.item->halfTimeTransform(), {15, 0}, 2.5, 45);
    EXPECT_EQ(s.item->maxZoom(), 4.0);
    EXPECT_EQ(s.item->minZoom(), 1.0);
    EXPECT_EQ(s.item->avgZoom(), 2.5);
}

TEST(PVVisualItemGeometry, AZoomOfZeroFromAFileCountsAsTheSmallestZoom) {
    ItemOnSlide s({});
    Value plist = s.item->plist();
    Value zero = transform({0, 0}, 1)->plist();
    // Leaving the key out is how the zero gets in: the reader stores a missing zoom as 0.
    zero.asDictionary().erase("zoom");
    plist.set("transforms", Value::array({zero, transform({0, 0}, 1)->plist()}));
    auto read = PVModelElement::makeWithPlist<SizedItem>(plist, s.document, s.slide);
    // The stored value must stay 0; the replacement by the minimum happens during interpolation,
    // not on reading.
    ASSERT_EQ(read->firstTransform()->zoom(), 0.0);
    const auto halfway = read->transformAtFraction(0.5);
    EXPECT_TRUE(std::isfinite(halfway->zoom()));
    // Geometric easing needs a ratio of zooms, which a start of 0 would make infinite. Starting
    // from kMinimumZoom, halfway to 1 is sqrt(kMinimumZoom * 1).
    EXPECT_NEAR(halfway->zoom(), std::sqrt(PVTransform::kMinimumZoom), 1e-12);
    EXPECT_TRUE(std::isfinite(halfway->position().x));
}

// Every file-replace behaviour on a 1920 x 1080 stage.
TEST(PVVisualItemGeometry, RefitAfterReplacingTheMedia) {
    struct Expected {
        Point position;
        double zoom, rotation;
    };
    struct Case {
        long behavior;
        Size media;
        Expected first, last;
        bool dropsSlideCaches;
    };
    // Both differ from the centre and from each other, so a refit that moves the item to {0, 0}
    // can be told from one that leaves the positions alone.
    const Point p1{5, 5}, p2{7, 7};
    // Fit takes the smaller ratio, fill the larger. Stage: 1920 / 4000 = 0.48 and 1080 / 3000 =
    // 0.36, with width and height not swapped for the 90 degrees. Placeholder: 1000 / 2000 = 0.5
    // and 1000 / 1000 = 1, times the placeholder zoom, so fit gives 0.5 and 0.75; the rotations
    // add up, 10 + 90 = 100. Mask: 800 / 4000 = 0.2 and 600 / 2000 = 0.3, at the mask's positions.
    // The unknown behaviour 7 changes no transform but, unlike Keep, drops the caches.
    const Case cases[] = {
        {PVFileReplaceKeep, {4000, 3000}, {p1, 1, 0}, {p2, 2, 0}, false},
        {PVFileReplaceFitStage, {4000, 3000}, {{0, 0}, 0.36, 90}, {{0, 0}, 0.36, 90}, true},
        {PVFileReplaceFillStage, {4000, 3000}, {{0, 0}, 0.48, 90}, {{0, 0}, 0.48, 90}, true},
        // Frame 1000 x 1000, placeholder zooms 1.0 and 1.5, rotations 10 and 20.
        {PVFileReplaceFitPlaceholder, {2000, 1000}, {p1, 0.5, 100}, {p2, 0.75, 110}, true},
        {PVFileReplaceFillPlaceholder, {2000, 1000}, {p1, 1.0, 100}, {p2, 1.5, 110}, true},
        // Mask 400 x 300 at (10, 20) zoom 1 and at (-10, -20) zoom 2: bounds 800 x 600.
        {PVFileReplaceFitMask, {4000, 2000}, {{10, 20}, 0.2, 90}, {{-10, -20}, 0.2, 90}, true},
        {PVFileReplaceFillMask, {4000, 2000}, {{10, 20}, 0.3, 90}, {{-10, -20}, 0.3, 90}, true},
        {7, {4000, 3000}, {p1, 1, 0}, {p2, 2, 0}, true},
        // A media size below one pixel refits nothing but still drops the slide's caches.
        {PVFileReplaceFitStage, {0.5, 3000}, {p1, 1, 0}, {p2, 2, 0}, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE("behaviour " + std::to_string(c.behavior) + " media " + platform::stringFromSize(c.media));
        ItemOnSlide s({transform(p1, 1), transform(p2, 2)});
        // Set before the first read, which would otherwise capture the item's own transforms and
        // make a later set have no effect.
        s.item->setInitialPlaceholderSize({1000, 1000});
        s.item->setInitialPlaceholderTransforms({transform({0, 0}, 1.0, 10), transform({0, 0}, 1.5, 20)});
        auto mask = PVSimpleMask::maskWithType<PVMask>(PVMaskTypeRect, {400, 300}, 0);
        // A new mask already holds two transforms, so both are replaced and none is inserted.
        mask->replaceObjectInTransformsAtIndex(0, transform({10, 20}, 1));
        mask->replaceObjectInTransformsAtIndex(1, transform({-10, -20}, 2));
        s.item->setMask(mask);
        s.item->size = c.media;
        s.item->rotation = 90;
        s.item->setFileReplaceBehavior(c.behavior);
        // Serves as the probe for the slide's caches. It is set after all other setters, so its
        // loss can come from the refit alone.
        s.slide->setPreview(pvtest::solidImage(2, 2, pvtest::kRed));
        pvtest::LogCapture log;
        s.item->adjustTransformsAfterReplacingMediaFile();
        expectTransform(s.item->firstTransform(), c.first.position, c.first.zoom, c.first.rotation);
        expectTransform(s.item->lastTransform(), c.last.position, c.last.zoom, c.last.rotation);
        EXPECT_EQ(s.slide->previewLowLevel() == nullptr, c.dropsSlideCaches);
        EXPECT_EQ(log.contains("below one pixel"), c.media.width < 1);
    }
    // A locked item refits nothing at all.
    ItemOnSlide s({transform(p1, 1), transform(p2, 2)});
    s.item->size = {4000, 3000};
    s.item->setFileReplaceBehavior(PVFileReplaceFitStage);
    // The lock comes after the other item setters because a locked item refuses them.
    s.item->setLocked(true);
    s.slide->setPreview(pvtest::solidImage(2, 2, pvtest::kRed));
    s.item->adjustTransformsAfterReplacingMediaFile();
    expectTransform(s.item->firstTransform(), p1, 1, 0);
    // The lock is tested before the caches are dropped, unlike the case of a media size below one
    // pixel.
    EXPECT_NE(s.slide->previewLowLevel(), nullptr);
}

TEST(PVVisualItemGeometry, ThePlaceholderFrameIsCapturedOnce) {
    ItemOnSlide s({transform({1, 2}, 3)});
    s.item->size = {800, 600};
    // This first read captures the size, so the change to 100 x 100 below no longer shows.
    EXPECT_EQ(s.item->initialPlaceholderSize(), (Size{800, 600}));
    s.item->size = {100, 100};
    EXPECT_EQ(s.item->initialPlaceholderSize(), (Size{800, 600}));
    ASSERT_EQ(s.item->initialPlaceholderTransforms().size(), 1u);
    s.item->setInitialPlaceholderTransforms({transform({9, 9}, 9), transform({8, 8}, 8)});  // already captured
    ASSERT_EQ(s.item->initialPlaceholderTransforms().size(), 1u);
    expectTransform(s.item->initialPlaceholderTransforms()[0], {1, 2}, 3, 0);
    EXPECT_EQ(s.item->initialPlaceholderTransforms()[0]->parentElement(), s.item);

    s.item->setPlaceholder(true);  // resets the frame
    EXPECT_EQ(s.item->initialPlaceholderSize(), (Size{100, 100}));
    // The size was read again after the reset but the transforms were not. Their capture is still
    // open and takes the new zoom of 4.
    s.item->firstTransform()->setZoom(4);
    expectTransform(s.item->initialPlaceholderTransforms()[0], {1, 2}, 4, 0);
}

TEST(PVVisualItemGeometry, ExchangingTransformsExchangesThePlaceholderCopiesButNotALoneMaskTransform) {
    for (bool capturedFirst : {true, false}) {
        SCOPED_TRACE(capturedFirst ? "placeholder captured" : "placeholder not captured");
        ItemOnSlide s({transform({1, 1}, 1, 0), transform({2, 2}, 2, 90)});
        auto mask = PVSimpleMask::maskWithType<PVMask>(PVMaskTypeRect, {10, 10}, 0);
        // With one transform left, the mask has no index 1 to exchange with, so the item's
        // exchange must leave it as it is.
        mask->removeObjectFromTransformsAtIndex(1);
        mask->replaceObjectInTransformsAtIndex(0, transform({3, 3}, 3));
        s.item->setMask(mask);
        // Called for its side effect: the read captures the copies before the exchange.
        if (capturedFirst) s.item->initialPlaceholderTransforms();
        s.item->exchangeTransformAtIndex(0, 1);
        expectTransform(s.item->firstTransform(), {2, 2}, 2, 90);
        expectTransform(s.item->lastTransform(), {1, 1}, 1, 0);
        const auto captured = s.item->initialPlaceholderTransforms();
        ASSERT_EQ(captured.size(), 2u);
        // Captured first: exchanged like the transforms. Captured by the exchange: from the exchanged
        // transforms, then exchanged back to the values from before.
        expectTransform(captured[0], capturedFirst ? Point{2, 2} : Point{1, 1}, capturedFirst ? 2 : 1,
                        capturedFirst ? 90 : 0);
        expectTransform(mask->firstTransform(), {3, 3}, 3, 0);
        s.item->exchangeTransformAtIndex(0, 5);  // out of range: nothing
        expectTransform(s.item->firstTransform(), {2, 2}, 2, 90);
    }
}

TEST(PVVisualItemGeometry, AnItemMadeFromAnotherTakesItsUuid) {
    ItemOnSlide s({transform({1, 1}, 2)});
    auto made = PVVisualItem::visualItemWithVisualItem<SizedItem>(s.item);
    ASSERT_NE(made, nullptr);
    EXPECT_EQ(made->uuid(), s.item->uuid());
    // The parent is the source's slide, although the test never inserts the new item there.
    EXPECT_EQ(made->parentElement(), s.slide);
    expectTransform(made->firstTransform(), {1, 1}, 2, 0);
    EXPECT_EQ(s.slide->indexOfElement(*s.item), 0u);
    EXPECT_EQ(s.item->indexOfElement(*s.item->firstTransform()), 0u);
}

}  // namespace
