// PVSlide(Edit): the slide-editing cases as one numbered table, a thousand seeded random layouts
// that stay within their bounds, every edit undone back to the slide's exact dictionary and redone,
// and the illegal-index and keyframe messages.
#include "SlideTestSupport.h"

#include <PVCore/document/PVAbsoluteFileRef.h>
#include <PVCore/document/PVMediaFileRef.h>
#include <PVCore/items/PVAudioItem.h>
#include <PVCore/items/PVImageItem.h>
#include <PVCore/items/PVMovieItem.h>
#include <PVCore/items/PVTitleItem.h>

#include <Platform/text/AttributedString.h>

#include <tests/PVCore/model/PVValuesTestSupport.h>
#include <tests/support/LogCapture.h>
#include <tests/support/MediaFixtures.h>
#include <tests/support/TestSupport.h>

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <functional>
#include <memory>
#include <numbers>
#include <string>
#include <vector>

using platform::Point;
using platform::Size;
using platform::URL;
using platform::Value;
using pvtest::SizedItem;

namespace {

// The same size as the stage set in the document below; the layout methods take the stage as an
// argument, so both have to agree.
constexpr Size kStage{1920, 1080};

// A document that records undo (updates off), its stage 1920 x 1080, with `count` slides.
struct Show {
    explicit Show(size_t count = 1) : document(pvtest::makeDocument(true, false)) {
        pvtest::registerTestItemClasses();
        document->settings()->setWidth(1920);
        document->settings()->setHeight(1080);
        PVDocument::Slides slides;
        for (size_t i = 0; i < count; ++i) slides.push_back(PVSlide::slideWithDocument(document, document));
        document->setSlides(slides);
    }
    std::shared_ptr<PVSlide> slide(unsigned long index = 0) const {
        // The cast is unchecked and holds because the constructor fills the document with PVSlide
        // objects only.
        return std::static_pointer_cast<PVSlide>(document->objectInSlidesAtIndex(index));
    }
    std::shared_ptr<PVDocument> document;
};

// The size is the item's natural one before any zoom, and the rotation is the preferred one that a
// layout starts from.
std::shared_ptr<SizedItem> sizedItem(double width, double height, double rotation = 0) {
    auto item = PVModelElement::make<SizedItem>();
    item->size = {width, height};
    item->rotation = rotation;
    return item;
}

// The length counts slides, beginning with the one that holds the item: 1 plays on that slide
// alone.
std::shared_ptr<PVAudioItem> audioItem(uint64_t length) {
    auto item = PVModelElement::make<PVAudioItem>();
    item->setAtomic_length(length);
    return item;
}

// The path need not exist; what counts is the shadow name and the document, which are set by hand
// as if the file were already kept there.
std::shared_ptr<PVMediaFileRef> shadowedRef(const std::shared_ptr<PVDocument>& document, const std::string& name) {
    auto fileRef = PVFileRef::fileRefWithURL<PVMediaFileRef>(URL::fileURLWithPath("/media/" + name));
    fileRef->setShadowFilename(name);
    fileRef->setShadowDocument(document);
    return fileRef;
}

std::vector<double> zooms(const PVVisualItem& item) {
    std::vector<double> zooms;
    for (const auto& transform : item.transforms()) zooms.push_back(transform->zoom());
    return zooms;
}

void expectZooms(const PVVisualItem& item, const std::vector<double>& expected) {
    const auto actual = zooms(item);
    // The assertion leaves only this helper, so a wrong count stops the comparison before it reads
    // past the end while the calling case goes on.
    ASSERT_EQ(actual.size(), expected.size());
    for (size_t i = 0; i < actual.size(); ++i) EXPECT_NEAR(actual[i], expected[i], 1e-9) << "keyframe " << i;
}

// Positions are offsets from the middle of the stage, so {0, 0} is a centred item.
void expectPosition(const PVTransform& transform, Point expected) {
    EXPECT_NEAR(transform.position().x, expected.x, 1e-9);
    EXPECT_NEAR(transform.position().y, expected.y, 1e-9);
}

}  // namespace

