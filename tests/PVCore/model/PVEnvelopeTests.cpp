/*
 * These tests pin down how an envelope, an ordered list of points kept as text together with the
 * parsed numbers, behaves when built, edited, measured, split, compared, stored and read from a
 * second thread. Most tests build an envelope from number pairs turned into strings, act on it,
 * then compare either the strings or the parsed values. The first four points double as a
 * trapezoid (start, easeIn, easeOut, finish, and a plateau level), so many cases change one view
 * and check the other. Tables of cases carry the inputs and expected results, and edits that need
 * undo go through a fixture that owns a document and opens the undo groups by hand.
 */
#include <PVCore/document/PVDocument.h>
#include <PVCore/model/PVAnimationEnvelope.h>
#include <PVCore/model/PVEnvelope.h>
#include <PVCore/model/PVOpacityEnvelope.h>
#include <PVCore/model/PVVolumeEnvelope.h>

#include <Platform/foundation/CoalescedCalls.h>
#include <Platform/foundation/Exception.h>
#include <Platform/foundation/Geometry.h>
#include <Platform/foundation/KeyedArchiver.h>
#include <Platform/foundation/KeyedUnarchiver.h>
#include <Platform/foundation/UndoManager.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <limits>
#include <memory>
#include <string>
#include <thread>
#include <vector>

using platform::Point;
using platform::Value;

namespace {

// Envelopes are built from text, so the numbers take a round trip through the platform's point
// format before a test compares them.
std::vector<std::string> stringsOf(const std::vector<Point>& points) {
    std::vector<std::string> strings;
    for (const Point& p : points) strings.push_back(platform::stringFromPoint(p));
    return strings;
}

// The template argument picks the class of the result. This helper gives the base class; tests
// that need a subclass call the factory themselves.
std::shared_ptr<PVEnvelope> envelopeOf(const std::vector<Point>& points) {
    return PVEnvelope::envelopeWithPoints<PVEnvelope>(stringsOf(points));
}

// Returns a copy of the parsed numbers, so the result stays valid and unchanged when the envelope
// is edited later.
std::vector<Point> valuesOf(const PVEnvelope& envelope) {
    return envelope.points()->values;
}

void expectPointsNear(const std::vector<Point>& actual, const std::vector<Point>& expected) {
    // The sizes must match before the loop indexes both lists. A failed ASSERT leaves just this
    // helper, so the calling test goes on with its next check.
    ASSERT_EQ(actual.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i) {
        SCOPED_TRACE("point " + std::to_string(i));
        // The split results are quotients such as 0.1 / 0.9, which can differ in the last bits
        // depending on how they are computed, hence a tolerance instead of exact equality.
        EXPECT_NEAR(actual[i].x, expected[i].x, 1e-12);
        EXPECT_NEAR(actual[i].y, expected[i].y, 1e-12);
    }
}

// The order is start, easeIn, easeOut, finish. Here both edges are vertical, since points 0 and 1
// share x = 0 and points 2 and 3 share x = 1; several setter cases depend on that.
const std::vector<Point> kDefaultPoints{{0, 0}, {0, 1}, {1, 1}, {1, 0}};
// The counterpart with sloping edges: each x differs from its neighbour's, so the outer points can
// stay at level 0 when the plateau moves.
const std::vector<Point> kTrapezoid{{0.2, 0}, {0.4, 1}, {0.6, 1}, {0.8, 0}};
constexpr double kInfinity = std::numeric_limits<double>::infinity();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// A document that records undo, with an envelope attached to it.
struct UndoableEnvelope {
    // The members are initialised before this body runs, so the document exists here. Undo is
    // switched on and grouping by event switched off before the envelope is attached, so a test
    // controls exactly which edits form a step.
    UndoableEnvelope() {
        document->setAllowsDataModelUndo(true);
        document->undoManager()->setGroupsByEvent(false);
        envelope = PVModelElement::make<PVEnvelope>(document, document);
    }
    // Runs `edit` in one undo group.
    template <class Edit>
    void group(Edit edit) {
        // Because nothing groups automatically, the edit has to sit between begin and end; one
        // undo() then takes back everything done inside.
        document->undoManager()->beginUndoGrouping();
        edit();
        document->undoManager()->endUndoGrouping();
    }
    std::shared_ptr<PVDocument> document = PVDocument::make();
    std::shared_ptr<PVEnvelope> envelope;
};

// ---- Defaults and the trapezoid view ----

TEST(PVEnvelope, NewEnvelopesHoldTheFullLevelTrapezoid) {
    // Both ways of making an envelope without points must give the same full-level shape, so one
    // set of checks runs over the two.
    for (const auto& envelope : {PVEnvelope::envelope<PVEnvelope>(), PVModelElement::make<PVEnvelope>()}) {
        EXPECT_EQ(envelope->points()->strings, (std::vector<std::string>{"{0, 0}", "{0, 1}", "{1, 1}", "{1, 0}"}));
        EXPECT_EQ(envelope->start(), 0);
        EXPECT_EQ(envelope->easeIn(), 0);
        EXPECT_EQ(envelope->easeOut(), 1);
        EXPECT_EQ(envelope->finish(), 1);
        EXPECT_EQ(envelope->plateau(), 1);
        EXPECT_TRUE(envelope->isTrapezEnvelope());
        EXPECT_EQ(envelope->description(), "(0.000,0.000),(0.000,1.000),(1.000,1.000),(1.000,0.000)");
    }
    EXPECT_EQ(PVEnvelope::defaultStart(), 0);
    EXPECT_EQ(PVEnvelope::defaultEaseIn(), 0);
    EXPECT_EQ(PVEnvelope::defaultEaseOut(), 1);
    EXPECT_EQ(PVEnvelope::defaultFinish(), 1);
    // The default level is fixed: after setting 0.5 the getter still answers 1. The other tests
    // that count on a level of 1 are therefore not affected by this call.
    PVEnvelope::setDefaultPlateau(0.5);
    EXPECT_EQ(PVEnvelope::defaultPlateau(), 1);
}

TEST(PVEnvelope, TrapezoidViewWithTooFewPointsGivesTheDefaults) {
    struct Case {
        std::vector<Point> points;
        double start, easeIn, easeOut, finish, plateau;
    };
    // Each value comes from one position: start from point 0, easeIn from 1, easeOut from 2,
    // finish from 3, and a missing point gives that value's default. The plateau is the mean level
    // of points 1 and 2, but needs four points: three points with levels 0.7 and 0.9 still read 1,
    // while the last case gives (0.6 + 0.8) / 2 = 0.7 and ignores its fifth point.
    const Case cases[] = {
        {{}, 0, 0, 1, 1, 1},
        {{{0.1, 0.5}}, 0.1, 0, 1, 1, 1},
        {{{0.1, 0.5}, {0.3, 0.7}}, 0.1, 0.3, 1, 1, 1},
        {{{0.1, 0.5}, {0.3, 0.7}, {0.6, 0.9}}, 0.1, 0.3, 0.6, 1, 1},
        {{{0.1, 0}, {0.3, 0.6}, {0.6, 0.8}, {0.9, 0}, {1, 5}}, 0.1, 0.3, 0.6, 0.9, 0.7},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.points.size());
        auto envelope = envelopeOf(c.points);
        EXPECT_EQ(envelope->start(), c.start);
        EXPECT_EQ(envelope->easeIn(), c.easeIn);
        EXPECT_EQ(envelope->easeOut(), c.easeOut);
        EXPECT_EQ(envelope->finish(), c.finish);
        EXPECT_DOUBLE_EQ(envelope->plateau(), c.plateau);
    }
}

