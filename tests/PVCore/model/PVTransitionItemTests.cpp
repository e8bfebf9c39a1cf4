// PVTransitionItem: defaults from fresh user defaults, the type mapping, the validators against the
// parent's duration, the dictionary and archive forms, setters under the item's own lock, copies,
// key-value coding with nil and the description.
#include "PVValuesTestSupport.h"

#include <PVCore/model/PVColor.h>
#include <PVCore/model/PVTransitionItem.h>

#include <Platform/foundation/KeyTable.h>
#include <Platform/foundation/KeyedArchiver.h>
#include <Platform/foundation/KeyedUnarchiver.h>
#include <Platform/foundation/Exception.h>
#include <Platform/foundation/UserDefaults.h>

#include <tests/support/LogCapture.h>

#include <gtest/gtest.h>

#include <climits>
#include <limits>

using platform::Dictionary;
using platform::Value;
using pvtest::PVHolderElement;

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// Stands in for a slide: an element with a "duration" key.
class PVSlideStandIn : public PVModelElement {
public:
    // The upper limit that the duration validator finds through the parent: a proposed 5 is cut to
    // this 4.
    double duration = 4;
    Value valueForKey(const std::string& key) const override {
        if (key == "duration") return duration;
        return PVModelElement::valueForKey(key);
    }

protected:
    std::shared_ptr<PVModelElement> newInstance() const override { return platform::make<PVSlideStandIn>(); }
};

// A test that stores a default needs its key in this list; otherwise the value would outlive the
// test and change what later items start with.
const char* const kDefaultKeys[] = {"defaultTransitionType",      "defaultTransitionDuration",
                                    "defaultTransitionAngle",     "defaultTransitionSoftness",
                                    "defaultTransitionAmount",    "defaultTransitionDirection",
                                    "defaultTransitionOption",    "defaultTransitionColor"};

// Every test starts and ends with no stored transition defaults.
class PVTransitionItemTest : public testing::Test {
protected:
    void SetUp() override { clearDefaults(); }
    void TearDown() override { clearDefaults(); }
    // The user defaults are shared by the whole process. Removing a stored value lets the
    // registered one show through again, such as 1.0 for the duration.
    static void clearDefaults() {
        for (const char* key : kDefaultKeys) platform::UserDefaults::standard().removeObjectForKey(key);
    }
};

// ASSERT_TRUE leaves just this helper, so a missing colour is reported and the calling test goes
// on. The comparison has the tolerance of isEqualToColor, so components may differ slightly.
void expectColor(const std::shared_ptr<PVColor>& color, double r, double g, double b, double a) {
    ASSERT_TRUE(color);
    EXPECT_TRUE(color->isEqualToColor(PVColor::colorWithRed(r, g, b, a).get())) << color->description();
}

TEST_F(PVTransitionItemTest, NewItemTakesTheRegisteredDefaults) {
    auto slide = PVModelElement::make<PVSlideStandIn>();
    auto item = PVTransitionItem::transitionItemWithDocument(nullptr, slide);
    EXPECT_EQ(item->type(), PVTransitionTypeDissolve);
    EXPECT_EQ(item->duration(), 1.0);
    EXPECT_EQ(item->angle(), 90.0);
    EXPECT_EQ(item->softness(), 20.0);
    EXPECT_EQ(item->amount(), 32.0);
    EXPECT_EQ(item->direction(), 1);
    EXPECT_EQ(item->option(), 0);
    expectColor(item->color(), 0, 0, 0, 1);
    EXPECT_EQ(item->color()->parentElement(), item);
    EXPECT_EQ(item->parentElement(), slide);
    EXPECT_EQ(item->version(), 1);
}