// Each case builds its own document, so the order of the table does not matter and a failed
// assertion inside a case ends that case alone.
TEST(PVSlideEdit, TheEditingCasesOfTheSlide) {
    struct Case {
        int number;
        const char* name;
        std::function<void()> run;
    };
    const Case cases[] = {
        {1, "fit, fill and a turned fit of a 4000 x 3000 picture",
         [] {
             Show show;
             const auto slide = show.slide();
             auto fit = sizedItem(4000, 3000);
             slide->addVisualItem(fit, PVLayoutOptionFit | PVLayoutOptionPreferredRotation | PVLayoutOptionCenter, kStage);
             // The ratios are 1920 / 4000 = 0.48 and 1080 / 3000 = 0.36. Fit takes the smaller one
             // and fill, below, the larger. There are two zooms because a new slide has two
             // keyframes.
             expectZooms(*fit, {0.36, 0.36});
             expectPosition(*fit->lastTransform(), {0, 0});
             // An item has one envelope fewer than it has keyframes, since each one leads from a
             // keyframe to the next.
             ASSERT_EQ(fit->countOfAnimations(), 1u);
             EXPECT_TRUE(fit->objectInAnimationsAtIndex(0)->isEqualToEnvelope(PVAnimationEnvelope::linearEnvelope().get()));
             auto fill = sizedItem(4000, 3000);
             slide->addVisualItem(fill, PVLayoutOptionFill | PVLayoutOptionPreferredRotation | PVLayoutOptionCenter, kStage);
             expectZooms(*fill, {0.48, 0.48});
             auto turned = sizedItem(4000, 3000, 90);
             slide->addVisualItem(turned, PVLayoutOptionFit | PVLayoutOptionPreferredRotation | PVLayoutOptionCenter, kStage);
             // Turned by 90 degrees the picture takes up 3000 x 4000, so the ratios are 0.64 and
             // 0.27.
             expectZooms(*turned, {0.27, 0.27});
             EXPECT_EQ(turned->firstTransform()->rotation(), 90);
             EXPECT_TRUE(slide->isConsistent());
         }},
        {2, "zoom-in and zoom-out presets on three keyframes",
         [] {
             Show show;
             const auto slide = show.slide();
             slide->setKeyframes({0.0, 0.5, 1.0});
             auto in = sizedItem(4000, 3000), out = sizedItem(4000, 3000);
             slide->addVisualItem(in, PVLayoutOptionCenter, kStage);
             slide->addVisualItem(out, PVLayoutOptionCenter, kStage);
             // Switched off first, so that the check below shows the preset turning the animation
             // on.
             slide->setAtomic_animated(false);
             slide->setZoomInAnimationForVisualItem(in);
             // The preset starts from the fill zoom and multiplies by 1.1 at each keyframe: 0.48,
             // 0.528, 0.5808. Zooming out gives the same numbers in the opposite order.
             expectZooms(*in, {0.48, 0.528, 0.5808});
             EXPECT_TRUE(slide->isAnimated());
             slide->setZoomOutAnimationForVisualItem(out);
             expectZooms(*out, {0.5808, 0.528, 0.48});
         }},
        {3, "a vertical pan of a 4000 x 3000 picture",
         [] {
             Show show;
             const auto slide = show.slide();
             auto item = sizedItem(4000, 3000);
             slide->addVisualItem(item, PVLayoutOptionCenter, kStage);
             slide->setPanAnimationForVisualItem(item);
             expectZooms(*item, {0.48, 0.48});
             // At the fill zoom of 0.48 the picture is 1920 x 1440, which is 360 more than the
             // stage's height. The pan uses all of it, from half of that on one side to half on
             // the other.
             expectPosition(*item->firstTransform(), {0, 180});
             expectPosition(*item->lastTransform(), {0, -180});
         }},
        {4, "a title keeps its zoom under fill and fit and has no free space",
         [] {
             Show show;
             const auto slide = show.slide();
             auto title = PVTitleItem::titleItemWithText(platform::text::AttributedString::make("Chapter one"),
                                                         nullptr, nullptr);
             slide->attachTransformsToVisualItem(title);
             const auto transform = title->firstTransform();
             // Values that no layout would arrive at by chance: the zoom has to stay, while the
             // position has to change.
             transform->setZoom(0.7);
             transform->setPosition({12, 34});
             for (uint32_t zoomBit : {PVLayoutOptionFill, PVLayoutOptionFill90, PVLayoutOptionFit, PVLayoutOptionFit95}) {
                 slide->modifyTransform(transform, title, zoomBit | PVLayoutOptionRandomPosition, kStage);
                 EXPECT_EQ(transform->zoom(), 0.7) << zoomBit;
                 // With no free space to draw from, even a random position comes out as the
                 // centre, so the old {12, 34} is replaced.
                 EXPECT_EQ(transform->position(), (Point{0, 0})) << zoomBit;
             }
         }},
        {5, "a keyframe added at the end, unsorted, copies the last transform and envelope",
         [] {
             Show show;
             const auto slide = show.slide();
             auto item = sizedItem(400, 300);
             slide->addVisualItem(item, PVLayoutOptionCenter, kStage);
             // Marks the last transform, so the check below can tell which of the two was copied.
             item->lastTransform()->setZoom(2.5);
             slide->addKeyframe(0.5);
             // The new keyframe stays where it was added, after 1.0; the order of the transforms
             // follows that of the list, not of the times.
             EXPECT_EQ(slide->keyframes(), (PVSlide::Keyframes{0.0, 1.0, 0.5}));
             ASSERT_EQ(item->countOfTransforms(), 3u);
             ASSERT_EQ(item->countOfAnimations(), 2u);
             EXPECT_EQ(item->objectInTransformsAtIndex(2)->zoom(), 2.5);
             // Equal values but separate objects: a later change to the new keyframe must not
             // alter the one it was copied from. The same goes for the envelopes.
             EXPECT_NE(item->objectInTransformsAtIndex(2), item->objectInTransformsAtIndex(1));
             EXPECT_NE(item->objectInAnimationsAtIndex(1), item->objectInAnimationsAtIndex(0));
             EXPECT_EQ(item->objectInTransformsAtIndex(2)->parentElement(), item);
             EXPECT_TRUE(slide->isConsistent());
         }},
        {6, "removing keyframes: the last, one past the end, and down to one",
         [] {
             Show show;
             const auto slide = show.slide();
             slide->setKeyframes({0.0, 0.5, 1.0});
             auto item = sizedItem(400, 300);
             slide->addVisualItem(item, PVLayoutOptionCenter, kStage);
             // Copies of the lists keep the objects, so the checks can compare which ones are left
             // and not just how many.
             const auto transforms = item->transforms();
             const auto envelopes = item->animations();
             slide->removeKeyframeAtIndex(2);
             EXPECT_EQ(item->transforms(), (PVVisualItem::Transforms{transforms[0], transforms[1]}));
             // The last keyframe has no envelope leading away from it, so the one that led to it
             // goes: the second of two.
             EXPECT_EQ(item->animations(), (PVVisualItem::Animations{envelopes[0]}));
             pvtest::LogCapture log;
             // Two keyframes are left at this point, so index 3 lies past the end and must change
             // nothing.
             slide->removeKeyframeAtIndex(3);
             EXPECT_TRUE(log.contains("Illegal index 3..."));
             EXPECT_EQ(slide->countOfKeyframes(), 2u);
             // This removal is carried out, but a slide with a single keyframe no longer counts as
             // consistent, and the log says so.
             slide->removeKeyframeAtIndex(0);
             EXPECT_FALSE(slide->isConsistent());
             EXPECT_TRUE(log.contains("are inconsistent..."));
         }},
        {7, "reversing three keyframes and one",
         [] {
             Show show;
             const auto slide = show.slide();
             slide->setKeyframes({0.0, 0.5, 1.0});
             auto item = sizedItem(400, 300);
             slide->addVisualItem(item, PVLayoutOptionCenter, kStage);
             for (unsigned long i = 0; i < 3; ++i) item->objectInTransformsAtIndex(i)->setZoom(1.0 + i);
             slide->reverseAnimation();
             expectZooms(*item, {3, 2, 1});
             // Sets the list of keyframes alone; the item keeps its three transforms. With one
             // keyframe there is nothing to reverse, so their order must stay.
             slide->setKeyframes({0.0});
             slide->reverseAnimation();
             expectZooms(*item, {3, 2, 1});
         }},
        {8, "a slide fitted to its movie's played length and the next slide's transition",
         [] {
             pvtest::TemporaryDirectory media;
             pvtest::writeMovie(media / "long.mov", {.seconds = 13.0, .width = 32, .height = 24, .framesPerSecond = 2,
                                                      .keyframeInterval = 2, .audio = false});
             Show show(2);
             const auto slide = show.slide(0);
             auto movie = PVMovieItem::movieItemWithFileRef(
                 PVFileRef::fileRefWithURL<PVMediaFileRef>(URL::fileURLWithPath((media / "long.mov").string())),
                 show.document, nullptr);
             // The movie's properties are loaded in the background; waiting here keeps that load
             // from running while the points are set and the slide is measured.
             movie->waitForAsyncProperties();
             movie->setInPoint(2);
             // The played length is 12 - 2 = 10 seconds, not the 13 of the file.
             movie->setOutPoint(12);
             slide->insertObjectInVisualItemsAtIndex(movie, 0);
             const auto next = show.slide(1)->transitionItem();
             ASSERT_TRUE(next);
             // A dissolve of 2 overlaps the movie, which leaves 10 - 2 = 8 for the slide. One of
             // 12 is longer than the movie, so it is set to 0 and the slide gets all 10. A cut
             // takes no time, so its stored 3 is neither subtracted nor changed.
             const struct {
                 PVTransitionType type;
                 double transition;
                 double duration;
                 double transitionAfter;
             } fits[] = {{PVTransitionTypeDissolve, 2, 8, 2}, {PVTransitionTypeDissolve, 12, 10, 0},
                         {PVTransitionTypeCut, 3, 10, 3}};
             for (const auto& fit : fits) {
                 next->setAtomic_type(fit.type);
                 next->setAtomic_duration(fit.transition);
                 slide->setDurationAccordingToMovieItem();
                 EXPECT_DOUBLE_EQ(slide->duration(), fit.duration) << fit.transition;
                 EXPECT_DOUBLE_EQ(next->duration(), fit.transitionAfter) << fit.transition;
             }
             // The last slide counts the default transition; a slide without a movie is left alone.
             show.document->removeObjectFromSlidesAtIndex(1);
             slide->setDurationAccordingToMovieItem();
             EXPECT_DOUBLE_EQ(slide->duration(), 10 - PVTransitionItem::defaultDuration());
             // Made with the document but not added to its slides; having no movie is what leaves
             // its duration alone.
             const auto still = PVSlide::slideWithDocument(show.document, show.document);
             const double before = still->duration();
             still->setDurationAccordingToMovieItem();
             EXPECT_EQ(still->duration(), before);
         }},
        {9, "audio items that play on the fourth slide",
         [] {
             Show show(4);
             // Numbers are slide indexes: fromTwo starts on 2 and covers 2 and 3, longOne starts
             // on 1 and covers 1 to 3, and shortOne ends with slide 1, so it does not reach slide
             // 3.
             auto own = audioItem(1), fromTwo = audioItem(2), shortOne = audioItem(1), longOne = audioItem(3);
             show.slide(3)->addAudioItem(own);
             show.slide(2)->addAudioItem(fromTwo);
             show.slide(1)->addAudioItem(shortOne);
             show.slide(1)->addAudioItem(longOne);
             // The slide's own items come first, then those of earlier slides, the nearest first.
             EXPECT_EQ(show.slide(3)->playingAudioItems(), (PVSlide::AudioItems{own, fromTwo, longOne}));
             EXPECT_TRUE(show.slide(3)->hasPlayingAudioItems());
             EXPECT_FALSE(show.slide(0)->hasPlayingAudioItems());
             longOne->setLockedTiming(true);
             // One locked item among those playing is enough to make the slide's timing locked,
             // even if the item belongs to an earlier slide.
             EXPECT_TRUE(show.slide(3)->lockedTiming());
             EXPECT_FALSE(show.slide(0)->lockedTiming());
             show.slide(3)->setLockedTiming(true);
             // Setting the lock on a slide passes it to the items that play there; shortOne ended
             // before this slide and is left alone.
             EXPECT_TRUE(own->lockedTiming());
             EXPECT_FALSE(shortOne->lockedTiming());
             // A slide that is not in the document's list has no place in the order, so no item
             // reaches it.
             EXPECT_TRUE(PVSlide::slideWithDocument(show.document, show.document)->playingAudioItems().empty());
         }},
        {10, "items at the front and the back, and no item, cannot move past the end",
         [] {
             Show show;
             const auto slide = show.slide();
             auto back = sizedItem(10, 10), front = sizedItem(10, 10);
             // Items are kept from back to front, and a new one goes on top: the first added is at
             // the back.
             slide->addVisualItem(back, PVLayoutOptionCenter, kStage);
             slide->addVisualItem(front, PVLayoutOptionCenter, kStage);
             EXPECT_FALSE(slide->canSendVisualItemForward(front));
             EXPECT_FALSE(slide->canSendVisualItemToFront(front));
             EXPECT_FALSE(slide->canSendVisualItemBackward(back));
             EXPECT_FALSE(slide->canSendVisualItemToBack(back));
             EXPECT_TRUE(slide->canSendVisualItemForward(back));
             EXPECT_TRUE(slide->canSendVisualItemBackward(front));
             EXPECT_FALSE(slide->canSendVisualItemForward(nullptr));
             EXPECT_FALSE(slide->canSendVisualItemBackward(nullptr));
             // An item that is not on the slide is refused in the same way as no item.
             EXPECT_FALSE(slide->canSendVisualItemToFront(sizedItem(10, 10)));
         }},
        {11, "no slide holds Quartz Composer items",
         [] {
             Show show;
             show.slide()->addVisualItem(sizedItem(10, 10), PVLayoutOptionCenter, kStage);
             EXPECT_EQ(show.slide()->countOfQuartzComposerItems(), 0u);
             // The count must also work for a slide that has neither a document nor items.
             EXPECT_EQ(PVSlide::slideWithDocument(nullptr, nullptr)->countOfQuartzComposerItems(), 0u);
         }},
        {12, "a deep copy keeps the shadow files of an image and a title",
         [] {
             Show show;
             const auto slide = show.slide();
             auto image = PVImageItem::imageItemWithFileRef(shadowedRef(show.document, "a.jpg"), show.document, nullptr);
             auto title = PVTitleItem::titleItemWithText(platform::text::AttributedString::make("Hello"), nullptr,
                                                         nullptr);
             // Held with its file and never laid out, so the title renders and saves nothing.
             title->setCachedImageFile(shadowedRef(show.document, "title-" + title->uuid() + ".png"));
             // Inserted straight into the list and not through addVisualItem, which would lay the
             // item out.
             slide->insertObjectInVisualItemsAtIndex(image, 0);
             slide->insertObjectInVisualItemsAtIndex(title, 1);
             const auto copy = slide->deepCopy();
             ASSERT_NE(copy, nullptr);
             EXPECT_NE(copy->uuid(), slide->uuid());
             // The copy belongs to nothing until it is inserted somewhere, and each of its
             // elements has a uuid of its own.
             EXPECT_EQ(copy->document(), nullptr);
             EXPECT_EQ(copy->parentElement(), nullptr);
             ASSERT_EQ(copy->countOfVisualItems(), 2u);
             const auto copiedImage = std::dynamic_pointer_cast<PVImageItem>(copy->visualItemAtIndex(0));
             const auto copiedTitle = std::dynamic_pointer_cast<PVTitleItem>(copy->visualItemAtIndex(1));
             ASSERT_TRUE(copiedImage && copiedTitle);
             EXPECT_NE(copiedImage->uuid(), image->uuid());
             EXPECT_NE(copiedTitle->uuid(), title->uuid());
             EXPECT_EQ(copiedImage->parentElement(), copy);
             const auto imageRef = std::dynamic_pointer_cast<PVMediaFileRef>(copiedImage->fileRef());
             ASSERT_NE(imageRef, nullptr);
             EXPECT_EQ(imageRef->shadowFilename(), "a.jpg");
             // The copy has no document, but its references still name the source document as the
             // one that keeps the shadow file.
             EXPECT_EQ(imageRef->shadowDocument(), show.document);
             ASSERT_NE(copiedTitle->cachedImageFile(), nullptr);
             // The name still contains the uuid of the original title, not that of the copy: the
             // reference is copied as it is and no new file is named.
             EXPECT_EQ(copiedTitle->cachedImageFile()->shadowFilename(), "title-" + title->uuid() + ".png");
             EXPECT_EQ(copiedTitle->cachedImageFile()->shadowDocument(), show.document);
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.number) + ": " + c.name);
        c.run();
    }
}