TEST(PVEnvelope, TrapezoidSettersRewriteTheirPoints) {
    struct Case {
        const char* name;
        std::vector<Point> points;
        // Lambdas without captures convert to a plain function pointer, so each case can hold its
        // own setter call.
        void (*set)(PVEnvelope&);
        std::vector<Point> expected;
    };
    // Setters write the x they are given without clamping: start 0.2 lands after an easeIn of 0.
    // The level depends on the edge. Where an outer point ends up on the same x as its inner
    // neighbour at 0 or 1, it takes the plateau instead of 0, so setStart(0) on the default turns
    // {0, 0} into {0, 1}. A setter whose point does not exist leaves the list alone.
    const Case cases[] = {
        {"plateau on the default: the vertical edges follow", kDefaultPoints,
         [](PVEnvelope& e) { e.setPlateau(0.5); }, {{0, 0.5}, {0, 0.5}, {1, 0.5}, {1, 0.5}}},
        {"plateau on a trapezoid: the outer points stay at 0", kTrapezoid, [](PVEnvelope& e) { e.setPlateau(0.7); },
         {{0.2, 0}, {0.4, 0.7}, {0.6, 0.7}, {0.8, 0}}},
        {"start 0.2 on the default lies after point 1", kDefaultPoints, [](PVEnvelope& e) { e.setStart(0.2); },
         {{0.2, 0}, {0, 1}, {1, 1}, {1, 0}}},
        {"start 0 with easeIn 0 takes the plateau", kDefaultPoints, [](PVEnvelope& e) { e.setStart(0); },
         {{0, 1}, {0, 1}, {1, 1}, {1, 0}}},
        {"start 0 with easeIn above 0 stays at 0", kTrapezoid, [](PVEnvelope& e) { e.setStart(0); },
         {{0, 0}, {0.4, 1}, {0.6, 1}, {0.8, 0}}},
        {"easeIn at the plateau", {{0, 0}, {0, 0.5}, {1, 0.5}, {1, 0}}, [](PVEnvelope& e) { e.setEaseIn(0.3); },
         {{0, 0}, {0.3, 0.5}, {1, 0.5}, {1, 0}}},
        {"easeOut at the plateau", kTrapezoid, [](PVEnvelope& e) { e.setEaseOut(0.7); },
         {{0.2, 0}, {0.4, 1}, {0.7, 1}, {0.8, 0}}},
        {"finish 1 with easeOut 1 takes the plateau", kDefaultPoints, [](PVEnvelope& e) { e.setFinish(1); },
         {{0, 0}, {0, 1}, {1, 1}, {1, 1}}},
        {"finish 0.9 stays at 0", kDefaultPoints, [](PVEnvelope& e) { e.setFinish(0.9); },
         {{0, 0}, {0, 1}, {1, 1}, {0.9, 0}}},
        {"finish on two points changes nothing", {{0, 0}, {0.5, 1}}, [](PVEnvelope& e) { e.setFinish(0.9); },
         {{0, 0}, {0.5, 1}}},
        {"easeIn on one point changes nothing", {{0.5, 1}}, [](PVEnvelope& e) { e.setEaseIn(0.9); }, {{0.5, 1}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto envelope = envelopeOf(c.points);
        c.set(*envelope);
        EXPECT_EQ(valuesOf(*envelope), c.expected);
    }
    // The plateau is written to points 1 and 2 alike, so their mean is exactly 0.5 and can be
    // compared without a tolerance.
    auto envelope = envelopeOf(kDefaultPoints);
    envelope->setPlateau(0.5);
    EXPECT_EQ(envelope->plateau(), 0.5);
}

TEST(PVEnvelope, ValidatorsClampToTheNeighbours) {
    struct Case {
        const char* key;
        std::vector<Point> points;
        Value proposed;
        double expected;
    };
    // The ranges are start in [0, easeIn], easeIn in [start, easeOut], easeOut in [easeIn, finish]
    // and finish in [easeOut, 1]. In the unordered cases the bounds for easeIn are 0.8 and 0.5: a
    // proposed 0.1 is below 0.8 and becomes 0.8 with no second clamp, while 0.9 passes the lower
    // test and is cut to 0.5.
    const Case cases[] = {
        {"start", kTrapezoid, -0.1, 0},
        {"start", kTrapezoid, 0.5, 0.4},
        {"start", kTrapezoid, 0.3, 0.3},
        {"easeIn", kTrapezoid, 0.1, 0.2},
        {"easeIn", kTrapezoid, 0.7, 0.6},
        {"easeOut", kTrapezoid, 0.3, 0.4},
        {"easeOut", kTrapezoid, 0.9, 0.8},
        {"finish", kTrapezoid, 1.3, 1},
        {"finish", kTrapezoid, 0.5, 0.6},
        {"finish", kTrapezoid, Value("0.9"), 0.9},  // read as a double
        {"start", kTrapezoid, kNaN, 0},             // a NaN falls to the lower bound
        {"easeIn", kTrapezoid, Value(), 0.2},       // null reads 0
        // Unordered neighbours: the lower bound is tested first.
        {"easeIn", {{0.8, 0}, {0.6, 1}, {0.5, 1}, {1, 0}}, 0.1, 0.8},
        {"easeIn", {{0.8, 0}, {0.6, 1}, {0.5, 1}, {1, 0}}, 0.9, 0.5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.key) + " " + c.proposed.description());
        auto envelope = envelopeOf(c.points);
        // Validation rewrites its argument in place and reports success even when it had to clamp,
        // so it works on a copy and the table entry stays untouched.
        Value value = c.proposed;
        EXPECT_TRUE(envelope->validateValue(value, c.key));
        // A string or null proposal must come back as a real number, not just as an equivalent
        // value; asReal() is read only once that holds.
        ASSERT_TRUE(value.isReal());
        EXPECT_DOUBLE_EQ(value.asReal(), c.expected);
    }
    auto envelope = envelopeOf(kTrapezoid);
    // A null pointer means there is no value to adjust, and the validators accept it.
    EXPECT_TRUE(envelope->validateStart(nullptr));
    EXPECT_TRUE(envelope->validateFinish(nullptr));
    Value plateau(7.0);
    EXPECT_TRUE(envelope->validateValue(plateau, "plateau"));  // no validator: left alone
    EXPECT_EQ(plateau, Value(7.0));
}

// ---- Extents and area ----

TEST(PVEnvelope, Extents) {
    // The extents cover the levels as well as the times, and levels may lie below 0, as the -0.6
    // here shows.
    auto bounce = PVAnimationEnvelope::bounceEnvelope();
    EXPECT_EQ(bounce->minX(), 0);
    EXPECT_EQ(bounce->maxX(), 1);
    EXPECT_EQ(bounce->minY(), -0.6);
    EXPECT_EQ(bounce->maxY(), 1);
    auto empty = envelopeOf({});
    // With no points the minimum is +infinity and the maximum -infinity, the neutral values for
    // min and max. Callers can recognise an empty envelope by minX() being greater than maxX().
    EXPECT_EQ(empty->minX(), kInfinity);
    EXPECT_EQ(empty->minY(), kInfinity);
    EXPECT_EQ(empty->maxX(), -kInfinity);
    EXPECT_EQ(empty->maxY(), -kInfinity);
}

TEST(PVEnvelope, IntegralUpTo) {
    struct Case {
        const char* name;
        std::vector<Point> points;
        double x;
        double area;
    };
    // The area is summed over straight segments from x = 0 up to the given x. For the triangle at
    // 0.75 that is 0.25 for the rising half plus 0.25 * (1 + 0.5) / 2 = 0.1875, together 0.4375. A
    // first point after the origin is reached by a line from (0, 0), so {0.5, 1} gives 0.5 * 1 / 2
    // = 0.25, and nothing is added past the last point.
    const Case cases[] = {
        {"default, inside", kDefaultPoints, 0.25, 0.25},
        {"default, at the end", kDefaultPoints, 1, 1},
        {"default, beyond the end", kDefaultPoints, 2, 1},
        {"default, before the start", kDefaultPoints, -0.5, 0},
        {"triangle, rising", {{0, 0}, {0.5, 1}, {1, 0}}, 0.25, 0.0625},
        {"triangle, at the top", {{0, 0}, {0.5, 1}, {1, 0}}, 0.5, 0.25},
        {"triangle, falling", {{0, 0}, {0.5, 1}, {1, 0}}, 0.75, 0.4375},
        {"triangle, whole", {{0, 0}, {0.5, 1}, {1, 0}}, 1, 0.5},
        {"trapezoid, whole", kTrapezoid, 1, 0.4},
        {"first point after the origin", {{0.5, 1}}, 1, 0.25},
        {"below zero counts negative", {{1, -1}}, 1, -0.5},
        {"no points", {}, 1, 0},
        {"NaN adds nothing", kDefaultPoints, kNaN, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_DOUBLE_EQ(envelopeOf(c.points)->integralUpTo(c.x), c.area);
    }
}

// ---- Splitting ----

TEST(PVEnvelope, SplitBeforeAndAfterAFraction) {
    struct Case {
        double fraction;
        std::vector<Point> before;
        std::vector<Point> after;
    };
    // Each part is stretched back to the range 0 to 1 and keeps four points: x becomes x / f
    // before the cut and (x - f) / (1 - f) after it. At f = 0.3 the rising edge from 0.2 to 0.4 is
    // halfway up, so the cut has level 0.5; the first part starts at 0.2 / 0.3 and its other
    // points collapse onto {1, 0.5}. A cut on the plateau, as at 0.5, ends the first part with a
    // drop to 0 and opens the second at 1.
    const Case cases[] = {
        {0.1, {{0, 0}, {1, 0}, {1, 0}, {1, 0}}, {{0.1 / 0.9, 0}, {0.3 / 0.9, 1}, {0.5 / 0.9, 1}, {0.7 / 0.9, 0}}},
        {0.3, {{0.2 / 0.3, 0}, {1, 0.5}, {1, 0.5}, {1, 0.5}},
         {{0, 0.5}, {0.1 / 0.7, 1}, {0.3 / 0.7, 1}, {0.5 / 0.7, 0}}},
        {0.5, {{0.4, 0}, {0.8, 1}, {1, 1}, {1, 0}}, {{0, 1}, {0, 1}, {0.2, 1}, {0.6, 0}}},
        {0.7, {{0.2 / 0.7, 0}, {0.4 / 0.7, 1}, {0.6 / 0.7, 1}, {1, 0.5}},
         {{0, 0.5}, {0, 0.5}, {0, 0.5}, {0.1 / 0.3, 0}}},
        {0.9, {{0.2 / 0.9, 0}, {0.4 / 0.9, 1}, {0.6 / 0.9, 1}, {0.8 / 0.9, 0}}, {{0, 0}, {0, 0}, {1, 0}, {1, 0}}},
    };
    auto envelope = PVEnvelope::envelopeWithStart<PVAnimationEnvelope>(0.2, 0.4, 0.6, 0.8);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fraction);
        auto before = envelope->envelopeBeforeFraction(c.fraction);
        auto after = envelope->envelopeAfterFraction(c.fraction);
        expectPointsNear(valuesOf(*before), c.before);
        expectPointsNear(valuesOf(*after), c.after);
        // The parts take the class of the envelope that was split, although the split is called
        // through a shared interface.
        EXPECT_EQ(before->className(), "PVAnimationEnvelope");
        EXPECT_EQ(after->className(), "PVAnimationEnvelope");
    }
    // The split reads the trapezoid at level 1, whatever the plateau.
    envelope->setPlateau(0.5);
    // The inner points still come out at level 1 here: 0.4 / 0.5 = 0.8 and the cut itself at 1.
    expectPointsNear(valuesOf(*envelope->envelopeBeforeFraction(0.5)), {{0.4, 0}, {0.8, 1}, {1, 1}, {1, 0}});
}

