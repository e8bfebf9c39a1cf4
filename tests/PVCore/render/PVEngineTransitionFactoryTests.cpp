// The transition factory's table over every type number, the favourites as stored in the user
// defaults, the random picks, and the eased progress curves the transitions share.
#include <PVCore/model/PVTransitionType.h>
#include <PVCore/render/PVEngineApertureTransition.h>
#include <PVCore/render/PVEngineCutTransition.h>
#include <PVCore/render/PVEngineDissolveTransition.h>
#include <PVCore/render/PVEngineFadeTransition.h>
#include <PVCore/render/PVEnginePushTransition.h>
#include <PVCore/render/PVEngineSlideTransition.h>
#include <PVCore/render/PVEngineTransitionFactory.h>
#include <PVCore/render/PVEngineTwirlTransition.h>
#include <PVCore/render/PVEngineZoomTransition.h>

#include <Platform/foundation/Exception.h>
#include <Platform/foundation/UserDefaults.h>

#include <tests/support/LogCapture.h>

#include <gtest/gtest.h>

#include <cmath>
#include <set>
#include <typeinfo>

namespace {

// Builds an item that belongs to no document. Its duration of 2.0 differs from the 1.0 that the
// cut reports, so the table can tell a duration taken from the item from a fixed one.
std::shared_ptr<PVTransitionItem> itemOfType(long type) {
    auto item = PVTransitionItem::transitionItemWithDocument(nullptr, nullptr);
    item->setAtomic_type(PVTransitionType(type));
    item->setAtomic_duration(2.0);
    return item;
}

// Matches the exact dynamic type, so an object of a class derived from T fails. The null test must
// come first, because the pointer is dereferenced inside typeid. Being a plain function template,
// its address fits the function pointer in the table rows.
template <class T>
bool is(const std::shared_ptr<PVEngineVisualTransition>& transition) {
    return transition && typeid(*transition) == typeid(T);
}

TEST(PVEngineTransitionFactory, TablePerType) {
    struct Row {
        // A null isClass marks a type whose class is not named here; start and finish are then not
        // compared either, so their values in such a row prove nothing. The four points are
        // compared for every row.
        long type;
        bool (*isClass)(const std::shared_ptr<PVEngineVisualTransition>&);
        double start, finish;
        platform::Point inStart, inFinish, outStart, outFinish;
    };
    // Outside the cut, the outgoing ramp falls from y 1 to y 0 and the incoming one rises from 0
    // to 1. Type 1 hands over at x 0.5, where one ends and the other starts, type 19 does so at
    // 0.67, and type 2 overlaps the two across the whole range.
    const Row rows[] = {
        {0, &is<PVEngineCutTransition>, 0, 0, {0, 1}, {0, 1}, {0, 0}, {0, 0}},
        {1, &is<PVEngineFadeTransition>, 0.5, 0.5, {0.5, 0}, {1, 1}, {0, 1}, {0.5, 0}},
        {2, &is<PVEngineDissolveTransition>, 0, 1, {0, 0}, {1, 1}, {0, 1}, {1, 0}},
        {4, &is<PVEngineSlideTransition>, 0, 1, {0, 0}, {1, 1}, {0, 1}, {1, 0}},
        {5, &is<PVEnginePushTransition>, 0, 1, {0, 0}, {1, 1}, {0, 1}, {1, 0}},
        {6, nullptr, 0, 1, {0.5, 0}, {1, 1}, {0, 1}, {0.5, 0}},
        {10, &is<PVEngineTwirlTransition>, 0.5, 0.5, {0.5, 0}, {1, 1}, {0, 1}, {0.5, 0}},
        {11, &is<PVEngineZoomTransition>, 0, 1, {0, 0}, {1, 1}, {0, 1}, {1, 0}},
        {12, &is<PVEngineApertureTransition>, 0.5, 0.5, {0.5, 0}, {1, 1}, {0, 1}, {0.5, 0}},
        {16, nullptr, 0, 1, {0.5, 0}, {1, 1}, {0, 1}, {0.5, 0}},
        {18, nullptr, 0, 1, {0, 0}, {1, 1}, {0, 1}, {1, 0}},
        {19, nullptr, 0, 1, {0.67, 0}, {1, 1}, {0, 1}, {0.67, 0}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.type);
        auto item = itemOfType(row.type);
        auto transition = PVEngineTransitionFactory::visualTransitionForTransitionItem(item, nullptr);
        ASSERT_TRUE(transition);
        if (row.isClass) {
            EXPECT_TRUE(row.isClass(transition));
            EXPECT_EQ(transition->startFraction(), row.start);
            EXPECT_EQ(transition->finishFraction(), row.finish);
        }
        EXPECT_EQ(transition->type(), row.type);
        // The cut answers 1.0 although its item holds 2.0.
        EXPECT_EQ(transition->duration(), row.type == 0 ? 1.0 : 2.0);
        EXPECT_EQ(PVEngineTransitionFactory::transitionNeedsFBO(item), row.type != 0);
        EXPECT_FALSE(PVEngineTransitionFactory::createTransitionShaderForType(row.type));
        auto in = PVEngineTransitionFactory::incomingAudioTransitionForTransitionItem(item);
        auto out = PVEngineTransitionFactory::outgoingAudioTransitionForTransitionItem(item);
        // Fatal on failure, since both ramps are dereferenced below.
        ASSERT_TRUE(in && out);
        EXPECT_EQ(in->start(), row.inStart);
        EXPECT_EQ(in->finish(), row.inFinish);
        EXPECT_EQ(out->start(), row.outStart);
        EXPECT_EQ(out->finish(), row.outFinish);
    }
    // Every type an item holds gets a transition of its own type through the frame buffers but the cut.
    for (long type = 0; type < 20; ++type) {
        // This pass also reaches the numbers the table leaves out: 3, 7 to 9, 13 to 15 and 17.
        auto item = itemOfType(type);
        auto transition = PVEngineTransitionFactory::visualTransitionForTransitionItem(item, nullptr);
        ASSERT_TRUE(transition) << type;
        EXPECT_EQ(transition->type(), type);
    }
    // Without an item: nothing to draw, the flat ramps, no frame buffers.
    EXPECT_FALSE(PVEngineTransitionFactory::visualTransitionForTransitionItem(nullptr, nullptr));
    EXPECT_FALSE(PVEngineTransitionFactory::transitionNeedsFBO(nullptr));
    EXPECT_EQ(PVEngineTransitionFactory::incomingAudioTransitionForTransitionItem(nullptr)->movieFadeVolume(), 1.0);
    for (long type : {-3L, -2L, -1L, 20L, 1000L})
        EXPECT_FALSE(PVEngineTransitionFactory::createTransitionShaderForType(type)) << type;
}

// The favourites live in the factory's static state as well as in the user defaults, so one test's
// changes would leak into the next. Both places are reset after each test.
class FavoritesTest : public ::testing::Test {
protected:
    void TearDown() override {
        // The key has to go before the load: loading replaces the list in memory, and with nothing
        // stored every type becomes a favourite again.
        platform::UserDefaults::standard().removeObjectForKey(kPVTransitionFavoritesKey);
        PVEngineTransitionFactory::loadTransitionFavorites();
    }
    // Storing alone changes no answer, because the factory answers from the list it last loaded;
    // the load brings the new value in.
    static void store(platform::Value value) {
        platform::UserDefaults::standard().set(std::move(value), kPVTransitionFavoritesKey);
        PVEngineTransitionFactory::loadTransitionFavorites();
    }
};

TEST_F(FavoritesTest, StoredListsArePaddedKeptOrIgnoredWhenCorrupt) {
    // Five stored entries cover types 0 to 4; types 5 to 19 are filled in as favourites. Numbers
    // outside the list, such as -1 and 25, also answer true.
    platform::Array five(5, platform::Value(false));
    store(platform::Value(five));
    for (long type = 0; type < 20; ++type) EXPECT_EQ(PVEngineTransitionFactory::isFavoriteForType(type), type >= 5);
    EXPECT_TRUE(PVEngineTransitionFactory::isFavoriteForType(-1));
    EXPECT_TRUE(PVEngineTransitionFactory::isFavoriteForType(25));

    // A list longer than the 20 types keeps its extra entries, so the false at 22 survives the
    // load. Index 24 is the last of these 25 and can therefore be set without an exception.
    platform::Array longer(25, platform::Value(true));
    longer[22] = platform::Value(false);
    store(platform::Value(longer));
    EXPECT_FALSE(PVEngineTransitionFactory::isFavoriteForType(22));
    PVEngineTransitionFactory::setFavorite(true, 24);  // within the longer list

    // An array with one entry that is not a boolean, a string and a number. Each is dropped as a
    // whole: the valid false at index 0 of the first is not kept either, so type 0 answers true.
    for (platform::Value corrupt : {platform::Value(platform::Array{platform::Value(false), platform::Value("no")}),
                                    platform::Value("all"), platform::Value(3)}) {
        pvtest::LogCapture log;
        store(corrupt);
        EXPECT_TRUE(log.contains("transition favourites"));
        for (long type = 0; type < 20; ++type) EXPECT_TRUE(PVEngineTransitionFactory::isFavoriteForType(type));
    }
    // The corrupt values left a list of 20 entries, so 20 is now the first index past the end,
    // whereas 24 was accepted with the longer list.
    EXPECT_THROW(PVEngineTransitionFactory::setFavorite(false, 20), platform::Exception);
    EXPECT_THROW(PVEngineTransitionFactory::setFavorite(false, -1), platform::Exception);
}

TEST_F(FavoritesTest, SavedAndReadAgain) {
    PVEngineTransitionFactory::setFavorite(false, 3);
    PVEngineTransitionFactory::setFavorite(false, 19);
    PVEngineTransitionFactory::saveTransitionFavorites();
    PVEngineTransitionFactory::setFavorite(true, 3);  // not saved
    // Reloading discards the unsaved change, so type 3 is back to false.
    PVEngineTransitionFactory::loadTransitionFavorites();
    for (long type = 0; type < 20; ++type)
        EXPECT_EQ(PVEngineTransitionFactory::isFavoriteForType(type), type != 3 && type != 19) << type;
    platform::Value stored = platform::UserDefaults::standard().objectForKey(kPVTransitionFavoritesKey);
    ASSERT_TRUE(stored.isArray());
    EXPECT_EQ(stored.asArray().size(), 20u);
}

TEST_F(FavoritesTest, RandomPicksNeverRepeatAndKeepToTheFavourites) {
    std::set<long> seen;
    long last = PVEngineTransitionFactory::randomTransitionTypeLimitedToFavorites(false);
    for (int i = 0; i < 1000; ++i) {
        long pick = PVEngineTransitionFactory::randomTransitionTypeLimitedToFavorites(false);
        ASSERT_GE(pick, 0);
        ASSERT_LT(pick, 20);
        ASSERT_NE(pick, last);
        seen.insert(pick);
        last = pick;
    }
    // If the picks spread evenly over the 19 types other than the last, a given type stays unseen
    // through 1000 picks with a chance of about (18/19)^1000, below 1e-23, so a failure here is
    // not bad luck.
    EXPECT_EQ(seen.size(), 20u);

    // With no favourite left to choose from, the pick falls back to dissolve.
    for (long type = 0; type < 20; ++type) PVEngineTransitionFactory::setFavorite(false, type);
    EXPECT_EQ(PVEngineTransitionFactory::randomTransitionTypeLimitedToFavorites(true), PVTransitionTypeDissolve);
    // One favourite: answered every time, though it equals the last pick.
    PVEngineTransitionFactory::setFavorite(true, 7);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(PVEngineTransitionFactory::randomTransitionTypeLimitedToFavorites(true), 7);
    // The last pick was 7, so of the favourites 7 and 9 only 9 may follow, and then only 7. That
    // makes two random picks predictable.
    PVEngineTransitionFactory::setFavorite(true, 9);
    EXPECT_EQ(PVEngineTransitionFactory::randomTransitionTypeLimitedToFavorites(true), 9);
    EXPECT_EQ(PVEngineTransitionFactory::randomTransitionTypeLimitedToFavorites(true), 7);
}

// The curves against the area under their speed profile, summed by the midpoint rule.
TEST(PVEngineVisualTransitionCurves, AreasUnderTheTrapezoids) {
    struct Curve {
        const char* name;
        double (*eased)(double);
        // The parts of the run, from 0 to 1, spent gaining and losing speed. The full area is 1 -
        // (rampUp + rampDown) / 2: 0.5 for ease in-out, 0.67 for twirl.
        double rampUp, rampDown;
    };
    const Curve curves[] = {
        {"ease in-out", &PVEngineVisualTransition::easeInOut, 0.5, 0.5},
        {"twirl", &PVEngineVisualTransition::twirlEase, 0.33, 0.33},
        {"slide back", &PVEngineVisualTransition::slideBackEase, 0, 0.5},
        {"ease in", &PVEngineVisualTransition::easeIn, 1, 0},
        {"ease out", &PVEngineVisualTransition::easeOut, 0, 1},
    };
    // Ramps of length zero cause no division by zero: the midpoints passed in lie strictly between
    // 0 and 1, so t < 0 and t > 1 are both false and the speed is 1.
    auto speed = [](double t, double r, double s) {
        if (t < r) return t / r;
        if (t > 1 - s) return (1 - t) / s;
        return 1.0;
    };
    // 0.33 and 0.67 are the corners of the twirl profile. The loop adds -0.10 to 1.20 in steps of
    // 0.05; before 0 no area is summed and past 1 all of it is, so the curves must hold at 0 and 1
    // there.
    std::vector<double> times{0.33, 0.67};
    for (int i = -10; i <= 120; i += 5) times.push_back(i / 100.0);
    for (const Curve& curve : curves)
        for (double t : times) {
            // A time can split a cell by at most half its width, 2.5e-5. Divided by the smallest
            // full area, 0.5, that is an error of 5e-5, within the tolerance of 1e-4.
            const int steps = 20000;
            double area = 0, whole = 0;
            for (int k = 0; k < steps; ++k) {
                double u = (k + 0.5) / steps;
                double v = speed(u, curve.rampUp, curve.rampDown) / steps;
                whole += v;
                if (u < t) area += v;
            }
            EXPECT_NEAR(curve.eased(t), area / whole, 1e-4) << curve.name << " at " << t;
        }
    // The closed forms the transitions were drawn with.
    EXPECT_DOUBLE_EQ(PVEngineVisualTransition::easeInOut(0.25), 0.125);
    // The ramp up to 0.33 contributes 0.33 / 2 = 0.165, the stretch at full speed from 0.33 to 0.5
    // adds 0.17, and 0.67 is the full area, which gives one half.
    EXPECT_DOUBLE_EQ(PVEngineVisualTransition::twirlEase(0.5), (0.165 + 0.17) / 0.67);
    // NaN compares false with both bounds, so plain range tests would let it through; it has to
    // come out as 0.
    EXPECT_EQ(PVEngineVisualTransition::clamp(std::nan("")), 0.0);
    EXPECT_EQ(PVEngineVisualTransition::easeInOut(std::nan("")), 0.0);
}

}  // namespace