// Random rotation, zoom and position with every fit and fill bit: the rotation stays within 15
// degrees of the preferred one, the zoom between the fit and the fill zoom, the position inside the
// space the zoomed item leaves free; the same seed gives the same layouts.
TEST(PVSlideEdit, SeededRandomLayoutsStayInRange) {
    const uint32_t spaceBits[] = {0, PVLayoutOptionFill, PVLayoutOptionFill95, PVLayoutOptionFill90,
                                  PVLayoutOptionFit, PVLayoutOptionFit95, PVLayoutOptionFit90};
    // The upright box around a w x h rectangle turned by the given angle. At 90 degrees the cosine
    // is practically 0 and the sine 1, so 4000 x 3000 becomes 3000 x 4000.
    const auto box = [](double w, double h, double degrees) {
        const double t = degrees / 180 * std::numbers::pi;
        return Size{std::fabs(w * std::cos(t)) + std::fabs(h * std::sin(t)),
                    std::fabs(w * std::sin(t)) + std::fabs(h * std::cos(t))};
    };
    const auto layOut = [&](unsigned seed) {
        // The slide draws from rand(), so seeding it here fixes each of its draws for the whole
        // run of 1000 layouts.
        std::srand(seed);
        std::vector<std::vector<double>> results;
        auto slide = PVSlide::slideWithDocument(nullptr, nullptr);
        for (int i = 0; i < 1000; ++i) {
            SCOPED_TRACE(i);
            // The test's own numbers come from a generator of its own, so the slide's draws stay
            // the only ones on rand().
            const unsigned k = unsigned(i) * 2654435761u + seed;
            // Unsigned arithmetic wraps, so k stays valid for each i. The stage runs from 320 x
            // 240 to 3319 x 2239, and the item below has sides of at least 1, so the divisions
            // further down never meet a zero.
            const Size stage{double(320 + k % 3000), double(240 + (k / 7) % 2000)};
            auto item = sizedItem(double(1 + (k / 13) % 8000), double(1 + (k / 17) % 6000), double((k / 19) % 360));
            const uint32_t spaceBit = spaceBits[(k / 23) % 7];
            // Starts away from the centre, so a layout that forgets to set the position shows up
            // when there is no free space.
            auto transform = PVTransform::transformWithPosition({5, 5}, 1, 0);
            slide->modifyTransform(transform, item,
                                   PVLayoutOptionRandomRotation | PVLayoutOptionRandomZoom |
                                       PVLayoutOptionRandomPosition | spaceBit,
                                   stage);
            const double rotation = transform->rotation(), zoom = transform->zoom();
            EXPECT_LE(std::fabs(rotation - item->rotation), 15.0);
            // The box is taken at the rotation that was drawn, not at the preferred one, since the
            // zoom has to suit the item as it finally lies.
            const Size turned = box(item->size.width, item->size.height, rotation);
            const double a = stage.width / turned.width, b = stage.height / turned.height;
            // The smaller ratio is the fit zoom and the larger the fill zoom. The margin is
            // relative because the zooms differ widely in size.
            EXPECT_GE(zoom, std::min(a, b) * (1 - 1e-12));
            EXPECT_LE(zoom, std::max(a, b) * (1 + 1e-12));
            const Size zoomedBox = box(zoom * item->size.width, zoom * item->size.height, rotation);
            // Stays zero without a fit or fill bit, which then asks for a centred item.
            Size free{0, 0};
            if (spaceBit == PVLayoutOptionFill95 || spaceBit == PVLayoutOptionFill90) {
                const double f = spaceBit == PVLayoutOptionFill95 ? 0.95 : 0.9;
                // These two bits measure the free space with the item's zoomed but unturned size;
                // the other bits, below, use the turned box.
                free = {f * stage.width - zoom * item->size.width, f * stage.height - zoom * item->size.height};
            } else if (spaceBit) {
                // The plain fill bit comes through here too, with the full stage as its factor of
                // 1.
                const double f = spaceBit == PVLayoutOptionFit95 ? 0.95 : spaceBit == PVLayoutOptionFit90 ? 0.9 : 1.0;
                free = {f * stage.width - zoomedBox.width, f * stage.height - zoomedBox.height};
            }
            const Point p = transform->position();
            // The free space is negative when the item is larger than the stage. The position may
            // then move over the overhang, so the size of the number counts and not its sign.
            EXPECT_LE(std::fabs(p.x), std::fabs(free.width) / 2 + 1e-6);
            if (zoomedBox.width >= zoomedBox.height) {
                EXPECT_LE(std::fabs(p.y), std::fabs(free.height) / 2 + 1e-6);
            } else {
                // For a box that is higher than wide, the vertical position is drawn from one half
                // of the space only, from 0 down to minus half of it.
                EXPECT_LE(p.y, 0.0);
                EXPECT_GE(p.y, -std::fabs(free.height) / 2 - 1e-6);
            }
            results.push_back({rotation, zoom, p.x, p.y});
        }
        return results;
    };
    const auto first = layOut(29);
    // Compared without a tolerance: the same draws go through the same arithmetic, so the doubles
    // are identical.
    EXPECT_EQ(layOut(29), first);
    EXPECT_NE(layOut(30), first);
}