TEST(PVEnvelope, SplitOutsideTheOpenRangeGivesTheSamePoints) {
    // Three points with uneven levels do not form a trapezoid, so a result rebuilt from the four
    // trapezoid values would show up as a different list.
    auto envelope = PVEnvelope::envelopeWithPoints<PVOpacityEnvelope>({"{0.2, 0}", "{0.4, 0.5}", "{0.9, 0.25}"});
    // The ends 0 and 1 count as outside, and NaN is handled the same way. Both parts are then full
    // duplicates.
    for (double fraction : {0.0, 1.0, -0.5, 1.5, kNaN}) {
        SCOPED_TRACE(fraction);
        for (const auto& part :
             {envelope->envelopeBeforeFraction(fraction), envelope->envelopeAfterFraction(fraction)}) {
            EXPECT_EQ(part->points()->strings, envelope->points()->strings);
            EXPECT_EQ(part->className(), "PVOpacityEnvelope");
            // Even an unchanged part is a new element with its own uuid, so a caller can edit or
            // attach it without touching the source.
            EXPECT_NE(part, envelope);
            EXPECT_NE(part->uuid(), envelope->uuid());
        }
    }
}

// ---- Comparison ----

TEST(PVEnvelope, EqualityComparesPointsNotStrings) {
    // The two lists hold the same numbers written differently, so a comparison of the text would
    // call them unequal.
    auto plain = PVEnvelope::envelopeWithPoints<PVEnvelope>({"{1, 0}", "{0.5, 2}"});
    auto written = PVEnvelope::envelopeWithPoints<PVEnvelope>({"{1.0, 0.0}", "{0.50, 2.000}"});
    EXPECT_TRUE(plain->isEqualToEnvelope(written.get()));
    EXPECT_FALSE(plain->isEqualToEnvelope(envelopeOf({{1, 0}}).get()));
    // The numbers are compared exactly, with no tolerance: a difference of 0.0000001 is enough.
    EXPECT_FALSE(plain->isEqualToEnvelope(envelopeOf({{1, 0}, {0.5, 2.0000001}}).get()));
    EXPECT_FALSE(plain->isEqualToEnvelope(nullptr));
    EXPECT_TRUE(envelopeOf({})->isEqualToEnvelope(envelopeOf({}).get()));
    // A missing envelope counts as one without points, so it equals an empty envelope but not the
    // two-point one above.
    EXPECT_TRUE(envelopeOf({})->isEqualToEnvelope(nullptr));
}

