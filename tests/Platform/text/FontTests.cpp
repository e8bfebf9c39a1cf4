// Font traits and conversions: installed faces through fontconfig (the faces of fonts-dejavu-core,
// which the project installs: regular and bold only), faces that are not installed by their names.
#include <Platform/text/FontManager.h>

#include <gtest/gtest.h>

using namespace platform::text;

namespace {

TEST(Font, TraitsOfInstalledFacesAndOfNames) {
    struct Case {
        const char* name;
        bool installed;
        FontTraits traits;
    };
    const Case cases[] = {
        {"DejaVuSans", true, {false, false}},
        {"DejaVuSans-Bold", true, {true, false}},
        {"DejaVuSerif-Bold", true, {true, false}},
        {"Helvetica", false, {false, false}},
        {"Helvetica-Bold", false, {true, false}},
        {"Helvetica-Oblique", false, {false, true}},
        {"Futura-MediumItalic", false, {false, true}},
        {"Some-Name", false, {false, false}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(FontManager::isFontInstalled(c.name), c.installed) << c.name;
        EXPECT_EQ(Font(c.name, 12).traits(), c.traits) << c.name;
    }
}

TEST(FontManager, ConvertsToTraitsWithinTheFamilyOrByName) {
    struct Case {
        const char* from;
        FontTraits add;
        const char* to;
    };
    const Case cases[] = {
        {"Helvetica", {true, false}, "Helvetica-Bold"},
        {"Helvetica-Bold", {false, true}, "Helvetica-BoldItalic"},
        {"Helvetica-Oblique", {true, false}, "Helvetica-BoldOblique"},
        {"Helvetica-Bold", {true, false}, "Helvetica-Bold"},
        {"DejaVuSans", {true, false}, "DejaVuSans-Bold"},
        {"DejaVuSerif", {true, false}, "DejaVuSerif-Bold"},
        {"DejaVuSansMono", {true, false}, "DejaVuSansMono-Bold"},
        {"DejaVuSansMono", {false, false}, "DejaVuSansMono"},
    };
    for (const Case& c : cases) {
        Font converted = FontManager::convertFont(Font(c.from, 13), c.add);
        EXPECT_EQ(converted.fontName(), c.to) << c.from;
        EXPECT_EQ(converted.pointSize(), 13);
    }
    EXPECT_EQ(FontManager::convertFont(Font("DejaVuSans", 12), 48.0), Font("DejaVuSans", 48));
    EXPECT_EQ(Font("X", -1).pointSize(), 12);  // no size below zero
}

}  // namespace