// Each editing operation, then undo: the slide's dictionary is exactly what it was; redo: what the
// edit made. Moves undo in one step.
TEST(PVSlideEdit, EveryEditUndoesToTheSameDictionaryAndRedoes) {
    struct Case {
        const char* name;
        std::function<void(PVSlide&)> edit;
    };
    const uint32_t fit = PVLayoutOptionFit | PVLayoutOptionPreferredRotation | PVLayoutOptionCenter;
    const Case cases[] = {
        {"add visual item", [&](PVSlide& s) { s.addVisualItem(sizedItem(800, 600, 90), fit, kStage); }},
        {"replace visual item", [&](PVSlide& s) { s.replaceVisualItem(sizedItem(800, 600), 1, fit, kStage); }},
        {"remove visual item", [](PVSlide& s) { s.removeVisualItemAtIndex(0); }},
        {"remove all of a class", [](PVSlide& s) { s.removeAllVisualItemsOfClass("pvtest::SizedItem"); }},
        {"send to front", [](PVSlide& s) { s.sendVisualItemToFront(s.visualItemAtIndex(0)); }},
        {"send forward", [](PVSlide& s) { s.sendVisualItemForward(s.visualItemAtIndex(0)); }},
        {"send backward", [](PVSlide& s) { s.sendVisualItemBackward(s.visualItemAtIndex(2)); }},
        {"send to back", [](PVSlide& s) { s.sendVisualItemToBack(s.visualItemAtIndex(2)); }},
        {"add audio item", [](PVSlide& s) { s.addAudioItem(audioItem(1)); }},
        {"replace audio item", [](PVSlide& s) { s.replaceAudioItem(audioItem(2), 0); }},
        {"remove audio item", [](PVSlide& s) { s.removeAudioItemAtIndex(1); }},
        {"remove all audio items", [](PVSlide& s) { s.removeAllAudioItems(); }},
        {"locked timing", [](PVSlide& s) { s.setLockedTiming(true); }},
        {"add keyframe", [](PVSlide& s) { s.addKeyframe(2.0); }},
        {"remove keyframe", [](PVSlide& s) { s.removeKeyframeAtIndex(1); }},
        {"remove last keyframe", [](PVSlide& s) { s.removeKeyframeAtIndex(2); }},
        {"replace keyframe", [](PVSlide& s) { s.replaceKeyframe(0.75, 1); }},
        {"attach transforms", [](PVSlide& s) {
             // Adds to the list of keyframes alone, which leaves the items one transform short;
             // attachTransforms then has to fill the gap, and undo has to take back both.
             s.insertObjectInKeyframesAtIndex(0.9, 3);
             s.attachTransforms();
         }},
        {"reverse animation", [](PVSlide& s) { s.reverseAnimation(); }},
        {"random layout", [](PVSlide& s) {
             // Fixes the draws, so the layout does not depend on how often earlier tests called
             // rand().
             std::srand(7);
             s.modifyTransformsOfVisualItem(s.visualItemAtIndex(1),
                                            PVLayoutOptionRandomRotation | PVLayoutOptionRandomZoom |
                                                PVLayoutOptionRandomPosition | PVLayoutOptionFit90,
                                            kStage);
         }},
        {"zoom in", [](PVSlide& s) { s.setZoomInAnimationForVisualItem(s.visualItemAtIndex(0)); }},
        {"zoom out", [](PVSlide& s) { s.setZoomOutAnimationForVisualItem(s.visualItemAtIndex(1)); }},
        {"pan", [](PVSlide& s) { s.setPanAnimationForVisualItem(s.visualItemAtIndex(2)); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Show show;
        const auto slide = show.slide();
        slide->setKeyframes({0.0, 0.5, 1.0});
        for (int i = 0; i < 3; ++i) {
            // Three items of different widths, 400, 500 and 600, so a changed order or a wrong
            // item shows up in the dictionary.
            slide->addVisualItem(sizedItem(400 + 100 * i, 300), fit, kStage);
            // Makes the last keyframe differ from the others, so that reversing the animation or
            // removing that keyframe really changes something.
            slide->transformForVisualItemAtIndex(i, 2)->setZoom(2.0);
        }
        slide->addAudioItem(audioItem(1));
        slide->addAudioItem(audioItem(3));
        // Off at the start, so the presets that switch the animation on must have that undone as
        // well.
        slide->setAtomic_animated(false);
        const auto undo = show.document->undoManager();
        // Forgets the steps that built the slide; what is undone below is then the edit and not
        // the setup.
        undo->removeAllActions();
        slide->insertObjectInKeyframesAtIndex(0.0, 0);  // closed in its own group: the edit's must not reach it
        slide->removeObjectFromKeyframesAtIndex(0);
        // Ends the run loop's turn, which closes the open undo group, so the edit starts one of
        // its own.
        platform::RunLoop::main().pump();

        const Value before = slide->plist();
        c.edit(*slide);
        const Value after = slide->plist();
        // An edit that changed nothing would pass both comparisons below without proving anything.
        ASSERT_NE(after, before);
        undo->undo();
        // A single undo has to be enough, however many steps the edit consists of.
        EXPECT_EQ(slide->plist(), before);
        undo->redo();
        // Redo brings back the recorded values, down to the uuids and random numbers in the
        // dictionary; the edit is not run again.
        EXPECT_EQ(slide->plist(), after);
    }
}

TEST(PVSlideEdit, IllegalIndexesAreLoggedAndChangeNothing) {
    Show show;
    const auto slide = show.slide();
    slide->addVisualItem(sizedItem(10, 10), PVLayoutOptionCenter, kStage);
    slide->addAudioItem(audioItem(1));
    const Value before = slide->plist();
    pvtest::LogCapture log;
    // The slide has one visual item, one audio item and two keyframes, so the six indexes in these
    // calls all lie past the end.
    slide->replaceVisualItem(sizedItem(20, 20), 1, PVLayoutOptionCenter, kStage);
    slide->removeVisualItemAtIndex(1);
    slide->replaceAudioItem(audioItem(2), 4);
    slide->removeAudioItemAtIndex(1);
    slide->replaceKeyframe(0.3, 2);
    // 4294967296 is 2 to the power of 32, so the lower 32 bits of this index are 7.
    slide->removeKeyframeAtIndex(4294967296UL + 7);  // the index is logged as 32 bits
    EXPECT_EQ(slide->plist(), before);
    // One message for each of the six calls, so none was refused in silence or reported twice.
    EXPECT_EQ(log.count("Illegal index"), 6u);
    EXPECT_TRUE(log.contains("removeVisualItemAtIndex") && log.contains("Illegal index 1..."));
    EXPECT_TRUE(log.contains("Illegal index 7..."));
    EXPECT_FALSE(log.contains("inconsistent"));
    // Reading past the end gives null, or 0.0 for a keyframe, and does not fail.
    EXPECT_EQ(slide->visualItemAtIndex(1), nullptr);
    EXPECT_EQ(slide->keyframeAtIndex(2), 0.0);
    EXPECT_EQ(slide->transformForVisualItemAtIndex(0, 2), nullptr);
    EXPECT_EQ(slide->transformForVisualItemAtIndex(0, 1), slide->visualItemAtIndex(0)->lastTransform());
}

TEST(PVSlideEdit, ALockedItemKeepsItsTransformsAndTheLoopsEnd) {
    Show show;
    const auto slide = show.slide();
    auto item = sizedItem(10, 10);
    item->setLocked(true);
    slide->attachTransformsToVisualItem(item);  // every step refused: no endless loop
    EXPECT_EQ(item->countOfTransforms(), 0u);
    EXPECT_EQ(item->countOfAnimations(), 0u);
    item->setLocked(false);
    slide->attachTransformsToVisualItem(item);
    // With the lock off, the same call fills the item up to the slide's two keyframes.
    EXPECT_EQ(item->countOfTransforms(), 2u);
    slide->setKeyframes({});
    slide->attachTransformsToVisualItem(item);
    // Attaching also works downwards: with no keyframes left, the surplus transforms and envelopes
    // are removed.
    EXPECT_EQ(item->countOfTransforms(), 0u);
    EXPECT_EQ(item->countOfAnimations(), 0u);
}

TEST(PVSlideEdit, EnclosingRectAndItemsOfNoSize) {
    auto slide = PVSlide::slideWithDocument(nullptr, nullptr);
    auto item = sizedItem(400, 200);
    const auto turned = PVTransform::transformWithPosition({100, -50}, 0.5, 90);
    // 400 x 200 at zoom 0.5 is 200 x 100, and turned by 90 degrees 100 x 200. The position is the
    // middle of the rectangle, so its origin is (100 - 50, -50 - 100) = (50, -150).
    const platform::Rect rect = slide->enclosingRectForVisualItem(*item, *turned);
    EXPECT_NEAR(rect.origin.x, 50, 1e-9);
    EXPECT_NEAR(rect.origin.y, -150, 1e-9);
    EXPECT_NEAR(rect.size.width, 100, 1e-9);
    EXPECT_NEAR(rect.size.height, 200, 1e-9);

    // A fit of an item without a size would be an infinite zoom: the zoom stays.
    auto empty = sizedItem(0, 0);
    auto transform = PVTransform::transformWithPosition({0, 0}, 0.8, 0);
    pvtest::LogCapture log;
    // The ratio would be 1920 / 0, so the transform has to keep its 0.8 and the log has to say
    // why.
    slide->modifyTransform(transform, empty, PVLayoutOptionFit | PVLayoutOptionCenter, kStage);
    EXPECT_EQ(transform->zoom(), 0.8);
    EXPECT_TRUE(log.contains("no zoom"));
}