TEST(PVEnvelope, TrapezTestLooksAtTheLevelsOnly) {
    // The times are out of order here (start 0.3 lies after easeIn 0.1), yet the levels read 0, 1,
    // 1, 0, which is what the test asks for. It also needs exactly four points, as the three-point
    // and five-point lists below show.
    EXPECT_TRUE(PVEnvelope::envelopeWithStart<PVEnvelope>(0.3, 0.1, 0.9, 0.2)->isTrapezEnvelope());
    auto half = envelopeOf(kDefaultPoints);
    half->setPlateau(0.5);
    EXPECT_FALSE(half->isTrapezEnvelope());
    EXPECT_FALSE(envelopeOf({{0, 0}, {0, 1}, {1, 1}})->isTrapezEnvelope());
    EXPECT_FALSE(envelopeOf({{0, 0}, {0, 1}, {1, 1}, {1, 0}, {2, 0}})->isTrapezEnvelope());
    EXPECT_EQ(envelopeOf({})->description(), "");
    // Each coordinate is printed with three decimals, so 0.12345 shows as 0.123; the text is for
    // display and cannot restore the points.
    EXPECT_EQ(envelopeOf({{0.12345, -2}})->description(), "(0.123,-2.000)");
}

TEST(PVEnvelope, PresetWithValues) {
    // The keys are the same names that key-value coding uses for the trapezoid times. The plateau
    // is not part of a preset.
    Value preset = PVEnvelopePresetWithValues(0.1, 0.2, 0.7, 0.9);
    Value expected = Value::dictionary();
    expected.set("start", 0.1);
    expected.set("easeIn", 0.2);
    expected.set("easeOut", 0.7);
    expected.set("finish", 0.9);
    EXPECT_EQ(preset, expected);
}

