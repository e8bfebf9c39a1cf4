// PVTransitionUtils: the menu built from the catalogue, the per-type names, panels and
// parameters, the sound fractions of every transition type, negative types, and the exception for
// a type past the catalogue.
#include <PVCore/render/PVTransitionUtils.h>

#include <Platform/foundation/Exception.h>

#include <gtest/gtest.h>

#include <set>

namespace {

// Checks the transition catalogue through its static lookups and the menu built from it. Rows run
// from index 0 to 26 and map to types: 0 to 19 are real transitions, while headers and separators
// have row values of their own. Type 20 is the first one past the end, and the lookups differ
// there: the sound fractions throw, whereas names, panels and icons come back empty. The menu test
// performs items to see which tag reaches the callback.
TEST(PVTransitionUtils, SoundFractionsPerType) {
    for (long type = -1; type <= 19; ++type) {
        SCOPED_TRACE(type);
        // These three types have start and finish both at 0.5, so the sound changes at one point
        // midway. Type 0 has both at 0 and changes at once; the others, -1 included, run from 0 to
        // 1.
        const bool halfway = type == 1 || type == 10 || type == 12;
        EXPECT_DOUBLE_EQ(PVTransitionUtils::startFractionForType(type), halfway ? 0.5 : 0.0);
        EXPECT_DOUBLE_EQ(PVTransitionUtils::finishFractionForType(type), type == 0 ? 0.0 : halfway ? 0.5 : 1.0);
    }
    EXPECT_DOUBLE_EQ(PVTransitionUtils::finishFractionForType(PVTransitionTypeEndOfShow), 1.0);  // as Dissolve
}

TEST(PVTransitionUtils, TypePastTheCatalogueThrows) {
    // Both functions share a signature, so one loop shows that each throws and names the offending
    // type.
    for (auto fraction : {&PVTransitionUtils::startFractionForType, &PVTransitionUtils::finishFractionForType}) {
        try {
            fraction(20);
            // Reached only if the call returns. ADD_FAILURE records the failure without throwing,
            // so the handler below cannot swallow it.
            ADD_FAILURE() << "no exception";
        } catch (const platform::Exception& e) {
            EXPECT_EQ(e.name(), "PVTransitionException");
            EXPECT_EQ(e.reason(), "Forgot to add new case to switch statement for transition type 20");
        }
    }
}

TEST(PVTransitionUtils, MenuRowsHeadersAndRandom) {
    platform::Menu menu;
    // A rebuild must clear the menu first; if this item survived, the count below would be 30
    // instead of 29.
    menu.addItem({.title = "left over"});
    std::vector<long> chosen;
    PVTransitionUtils::rebuildMenu(menu, [&](const platform::MenuItem& item) { chosen.push_back(item.tag); }, true);
    // 27 catalogue rows, then a separator and the Random item that the last argument asks for.
    ASSERT_EQ(menu.numberOfItems(), 27 + 2);
    std::set<long> types;
    std::vector<std::string> headers;
    for (long i = 0; i < 27; ++i) {
        const platform::MenuItem& item = menu.items()[size_t(i)];
        long row = PVTransitionUtils::typeForIndex(size_t(i));
        // Tested before the sign of the row, so a separator is never judged by the rules for
        // headers or types.
        if (row == PVTransitionUtils::kSeparatorRow) {
            EXPECT_TRUE(item.isSeparator) << i;
            continue;
        }
        EXPECT_EQ(item.tag, row);
        if (row < 0) {
            EXPECT_TRUE(item.isHeader);
            // A header has no action, which is why performing item 0 further down returns false
            // and adds nothing to chosen.
            EXPECT_FALSE(item.action);
            headers.push_back(item.title);
        } else {
            EXPECT_EQ(item.title, *PVTransitionUtils::nameForType(row));
            EXPECT_TRUE(item.action);
            EXPECT_TRUE(item.keyEquivalent.empty());
            types.insert(row);
        }
    }
    // The set drops duplicates, so 20 means that each type has a row of its own.
    EXPECT_EQ(types.size(), 20u);
    EXPECT_EQ(headers, (std::vector<std::string>{"TRADITIONAL", "2D", "3D", "FUN"}));
    EXPECT_TRUE(menu.items()[27].isSeparator);
    EXPECT_EQ(menu.items()[28].title, "Random");
    EXPECT_EQ(menu.items()[28].tag, PVTransitionTypeRandom);
    EXPECT_TRUE(menu.performActionForItemAtIndex(28));
    EXPECT_TRUE(menu.performActionForItemAtIndex(2));  // Fade, after the first header and Cut
    EXPECT_FALSE(menu.performActionForItemAtIndex(0));
    // Tags arrive in the order performed: -2 for Random, then 1 for Fade. The refused header
    // leaves no entry.
    EXPECT_EQ(chosen, (std::vector<long>{-2, 1}));

    // Rebuilding the full menu without Random leaves the 27 rows alone, so the old rows and the
    // two extra items are gone. An empty callback is accepted.
    PVTransitionUtils::rebuildMenu(menu, {}, false);
    EXPECT_EQ(menu.numberOfItems(), 27);
}

TEST(PVTransitionUtils, NamesPanelsIconsAndParametersPerType) {
    EXPECT_EQ(PVTransitionUtils::typeForIndex(0), -10);
    EXPECT_EQ(PVTransitionUtils::typeForIndex(26), 19);
    // An index past the end gives 0, which is also the valid type Cut, so the result alone does
    // not reveal a bad index.
    EXPECT_EQ(PVTransitionUtils::typeForIndex(27), 0);
    EXPECT_EQ(PVTransitionUtils::nameForIndex(26), "Broken TV");
    EXPECT_EQ(PVTransitionUtils::nameForType(3), "Linear Wipe");
    EXPECT_EQ(PVTransitionUtils::nameForType(-30), "3D");
    // Being negative is not enough to have a name: -30 is a header and has one, but these values
    // do not. That includes Random, -2, whose title comes from the menu.
    for (long none : {-50L, -3L, -2L, -1L, 20L}) EXPECT_FALSE(PVTransitionUtils::nameForType(none)) << none;
    EXPECT_FALSE(PVTransitionUtils::nibNameForType(0));
    EXPECT_EQ(PVTransitionUtils::nibNameForType(8), "PVTransitionCircularWipe");
    // Index 2 is type 1, because the first header occupies index 0.
    EXPECT_EQ(PVTransitionUtils::nibNameForIndex(2), "PVTransitionFade");
    EXPECT_FALSE(PVTransitionUtils::nibNameForType(20));
    // The test program has no transition pictures.
    EXPECT_FALSE(PVTransitionUtils::iconForType(4, true));
    EXPECT_FALSE(PVTransitionUtils::iconForType(20, false));

    // Goes up to 20, unlike the fraction test, because these queries answer for a type past the
    // catalogue instead of throwing.
    for (long type = -1; type <= 20; ++type) {
        SCOPED_TRACE(type);
        // Starts as true so that the check below proves the function writes false for types
        // without an angle, rather than leaving the variable alone.
        bool constrained = true;
        bool angle = PVTransitionUtils::hasAngleForType(type, &constrained);
        const std::set<long> angled{3, 4, 5, 6, 7, 13, 18};
        EXPECT_EQ(angle, angled.count(type) == 1);
        EXPECT_EQ(constrained, angle && type != 3);
        EXPECT_EQ(PVTransitionUtils::hasDurationForType(type), type != 0);
        EXPECT_EQ(PVTransitionUtils::hasSoftnessForType(type), type == 3 || type == 8 || type == 18);
        EXPECT_EQ(PVTransitionUtils::hasAmountForType(type), type == 11 || type == 17 || type == 18 || type == 19);
        EXPECT_EQ(PVTransitionUtils::hasColorForType(type), type == 1);
        // The stale entry must disappear even when the answer is no, so callers may reuse one
        // vector. For type 8 it becomes two direction names, and the option query then empties it
        // again.
        std::vector<std::string> names{"stale"};
        bool direction = PVTransitionUtils::hasDirectionForType(type, &names);
        EXPECT_EQ(direction, std::set<long>({8, 9, 10, 11, 15}).count(type) == 1);
        EXPECT_EQ(names.size(), direction ? 2u : 0u);
        bool option = PVTransitionUtils::hasOptionForType(type, &names);
        EXPECT_EQ(option, type == 1 || type == 5 || type == 6);
        EXPECT_EQ(names.size(), option ? 1u : 0u);
    }
    std::vector<std::string> names;
    // Type 11 fixes the order of the two direction names, and the option query afterwards replaces
    // them instead of appending.
    PVTransitionUtils::hasDirectionForType(11, &names);
    EXPECT_EQ(names, (std::vector<std::string>{"Out", "In"}));
    PVTransitionUtils::hasOptionForType(5, &names);
    EXPECT_EQ(names, (std::vector<std::string>{"3D"}));
}

}  // namespace