namespace {

// A transition through the frame buffers on a view that has none draws as a cut: the incoming
// items only, straight onto the stage, and nothing of its own.
TEST(PVEngineFBOTransition, WithoutFrameBuffersDrawsAsACut) {
    // The types whose class the table names, without the cut itself.
    for (long type : {1L, 2L, 4L, 5L, 10L, 11L, 12L}) {
        auto transition = PVEngineTransitionFactory::visualTransitionForTransitionItem(itemOfType(type), nullptr);
        // The fractions lie on both sides of 0.5, where types 1, 10 and 12 have their start and
        // finish, so the outgoing items must stay hidden in the first half too. One transition
        // object serves all four frames.
        for (double f : {0.0, 0.3, 0.7, 1.0}) {
            transition->setFraction(f);
            EXPECT_FALSE(transition->shouldDrawVisualItemsForProxyIndex(PVProxyIndexOutgoing, false)) << type;
            EXPECT_TRUE(transition->shouldDrawVisualItemsForProxyIndex(PVProxyIndexIncoming, false)) << type;
            // The slide calls are nested inside the frame calls, and only the incoming side is run
            // because the outgoing one has just been refused.
            transition->beginFrame(false);
            transition->beginSlideAtProxyIndex(PVProxyIndexIncoming, false);
            transition->endSlideAtProxyIndex(PVProxyIndexIncoming, false);
            transition->endFrame(false);  // no GL call: there is no context here
            // Opaque white at every fraction, so even the fade leaves no tint.
            EXPECT_EQ(transition->textureColor(), (PVEngineVisualTransition::RGBA{1, 1, 1, 1}));
        }
    }
}

}  // namespace