// ---- The point list ----

TEST(PVEnvelope, PointListEditsAndIndexes) {
    auto envelope = envelopeOf(kDefaultPoints);
    // The first insertion makes the count 5, which is why index 5 is valid for the second one.
    envelope->insertObject("{0.5, 2}", 2);
    envelope->insertObject("{2, 0}", 5);  // at the count: appended
    EXPECT_EQ(envelope->points()->strings,
              (std::vector<std::string>{"{0, 0}", "{0, 1}", "{0.5, 2}", "{1, 1}", "{1, 0}", "{2, 0}"}));
    envelope->removeObjectFromPointsAtIndex(0);
    envelope->replaceObjectInPointsAtIndex(0, "{0, 3}");
    EXPECT_EQ(envelope->countOfPoints(), 5u);
    EXPECT_EQ(envelope->objectInPointsAtIndex(0), "{0, 3}");
    EXPECT_EQ(envelope->objectInPointsAtIndex(4), "{2, 0}");
    // Reading past the end gives an empty optional rather than an exception, unlike the edits in
    // the next test.
    EXPECT_EQ(envelope->objectInPointsAtIndex(5), std::nullopt);
    EXPECT_EQ(envelope->objectInPointsAtIndex(platform::NotFound), std::nullopt);
}

TEST(PVEnvelope, EditsOutOfRangeThrowAndChangeNothing) {
    auto envelope = envelopeOf(kDefaultPoints);
    const auto before = envelope->points();
    // Takes any callable, and fails the test if nothing is thrown. An exception of another type is
    // not caught here and reaches the test framework.
    const auto expectRange = [](auto edit) {
        try {
            edit();
            ADD_FAILURE() << "no exception";
        } catch (const platform::Exception& e) {
            EXPECT_EQ(e.name(), "RangeException");
        }
    };
    // Insertion accepts an index up to the count, so 5 is the first bad one for four points; for
    // removal and replacement it is already 4.
    expectRange([&] { envelope->insertObject("{0, 0}", 5); });
    expectRange([&] { envelope->removeObjectFromPointsAtIndex(4); });
    expectRange([&] { envelope->replaceObjectInPointsAtIndex(4, "{0, 0}"); });
    expectRange([&] { envelopeOf({})->removeObjectFromPointsAtIndex(0); });
    EXPECT_EQ(envelope->points(), before);
}

TEST(PVEnvelope, MalformedPointStringsReadLeniently) {
    // A coordinate that cannot be read becomes 0, and stray characters are skipped: "-x7" reads as
    // 7 and "(2; 3)" as {2, 3}. An overflowing number such as 1e999 also reads as 0, not infinity,
    // which keeps later arithmetic finite.
    auto envelope = PVEnvelope::envelopeWithPoints<PVEnvelope>({"garbage", "{0.5}", "", "{1e999, -x7}", "(2; 3)"});
    EXPECT_EQ(valuesOf(*envelope), (std::vector<Point>{{0, 0}, {0.5, 0}, {0, 0}, {0, 7}, {2, 3}}));
    EXPECT_EQ(envelope->countOfPoints(), 5u);
    EXPECT_EQ(envelope->objectInPointsAtIndex(0), "garbage");  // the string is kept as it is
    EXPECT_TRUE(std::isfinite(envelope->integralUpTo(1)));
    // Points 1 and 2 were read as {0.5, 0} and {0, 0}, so their mean level is 0; the default of 1
    // applies to short lists, not to unreadable text.
    EXPECT_EQ(envelope->plateau(), 0);
}

// Every point-list edit and trapezoid setter, with the point strings before and after.
struct Edit {
    const char* name;
    // Each edit expects to start from the trapezoid strings below; the indexes and the `after`
    // lists hold for that list alone.
    void (*apply)(PVEnvelope&);
    std::vector<std::string> after;
};

// Written the way the setters write points, so a list that was partly rewritten by a setter can be
// compared as text.
const std::vector<std::string> kTrapezoidStrings{"{0.2, 0}", "{0.4, 1}", "{0.6, 1}", "{0.8, 0}"};

// Built on the first call and shared by the undo and the lock tests, so an edit added here is
// checked for both.
const std::vector<Edit>& edits() {
    static const std::vector<Edit> all{
        {"insert", [](PVEnvelope& e) { e.insertObject("{0.5, 2}", 2); },
         {"{0.2, 0}", "{0.4, 1}", "{0.5, 2}", "{0.6, 1}", "{0.8, 0}"}},
        {"remove", [](PVEnvelope& e) { e.removeObjectFromPointsAtIndex(1); }, {"{0.2, 0}", "{0.6, 1}", "{0.8, 0}"}},
        {"replace", [](PVEnvelope& e) { e.replaceObjectInPointsAtIndex(3, "{0.9, 0}"); },
         {"{0.2, 0}", "{0.4, 1}", "{0.6, 1}", "{0.9, 0}"}},
        {"start", [](PVEnvelope& e) { e.setStart(0.1); }, {"{0.1, 0}", "{0.4, 1}", "{0.6, 1}", "{0.8, 0}"}},
        {"easeIn", [](PVEnvelope& e) { e.setEaseIn(0.3); }, {"{0.2, 0}", "{0.3, 1}", "{0.6, 1}", "{0.8, 0}"}},
        {"easeOut", [](PVEnvelope& e) { e.setEaseOut(0.7); }, {"{0.2, 0}", "{0.4, 1}", "{0.7, 1}", "{0.8, 0}"}},
        {"finish", [](PVEnvelope& e) { e.setFinish(0.9); }, {"{0.2, 0}", "{0.4, 1}", "{0.6, 1}", "{0.9, 0}"}},
        {"plateau", [](PVEnvelope& e) { e.setPlateau(0.5); }, {"{0.2, 0}", "{0.4, 0.5}", "{0.6, 0.5}", "{0.8, 0}"}},
    };
    return all;
}

