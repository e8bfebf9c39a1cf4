// The volume ramps of sound across transitions: the straight fade of the fraction, the movie
// ramp between its points on the gamma curve, and the ramps the factory makes per type.
#include <PVCore/model/PVTransitionItem.h>
#include <PVCore/render/PVEngineAudioTransition.h>
#include <PVCore/render/PVEngineTransitionFactory.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <thread>

namespace {

// Checks the two volumes a transition gives for a fraction: the audio volume, which follows the
// fraction held to 0..1, and the movie volume, which runs between two points that each pair a
// fraction with a volume. The helper builds an item without a document, sets only its type and
// hands it to the factory, so the table depends on the type alone. The later tests build ramps
// directly to check reversal, clamping and access from two threads.
std::shared_ptr<PVTransitionItem> itemOfType(PVTransitionType type) {
    auto item = PVTransitionItem::transitionItemWithDocument(nullptr, nullptr);
    item->setAtomic_type(type);
    return item;
}

}  // namespace

TEST(PVEngineAudioTransition, FadeVolumes) {
    struct Row {
        const char* ramp;
        std::shared_ptr<PVEngineAudioTransition> transition;
        double fraction;
        double audio, movie;
    };
    // The movie values locate each ramp. Fade in at 0.75 gives 0.5^1.6, about 0.33, as half way
    // along a ramp from 0.5 to 1 would, and 0.4 lies before that ramp, so it is silent. Broken
    // tube out reaches the same value at 0.335, half of 0.67.
    const Row rows[] = {
        {"fade in", PVEngineTransitionFactory::incomingAudioTransitionForTransitionItem(itemOfType(PVTransitionTypeFade)),
         0.4, 0.4, 0.0},
        {"fade in", PVEngineTransitionFactory::incomingAudioTransitionForTransitionItem(itemOfType(PVTransitionTypeFade)),
         0.75, 0.75, std::pow(0.5, 1.6)},
        {"fade in", PVEngineTransitionFactory::incomingAudioTransitionForTransitionItem(itemOfType(PVTransitionTypeFade)),
         1.2, 1.0, 1.0},
        {"cut in", PVEngineTransitionFactory::incomingAudioTransitionForTransitionItem(itemOfType(PVTransitionTypeCut)),
         -0.3, 0.0, 1.0},
        {"cut out", PVEngineTransitionFactory::outgoingAudioTransitionForTransitionItem(itemOfType(PVTransitionTypeCut)),
         1.7, 1.0, 0.0},
        {"broken tube out",
         PVEngineTransitionFactory::outgoingAudioTransitionForTransitionItem(itemOfType(PVTransitionTypeBrokenTube)),
         0.335, 0.335, std::pow(0.5, 1.6)},
        {"dissolve out", PVEngineTransitionFactory::outgoingAudioTransitionForTransitionItem(itemOfType(PVTransitionTypeDissolve)),
         0.25, 0.25, std::pow(0.75, 1.6)},
        {"flat", PVEngineAudioTransition::flatTransition(), 0.3, 0.3, 1.0},
        {"no item", PVEngineTransitionFactory::outgoingAudioTransitionForTransitionItem(nullptr), std::nan(""), 0.0, 1.0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(testing::Message() << row.ramp << " at " << row.fraction);
        row.transition->setFraction(row.fraction);
        EXPECT_NEAR(row.transition->audioFadeVolume(), row.audio, 1e-9);
        EXPECT_NEAR(row.transition->movieFadeVolume(), row.movie, 1e-4);
    }
    auto reversed = PVEngineAudioTransition::flatTransition();
    reversed->setReversed(true);
    // 1 - 0.25 is exact in binary, so this can be compared without a tolerance.
    reversed->setFraction(0.25);
    EXPECT_EQ(reversed->audioFadeVolume(), 0.75);
}

TEST(PVEngineAudioTransition, ReversedMovieRampIsHeldToItsEnds) {
    auto in = platform::make<PVEngineAudioTransition>(platform::Point{0, 0}, platform::Point{1, 1});
    auto out = platform::make<PVEngineAudioTransition>(platform::Point{0, 1}, platform::Point{1, 0});
    // Reversal looks the ramp up at 1 - f: -0.5 becomes 1.5, past the finish, and 1.7 becomes
    // -0.7, before the start.
    for (const auto& ramp : {in, out}) ramp->setReversed(true);
    // 1 - f below 0: the start volume; above 1: the finish volume, never beyond either.
    in->setFraction(-0.5);
    EXPECT_EQ(in->movieFadeVolume(), 1.0);
    out->setFraction(1.7);
    EXPECT_EQ(out->movieFadeVolume(), 1.0);
    out->setFraction(-0.5);
    EXPECT_EQ(out->movieFadeVolume(), 0.0);
}

// A reader on another thread sees each point whole: both coordinates of one write.
TEST(PVEngineAudioTransition, PointsAreNeverTorn) {
    auto ramp = PVEngineAudioTransition::flatTransition();
    std::atomic<bool> done{false};
    std::thread writer([&] {
        for (int i = 0; i < 20000; ++i) {
            // Each write has equal coordinates and successive writes differ, so a point mixed from
            // two writes shows x != y.
            double v = (i % 2) ? 0.25 : 0.75;
            ramp->setStart({v, v});
            ramp->setFinish({v, v});
        }
        done = true;
    });
    long torn = 0;
    while (!done.load()) {
        platform::Point start = ramp->start(), finish = ramp->finish();
        // The flat ramp starts at (0, 1), which may still be read before the first write and is
        // not torn.
        if (start.x != start.y && !(start.x == 0 && start.y == 1)) ++torn;
        if (finish.x != finish.y && !(finish.x == 1 && finish.y == 1)) ++torn;
    }
    writer.join();
    EXPECT_EQ(torn, 0);
}
