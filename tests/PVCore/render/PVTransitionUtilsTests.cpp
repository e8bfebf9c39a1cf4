// PVTransitionUtils: the sound fractions of every transition type, negative types, and the
// exception for a type past the catalogue.
#include <PVCore/render/PVTransitionUtils.h>

#include <Platform/foundation/Exception.h>

#include <gtest/gtest.h>

namespace {

TEST(PVTransitionUtils, SoundFractionsPerType) {
    for (long type = -1; type <= 19; ++type) {
        SCOPED_TRACE(type);
        const bool halfway = type == 1 || type == 10 || type == 12;
        EXPECT_DOUBLE_EQ(PVTransitionUtils::startFractionForType(type), halfway ? 0.5 : 0.0);
        EXPECT_DOUBLE_EQ(PVTransitionUtils::finishFractionForType(type), type == 0 ? 0.0 : halfway ? 0.5 : 1.0);
    }
    EXPECT_DOUBLE_EQ(PVTransitionUtils::finishFractionForType(PVTransitionTypeEndOfShow), 1.0);  // as Dissolve
}

TEST(PVTransitionUtils, TypePastTheCatalogueThrows) {
    for (auto fraction : {&PVTransitionUtils::startFractionForType, &PVTransitionUtils::finishFractionForType}) {
        try {
            fraction(20);
            ADD_FAILURE() << "no exception";
        } catch (const platform::Exception& e) {
            EXPECT_EQ(e.name(), "PVTransitionException");
            EXPECT_EQ(e.reason(), "Forgot to add new case to switch statement for transition type 20");
        }
    }
}

}  // namespace