TEST(PVEnvelope, EditsAreUndoneAndRedone) {
    for (const Edit& edit : edits()) {
        SCOPED_TRACE(edit.name);
        // A fresh document for each edit keeps earlier steps off the undo stack.
        UndoableEnvelope fixture;
        auto& envelope = *fixture.envelope;
        envelope.setPoints(kTrapezoidStrings);
        fixture.group([&] { edit.apply(envelope); });
        EXPECT_EQ(envelope.points()->strings, edit.after);
        ASSERT_TRUE(fixture.document->undoManager()->canUndo());
        fixture.document->undoManager()->undo();
        // After undo the numbers are compared, not the text; redo below has to restore the exact
        // strings.
        EXPECT_TRUE(envelope.isEqualToEnvelope(envelopeOf(kTrapezoid).get()));
        fixture.document->undoManager()->redo();
        EXPECT_EQ(envelope.points()->strings, edit.after);
    }
}

TEST(PVEnvelope, LockedTreeRefusesEveryEdit) {
    // A lock on the parent must protect the envelope just as its own lock does, so every edit runs
    // once with each.
    for (bool lockParent : {false, true}) {
        for (const Edit& edit : edits()) {
            SCOPED_TRACE(std::string(edit.name) + (lockParent ? " (parent locked)" : " (own lock)"));
            UndoableEnvelope fixture;
            auto parent = PVModelElement::make<PVEnvelope>(fixture.document, fixture.document);
            auto& envelope = *fixture.envelope;
            envelope.setParentElement(parent);
            // The points are filled in before the lock is set, so the final comparison starts from
            // a known list.
            envelope.setPoints(kTrapezoidStrings);
            (lockParent ? *parent : envelope).setAtomic_locked(true);
            fixture.group([&] { edit.apply(envelope); });
            EXPECT_EQ(envelope.points()->strings, kTrapezoidStrings);
            // A refused edit must not leave a step behind either; otherwise the user could undo
            // something that did not happen. It also shows that filling in the points above
            // records nothing.
            EXPECT_FALSE(fixture.document->undoManager()->canUndo());
        }
    }
    auto locked = envelopeOf(kDefaultPoints);
    locked->setLocked(true);
    EXPECT_NO_THROW(locked->removeObjectFromPointsAtIndex(9));  // refused before the index is looked at
}

TEST(PVEnvelope, TrapezoidSettersRecordAndWriteAnEqualValue) {
    UndoableEnvelope fixture;
    auto& envelope = *fixture.envelope;
    envelope.setPoints({"{0.0, 0.0}", "{0.0, 1.0}", "{1.0, 1.0}", "{1.0, 0.0}"});
    // easeIn is already 0, yet the setter does not compare: it records a step and writes the point
    // again. A point-list replacement behaves differently, as the next test shows.
    fixture.group([&] { envelope.setEaseIn(0); });
    EXPECT_TRUE(fixture.document->undoManager()->canUndo());
    EXPECT_EQ(envelope.objectInPointsAtIndex(1), "{0, 1}");  // rewritten in this system's text form
    // Too few points: the step is recorded, nothing is written.
    envelope.setPoints({"{0.5, 1}"});
    // The step from the first half is still on the stack and would make canUndo() true by itself,
    // so it is cleared first.
    fixture.document->undoManager()->removeAllActions();
    fixture.group([&] { envelope.setFinish(0.3); });
    EXPECT_TRUE(fixture.document->undoManager()->canUndo());
    EXPECT_EQ(envelope.points()->strings, std::vector<std::string>{"{0.5, 1}"});
}

TEST(PVEnvelope, OnlyAChangingReplacementRecordsAndAsksForAnUpdate) {
    UndoableEnvelope fixture;
    fixture.document->setAllowsUpdatingDataModel(true);
    auto& envelope = *fixture.envelope;
    // The new string equals the one already at index 1, so the call returns without a step or an
    // update request.
    fixture.group([&] { envelope.replaceObjectInPointsAtIndex(1, "{0, 1}"); });
    EXPECT_FALSE(fixture.document->undoManager()->canUndo());
    EXPECT_FALSE(platform::hasPendingDelayedSelector(envelope, "setNeedsUpdate"));
    // An insertion changes the list but does not ask for an update; only the replacement below
    // does. The new point goes in at index 2, so index 1 still holds {0, 1}.
    fixture.group([&] { envelope.insertObject("{0.5, 1}", 2); });
    EXPECT_FALSE(platform::hasPendingDelayedSelector(envelope, "setNeedsUpdate"));
    fixture.group([&] { envelope.replaceObjectInPointsAtIndex(1, "{0.1, 1}"); });
    EXPECT_TRUE(fixture.document->undoManager()->canUndo());
    EXPECT_TRUE(platform::hasPendingDelayedSelector(envelope, "setNeedsUpdate"));
    // The request is still waiting at this point; cancelling it keeps it from outliving the test's
    // envelope.
    platform::cancelAllDelayedSelectors(envelope);
}