TEST_F(PVTransitionItemTest, StoredDefaultsReachNewItems) {
    PVTransitionItem::setDefaultType(25);
    EXPECT_EQ(PVTransitionItem::defaultType(), 25) << "the default is the stored integer";
    PVTransitionItem::setDefaultDuration(2.5);
    PVTransitionItem::setDefaultAmount(4);
    PVTransitionItem::setDefaultDirection(0);
    PVTransitionItem::setDefaultColor(PVColor::colorWithRed(1, 0.5, 0, 1));
    auto item = PVTransitionItem::transitionItemWithDocument(nullptr, nullptr);
    EXPECT_EQ(item->type(), PVTransitionTypeDissolve) << "an item maps the type it stores";
    EXPECT_EQ(item->duration(), 2.5);
    EXPECT_EQ(item->amount(), 4);
    EXPECT_EQ(item->direction(), 0);
    expectColor(item->color(), 1, 0.5, 0, 1);

    PVTransitionItem::setDefaultColor(nullptr);
    expectColor(PVTransitionItem::defaultColor(), 0, 0, 0, 1);
    // The capture has to be in place before the read below, which is what logs. A string where
    // colour data belongs does not stop the read: it logs one message and returns opaque black.
    pvtest::LogCapture log;
    platform::UserDefaults::standard().set("red", "defaultTransitionColor");
    expectColor(PVTransitionItem::defaultColor(), 0, 0, 0, 1);
    EXPECT_EQ(log.count("not a colour's data"), 1u);
}

TEST_F(PVTransitionItemTest, TypesOutsideTheTwentyKindsBecomeDissolve) {
    // The values are long so that the range test has to run before any narrowing. With a 64-bit
    // long, LONG_MIN cut to 32 bits is 0, which would give a Cut instead of a Dissolve.
    const std::pair<long, PVTransitionType> cases[] = {
        {0, PVTransitionTypeCut},        {19, PVTransitionTypeBrokenTube}, {20, PVTransitionTypeDissolve},
        {25, PVTransitionTypeDissolve},  {-1, PVTransitionTypeDissolve},   {-3, PVTransitionTypeDissolve},
        {LONG_MAX, PVTransitionTypeDissolve}, {LONG_MIN, PVTransitionTypeDissolve}, {7, PVTransitionTypeCube},
    };
    for (const auto& [value, expected] : cases) {
        SCOPED_TRACE(value);
        auto item = PVTransitionItem::transitionItemWithDocument(nullptr, nullptr);
        // A new item is already Dissolve, so a setter that ignored a bad value would go unnoticed;
        // starting from Fade shows that the value is really replaced.
        item->setType(PVTransitionTypeFade);
        item->setType(value);
        EXPECT_EQ(item->type(), expected);
    }
}

TEST_F(PVTransitionItemTest, ValidatorsClampInPlace) {
    struct Case {
        const char* name;
        const char* key;
        Value proposed;
        PVTransitionType type;
        bool hasSlide;
        Value expected;
    };
    // The limits differ by key. Duration is held between 0 and the parent's duration, with 0 as
    // the limit when there is no parent, so 5 becomes 0; a cut is exempt and keeps 5. Direction
    // falls back to 0 instead of the nearest bound, so 2 becomes 0 and not 1. Type has a lower
    // bound alone: -5 becomes 0 while 25 passes and is left to the setter's mapping. A nil amount
    // counts as too small and becomes 1, but a nil angle stays nil while the stored 90 is in
    // range.
    const Case cases[] = {
        {"duration above the slide's", "duration", 5.0, PVTransitionTypeFade, true, 4.0},
        {"negative duration", "duration", -1.0, PVTransitionTypeFade, true, 0.0},
        {"NaN duration", "duration", kNaN, PVTransitionTypeFade, true, 0.0},
        {"duration within", "duration", 3.5, PVTransitionTypeFade, true, 3.5},
        {"duration of a cut", "duration", 5.0, PVTransitionTypeCut, true, 5.0},
        {"duration without a slide", "duration", 5.0, PVTransitionTypeFade, false, 0.0},
        {"negative angle", "angle", -1.0, PVTransitionTypeFade, false, 0.0},
        {"angle above 360", "angle", 400, PVTransitionTypeFade, false, 360.0},
        {"softness above 100", "softness", 101.0, PVTransitionTypeFade, false, 100.0},
        {"softness within", "softness", 50, PVTransitionTypeFade, false, 50},
        {"amount below 1", "amount", 0.5, PVTransitionTypeFade, false, 1.0},
        {"nil amount", "amount", Value(), PVTransitionTypeFade, false, 1.0},
        {"direction 2", "direction", 2, PVTransitionTypeFade, false, 0L},
        {"direction -1", "direction", -1, PVTransitionTypeFade, false, 0L},
        {"direction 1", "direction", 1, PVTransitionTypeFade, false, 1},
        {"negative type", "type", -5, PVTransitionTypeFade, false, 0L},
        {"type above 19 passes", "type", 25, PVTransitionTypeFade, false, 25},
        {"nil angle with a stored angle in range", "angle", Value(), PVTransitionTypeFade, false, Value()},
        {"other keys pass", "option", 99, PVTransitionTypeFade, false, 99},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto slide = PVModelElement::make<PVSlideStandIn>();
        auto item = PVTransitionItem::transitionItemWithDocument(nullptr, c.hasSlide ? slide : nullptr);
        // The type has to be in place before validating because the duration limit depends on it.
        item->setType(c.type);
        Value value = c.proposed;
        // The validator rewrites its argument through the reference and returns true even when it
        // had to change it, so callers must read the value back rather than rely on the result.
        EXPECT_TRUE(item->validateValue(value, c.key));
        EXPECT_EQ(value, c.expected);
    }
}