TEST(PVEnvelope, EditsAnnounceToManyChangesOfPoints) {
    auto envelope = PVModelElement::make<PVEnvelope>();
    std::vector<platform::KeyValueChange> changes;
    const auto record = [&](const std::string&, platform::Object&, const platform::KeyValueChange& change, void*) {
        changes.push_back(change);
    };
    // The callback stores into a local vector by reference, so the observer has to be removed
    // before the test ends.
    auto token = envelope->addObserver("points", {.newValue = true, .oldValue = true}, record);
    envelope->insertObject("{0.5, 2}", 2);
    envelope->removeObjectFromPointsAtIndex(0);
    envelope->replaceObjectInPointsAtIndex(1, "{0.5, 3}");
    envelope->replaceObjectInPointsAtIndex(1, "{0.5, 3}");  // equal: not announced
    envelope->setPoints(stringsOf(kDefaultPoints));
    envelope->setPlateau(0.5);
    // Six calls could have announced something, but the repeated replacement stays silent, which
    // leaves five changes in call order.
    ASSERT_EQ(changes.size(), 5u);
    using Kind = platform::KeyValueChangeKind;
    EXPECT_EQ(changes[0].kind, Kind::Insertion);
    EXPECT_EQ(changes[0].indexes, std::vector<size_t>{2});
    EXPECT_EQ(changes[0].newValue, Value::array({"{0.5, 2}"}));
    EXPECT_EQ(changes[1].kind, Kind::Removal);
    EXPECT_EQ(changes[1].oldValue, Value::array({"{0, 0}"}));
    EXPECT_EQ(changes[2].kind, Kind::Replacement);
    // Removing the first point moved {0.5, 2} from index 2 to index 1, so it is the old value of
    // the replacement.
    EXPECT_EQ(changes[2].oldValue, Value::array({"{0.5, 2}"}));
    EXPECT_EQ(changes[2].newValue, Value::array({"{0.5, 3}"}));
    EXPECT_EQ(changes[3].kind, Kind::Setting);
    EXPECT_EQ(changes[4].kind, Kind::Replacement);
    // One setter call gives one change that covers the four trapezoid points together, so an
    // observer does not see a half-moved plateau.
    EXPECT_EQ(changes[4].indexes, (std::vector<size_t>{0, 1, 2, 3}));
    envelope->removeObserver(token);
}

TEST(PVEnvelope, TrapezoidSettersAnnounceTheirKey) {
    auto envelope = PVModelElement::make<PVEnvelope>();
    int starts = 0;
    auto token = envelope->addObserver("start", {}, [&](auto&&...) { ++starts; });
    envelope->setStart(0.1);
    envelope->setValueForKey(Value(0.2), "start");
    // The direct setter and the key-value route each announce once; a count of 3 would mean that
    // the key-value route announces twice.
    EXPECT_EQ(starts, 2);
    EXPECT_EQ(envelope->valueForKey("start"), Value(0.2));
    envelope->removeObserver(token);
}

// ---- Key-value coding, forms and copies ----

TEST(PVEnvelope, KeyValueCoding) {
    auto envelope = PVModelElement::make<PVEnvelope>();
    envelope->setValueForKey(Value::array({"{0.1, 0}", "{0.3, 0.8}", "{0.7, 0.6}", "{0.9, 0}"}), "points");
    // Writing the list through its key also changes what the trapezoid keys read, because they
    // have no storage of their own: the plateau below is (0.8 + 0.6) / 2 = 0.7.
    EXPECT_EQ(envelope->valueForKey("points"), Value::array({"{0.1, 0}", "{0.3, 0.8}", "{0.7, 0.6}", "{0.9, 0}"}));
    EXPECT_EQ(envelope->valueForKey("easeIn"), Value(0.3));
    EXPECT_EQ(envelope->valueForKey("easeOut"), Value(0.7));
    EXPECT_EQ(envelope->valueForKey("finish"), Value(0.9));
    EXPECT_DOUBLE_EQ(envelope->valueForKey("plateau").asReal(), 0.7);
    envelope->setValueForKey(Value(0.5), "plateau");
    EXPECT_EQ(envelope->plateau(), 0.5);
    envelope->setValueForKey(Value(7), "points");  // not a list: ignored
    EXPECT_EQ(envelope->countOfPoints(), 4u);
}

template <class T>
std::shared_ptr<T> sampleOf() {
    // The last string is not in the form the setters write, so a store or copy that rebuilt the
    // text from the numbers would turn it into "{1, 0}" and fail. The levels above 1 and below 0
    // show that nothing is clamped on the way.
    return PVEnvelope::envelopeWithPoints<T>({"{0.25, 0}", "{0.5, 1.5}", "{0.75, -0.125}", "{1.0, 0.0}"});
}

template <class T>
void expectDictionaryRoundTrip() {
    SCOPED_TRACE(T::codingClasses().front());
    PVModelElement::resetKnownUUIDs();
    auto envelope = sampleOf<T>();
    Value plist = envelope->plist();
    EXPECT_EQ(plist.get("points"), Value::array({"{0.25, 0}", "{0.5, 1.5}", "{0.75, -0.125}", "{1.0, 0.0}"}));
    auto read = PVModelElement::makeWithPlist<T>(plist, nullptr, nullptr);
    ASSERT_TRUE(read);
    EXPECT_EQ(read->points()->strings, envelope->points()->strings);
    // The dictionary form carries the identity along, whereas an archive or a copy yields an
    // element with a new uuid.
    EXPECT_EQ(read->uuid(), envelope->uuid());
}

template <class T>
void expectArchiveRoundTrip() {
    SCOPED_TRACE(T::codingClasses().front());
    auto envelope = sampleOf<T>();
    envelope->setAtomic_locked(true);
    auto bytes = platform::KeyedArchiver::archivedDataWithRootValue(Value(envelope));
    // The decoder is given the classes it may meet by name. The list holds all four because this
    // helper runs once for each of them.
    auto decoded = platform::KeyedUnarchiver::unarchivedValueFromData(
        bytes, platform::KeyedUnarchiver::propertyListClassesAnd(
                   {"PVEnvelope", "PVOpacityEnvelope", "PVAnimationEnvelope", "PVVolumeEnvelope"}));
    auto read = decoded.objectAs<T>();
    ASSERT_TRUE(read);
    // The cast above would also accept a class derived from T, so the name is compared to make
    // sure the exact class came back.
    EXPECT_EQ(read->className(), envelope->className());
    EXPECT_EQ(read->points()->strings, envelope->points()->strings);
    EXPECT_TRUE(read->isLocked());
    EXPECT_NE(read->uuid(), envelope->uuid());
}

template <class T>
void expectCopy() {
    SCOPED_TRACE(T::codingClasses().front());
    auto envelope = sampleOf<T>();
    // The copy comes back under a more general type; the cast checks that a subclass is not
    // reduced to its base.
    auto copy = std::dynamic_pointer_cast<T>(envelope->copy());
    ASSERT_TRUE(copy);
    EXPECT_EQ(copy->points()->strings, envelope->points()->strings);
    EXPECT_NE(copy->uuid(), envelope->uuid());
    copy->removeObjectFromPointsAtIndex(0);
    EXPECT_EQ(envelope->countOfPoints(), 4u);  // the copy's edits stay its own
}

TEST(PVEnvelope, DictionaryArchiveAndCopyOfEveryClass) {
    expectDictionaryRoundTrip<PVEnvelope>();
    expectDictionaryRoundTrip<PVOpacityEnvelope>();
    expectDictionaryRoundTrip<PVAnimationEnvelope>();
    expectDictionaryRoundTrip<PVVolumeEnvelope>();
    expectArchiveRoundTrip<PVEnvelope>();
    expectArchiveRoundTrip<PVOpacityEnvelope>();
    expectArchiveRoundTrip<PVAnimationEnvelope>();
    expectArchiveRoundTrip<PVVolumeEnvelope>();
    expectCopy<PVEnvelope>();
    expectCopy<PVOpacityEnvelope>();
    expectCopy<PVAnimationEnvelope>();
    expectCopy<PVVolumeEnvelope>();
}

TEST(PVEnvelope, ReadingBadPointListsKeepsWhatItCan) {
    struct Case {
        const char* name;
        Value points;
        std::vector<std::string> expected;
    };
    // A missing or unusable list leaves the default trapezoid in place, but an empty list is taken
    // at its word and gives no points. Inside a list, entries that are not strings are dropped,
    // while "oops" stays because unreadable text is still a valid entry.
    const Case cases[] = {
        {"missing", Value(), {"{0, 0}", "{0, 1}", "{1, 1}", "{1, 0}"}},
        {"not a list", Value("{0, 1}"), {"{0, 0}", "{0, 1}", "{1, 1}", "{1, 0}"}},
        {"entries that are not strings", Value::array({"{0, 1}", 5, Value::dictionary(), "oops"}), {"{0, 1}", "oops"}},
        {"empty", Value::array(), {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Value plist = Value::dictionary();
        // A null is left out of the dictionary altogether, so the first case tests an absent key.
        if (!c.points.isNull()) plist.set("points", c.points);
        auto read = PVModelElement::makeWithPlist<PVVolumeEnvelope>(plist, nullptr, nullptr);
        ASSERT_TRUE(read);
        EXPECT_EQ(read->points()->strings, c.expected);
    }
    // Lenient reading stops at the outer level: the form itself has to be a dictionary.
    EXPECT_THROW(PVModelElement::makeWithPlist<PVEnvelope>(Value::array(), nullptr, nullptr), platform::Exception);
}

// ---- Threads ----

// The display thread reads the points while the main thread edits them; run under ThreadSanitizer.
TEST(PVEnvelope, ReaderSeesWholeListsWhileTheListIsEdited) {
    auto envelope = PVEnvelope::envelopeWithPoints<PVVolumeEnvelope>(kTrapezoidStrings);
    std::atomic<bool> done{false};
    std::atomic<long> reads{0};
    // Bad lists are counted rather than asserted inside the loop, so a failure is reported once,
    // after the threads have finished.
    std::atomic<long> broken{0};
    std::thread reader([&] {
        // The second condition guarantees at least one pass, even if the main thread finishes its
        // edits before this thread gets going.
        while (!done.load() || reads.load() == 0) {
            // The strings and values are checked through one handle. Calling points() again for
            // each could return two different states, and the size comparison would then prove
            // nothing.
            auto list = envelope->points();
            // Every published list is one whole state: 4 or 5 points, strings and values alike.
            if (list->strings.size() != list->values.size() || list->strings.size() < 4 || list->strings.size() > 5)
                ++broken;
            // The list may shrink between this call and the next one, so the index can be out of
            // date; the read then gives an empty optional instead of throwing.
            const unsigned long count = envelope->countOfPoints();
            (void)envelope->objectInPointsAtIndex(count ? count - 1 : 0);
            (void)envelope->factorAtTime(0.5);
            (void)envelope->integralUpTo(1);
            (void)envelope->plateau();
            (void)envelope->description();
            ++reads;
        }
    });
    // Each round inserts a point and removes that same position again, so the count moves between
    // 4 and 5 and is back at 4 at the end of the round.
    for (int i = 0; i < 2000; ++i) {
        envelope->insertObject("{0.5, 2}", 2);
        envelope->setPlateau(i % 2 ? 0.5 : 1.0);
        envelope->removeObjectFromPointsAtIndex(2);
        // The two strings alternate because an equal replacement is skipped; this way each round
        // really writes a new list.
        envelope->replaceObjectInPointsAtIndex(3, i % 2 ? "{0.8, 0}" : "{0.9, 0}");
        envelope->setStart(i % 3 * 0.1);
    }
    // The flag has to be set before join(), since the reader loops until it sees it.
    done = true;
    reader.join();
    EXPECT_EQ(broken.load(), 0);
    EXPECT_GT(reads.load(), 0);
}

}  // namespace