TEST_F(PVTransitionItemTest, NilProposalsCheckTheStoredValue) {
    auto slide = PVModelElement::make<PVSlideStandIn>();
    auto item = PVTransitionItem::transitionItemWithDocument(nullptr, slide);
    // setAtomic_ stores the numbers as they are, which puts the item outside the limits. With nil
    // proposed, the validator looks at the stored number and hands back the corrected one: 400
    // gives 360, -3 gives 0 and 9 gives the slide's 4.
    item->setAtomic_angle(400);
    item->setAtomic_softness(-3);
    item->setAtomic_duration(9);
    for (const auto& [key, expected] : {std::pair{"angle", 360.0}, {"softness", 0.0}, {"duration", 4.0}}) {
        SCOPED_TRACE(key);
        Value value;
        item->validateValue(value, key);
        EXPECT_EQ(value, Value(expected));
    }
}

TEST_F(PVTransitionItemTest, DictionaryFormRoundTripsAndMissingKeysReadZero) {
    // UUIDs from earlier tests are forgotten so that the one in the dictionary can be kept, which
    // the comparison of the two dictionaries needs.
    PVModelElement::resetKnownUUIDs();
    auto slide = PVModelElement::make<PVSlideStandIn>();
    auto item = PVTransitionItem::transitionItemWithDocument(nullptr, slide);
    item->setType(PVTransitionTypeBlinds);
    item->setDuration(2.25);
    item->setAngle(45);
    item->setSoftness(10);
    item->setAmount(8);
    item->setDirection(0);
    item->setOption(3);
    item->setColor(PVColor::colorWithRed(0.25, 0.5, 0.75, 1));
    Value plist = item->plist();
    EXPECT_EQ(plist.get("type"), Value(18L));
    EXPECT_EQ(plist.get("color").get("blue"), Value(0.75));

    auto read = PVModelElement::makeWithPlist<PVTransitionItem>(plist, nullptr, slide);
    ASSERT_TRUE(read);
    EXPECT_EQ(read->plist(), plist);
    EXPECT_EQ(read->color()->parentElement(), read);

    struct Case {
        const char* name;
        Value plist;
        PVTransitionType type;
        double amount;
    };
    // A missing number reads as 0 and not as the user default: no type gives Cut, which is 0, and
    // the angle is 0 instead of 90. A type that is present but outside 0 to 19 still becomes
    // Dissolve.
    const Case cases[] = {
        {"no type, no amount", Dictionary{{"duration", 1.0}}, PVTransitionTypeCut, 0},
        {"type 20", Dictionary{{"type", 20}, {"amount", 2.0}}, PVTransitionTypeDissolve, 2},
        {"negative type", Dictionary{{"type", -4}}, PVTransitionTypeDissolve, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto partial = PVModelElement::makeWithPlist<PVTransitionItem>(c.plist, nullptr, nullptr);
        ASSERT_TRUE(partial);
        EXPECT_EQ(partial->type(), c.type);
        EXPECT_EQ(partial->amount(), c.amount);
        EXPECT_EQ(partial->angle(), 0);
        expectColor(partial->color(), 0, 0, 0, 1);  // the default colour stays
    }
    const Value colourNoDictionary = Dictionary{{"type", 1}, {"color", "red"}};
    EXPECT_THROW(PVModelElement::makeWithPlist<PVTransitionItem>(colourNoDictionary, nullptr, nullptr),
                 platform::Exception)
        << "a colour that is no dictionary is a reading error";
}

TEST_F(PVTransitionItemTest, ArchiveRoundTripsWithTheColourAsChild) {
    auto item = PVTransitionItem::transitionItemWithDocument(nullptr, nullptr);
    item->setType(PVTransitionTypeZoom);
    item->setAmount(12);
    item->setOption(2);
    item->setColor(PVColor::colorWithRed(0.1, 0.2, 0.3, 0.4));
    Value archive = platform::KeyedArchiver::archivedValueWithRootValue(Value(item));
    // The colour is archived as an object of its own, so its class has to be allowed along with
    // the item's.
    const auto allowed = platform::KeyedUnarchiver::propertyListClassesAnd({"PVTransitionItem", "PVColor"});
    auto decoded = platform::KeyedUnarchiver::unarchivedValue(archive, allowed).objectAs<PVTransitionItem>();
    ASSERT_TRUE(decoded);
    EXPECT_EQ(decoded->type(), PVTransitionTypeZoom);
    EXPECT_EQ(decoded->amount(), 12);
    EXPECT_EQ(decoded->option(), 2);
    expectColor(decoded->color(), 0.1, 0.2, 0.3, 0.4);
    EXPECT_EQ(decoded->color()->parentElement(), decoded);
    EXPECT_NE(decoded->uuid(), item->uuid());

    // A stored type outside the kinds reads as Dissolve.
    for (Value& entry : archive["$objects"].asArray()) {
        // The key "option" picks out the item's entry in the object table. 77 has to be put in
        // here because setType would have mapped it before archiving.
        if (entry.isDictionary() && entry.contains("option")) entry.set("type", 77);
    }
    decoded = platform::KeyedUnarchiver::unarchivedValue(archive, allowed).objectAs<PVTransitionItem>();
    ASSERT_TRUE(decoded);
    EXPECT_EQ(decoded->type(), PVTransitionTypeDissolve);
}

TEST_F(PVTransitionItemTest, OwnLockRefusesSettersAndALockedSlideDoesNot) {
    // Just one of the two is locked in each round. A transform refuses changes under a locked
    // parent, but an item looks at its own flag alone, so with the slide locked all eight setters
    // take effect.
    for (bool ownLock : {true, false}) {
        SCOPED_TRACE(ownLock ? "item locked" : "slide locked");
        auto document = pvtest::makeDocument(true, false);
        auto slide = PVModelElement::make<PVSlideStandIn>(document, document);
        auto item = PVTransitionItem::transitionItemWithDocument(document, slide);
        slide->setAtomic_locked(!ownLock);
        item->setAtomic_locked(ownLock);
        item->setType(PVTransitionTypePush);
        item->setDuration(3);
        item->setAngle(10);
        item->setSoftness(11);
        item->setAmount(12);
        item->setDirection(0);
        item->setOption(5);
        item->setColor(PVColor::colorWithRed(1, 1, 1, 1));
        const bool changed = !ownLock;
        EXPECT_EQ(item->type(), changed ? PVTransitionTypePush : PVTransitionTypeDissolve);
        EXPECT_EQ(item->duration(), changed ? 3 : 1);
        EXPECT_EQ(item->angle(), changed ? 10 : 90);
        EXPECT_EQ(item->softness(), changed ? 11 : 20);
        EXPECT_EQ(item->amount(), changed ? 12 : 32);
        EXPECT_EQ(item->direction(), changed ? 0 : 1);
        EXPECT_EQ(item->option(), changed ? 5 : 0);
        EXPECT_EQ(item->color()->red(), changed ? 1 : 0);
        EXPECT_EQ(document->undoManager()->canUndo(), changed);
        if (!changed) continue;
        // One undo call goes back past the first setter, so the changes of the round form one
        // group. In the dictionary 2 is Dissolve.
        document->undoManager()->undo();
        EXPECT_EQ(item->plist().get("type"), Value(2L));
        EXPECT_EQ(item->angle(), 90);
        EXPECT_EQ(item->option(), 0);
        expectColor(item->color(), 0, 0, 0, 1);
    }
}

TEST_F(PVTransitionItemTest, SetColorComparesWithinToleranceAndMovesTheParent) {
    auto document = pvtest::makeDocument(true, false);
    auto item = PVTransitionItem::transitionItemWithDocument(document, nullptr);
    // Holding the old colour keeps it alive after the item lets it go, so its links can be checked
    // at the end.
    auto old = item->color();
    // Each component is 0.0005 away from opaque black, which counts as equal: the item keeps its
    // object, does not take the new one and records nothing. A caller can't assume that the colour
    // passed in is the one now in use.
    item->setColor(PVColor::colorWithRed(0.0005, 0.0005, 0.0005, 0.9995));
    EXPECT_EQ(item->color(), old);
    EXPECT_FALSE(document->undoManager()->canUndo());

    auto red = PVColor::colorWithRed(1, 0, 0, 1);
    // Beyond the tolerance the item takes the object itself, not a copy. It gives the new colour
    // its parent and document and clears both on the old one, so a replaced colour no longer
    // belongs to the item.
    item->setColor(red);
    EXPECT_EQ(item->color(), red);
    EXPECT_EQ(red->parentElement(), item);
    EXPECT_EQ(red->document(), document);
    EXPECT_EQ(old->parentElement(), nullptr);
    EXPECT_EQ(old->document(), nullptr);
}

TEST_F(PVTransitionItemTest, CopyIsUnlockedVersionOneWithAColourOfItsOwn) {
    auto item = PVTransitionItem::transitionItemWithDocument(nullptr, nullptr);
    item->setAngle(33);
    item->setType(PVTransitionTypeCube);
    item->setVersion(5);
    // The lock comes last because setAngle and setType would be refused under it. The copy starts
    // unlocked, while a copied PVTransform keeps its own flag.
    item->setLocked(true);
    auto copy = std::static_pointer_cast<PVTransitionItem>(item->copy());
    EXPECT_FALSE(copy->isLocked());
    EXPECT_EQ(copy->version(), 1);
    EXPECT_NE(copy->uuid(), item->uuid());
    EXPECT_EQ(copy->angle(), 33);
    EXPECT_EQ(copy->type(), PVTransitionTypeCube);
    ASSERT_TRUE(copy->color());
    // The copy needs its own colour: a shared object could name just one of the items as its
    // parent, and a change through one item would show in the other.
    EXPECT_NE(copy->color(), item->color());
    EXPECT_TRUE(copy->color()->isEqualToColor(item->color().get()));
    EXPECT_EQ(copy->color()->parentElement(), copy);
}

TEST_F(PVTransitionItemTest, KeyValueCodingWithNil) {
    auto item = PVTransitionItem::transitionItemWithDocument(nullptr, nullptr);
    // 3.5 and Flip differ from the defaults and from 0, so the loop shows what nil does: duration
    // ignores it, the other numbers checked become 0, and the colour becomes null.
    item->setValueForKey(3.5, "duration");
    item->setValueForKey(PVTransitionTypeFlip, "type");
    for (const char* key : {"type", "duration", "angle", "softness", "amount", "direction", "option", "color"})
        item->setValueForKey(Value(), key);
    EXPECT_EQ(item->type(), PVTransitionTypeCut);
    EXPECT_EQ(item->duration(), 3.5);
    EXPECT_EQ(item->angle(), 0);
    EXPECT_EQ(item->amount(), 0);
    EXPECT_EQ(item->direction(), 0);
    EXPECT_EQ(item->color(), nullptr);
    EXPECT_EQ(item->valueForKey("color"), Value());
}

TEST_F(PVTransitionItemTest, Description) {
    auto slide = PVModelElement::make<PVSlideStandIn>();
    auto item = PVTransitionItem::transitionItemWithDocument(nullptr, slide);
    // The match is exact, tabs and line order included. The type is printed as its number.
    EXPECT_EQ(item->description(),
              "\t\tPVTransitionItem:\n"
              "\t\t\ttype = 2\n"
              "\t\t\tduration = 1.000\n"
              "\t\t\tangle = 90.000\n"
              "\t\t\tdirection = 1\n"
              "\t\t\tsoftness = 20.000\n"
              "\t\t\tamount = 32.000\n"
              "\t\t\toption = 0\n"
              "\t\t\tcolor = (0.000,0.000,0.000,1.000)\n");
}

}  // namespace
