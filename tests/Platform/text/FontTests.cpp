// Font traits and conversions: installed faces through fontconfig (the pinned test fonts: the faces
// of fonts-dejavu-core, regular and bold only, and of fonts-liberation2), faces that are not
// installed by their names; the faces that draw PostScript names, families and their members.
#include <Platform/text/FontManager.h>

#include <tests/support/LogCapture.h>

#include <gtest/gtest.h>

using namespace platform::text;

namespace {

// An installed face and a face known only by name must both answer for their traits. For the
// latter the words in the name decide: "Oblique" and "Italic" both mean slanted, while "Medium"
// does not count as bold.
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
        // Checked next to the traits, so that a row proves which of the two ways it exercises;
        // installing a font called Helvetica would fail here.
        EXPECT_EQ(FontManager::isFontInstalled(c.name), c.installed) << c.name;
        EXPECT_EQ(Font(c.name, 12).traits(), c.traits) << c.name;
    }
}

// Conversion adds traits and never takes any away in these cases: adding bold to a bold face, or
// nothing at all, returns the same name. For names that are not installed the existing slant word
// is kept, so "Helvetica-Oblique" becomes "Helvetica-BoldOblique", while plain bold gains
// "Italic".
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
    // The floating-point argument picks the overload that changes the size and leaves the face
    // alone.
    EXPECT_EQ(FontManager::convertFont(Font("DejaVuSans", 12), 48.0), Font("DejaVuSans", 48));
    EXPECT_EQ(Font("X", -1).pointSize(), 12);  // no size below zero
}

// The face returned is the one that really draws, which may have another name than the one asked
// for. Helvetica, Times, Courier and Arial names go to the Liberation family of the same kind,
// other unknown names to DejaVu Sans. Weight and slant carry over where the substitute has them,
// so "Helvetica-BoldOblique" is drawn with "LiberationSans-BoldItalic".
TEST(FontManager, PostScriptNamesAreDrawnWithTheirOwnFaceOrASubstitute) {
    struct Case {
        const char* name;
        const char* postScriptName;
        const char* family;
        const char* style;
    };
    const Case cases[] = {
        {"DejaVuSerif-Bold", "DejaVuSerif-Bold", "DejaVu Serif", "Bold"},
        {"LiberationSans-Italic", "LiberationSans-Italic", "Liberation Sans", "Italic"},
        {"Helvetica", "LiberationSans", "Liberation Sans", "Regular"},
        {"Helvetica-Bold", "LiberationSans-Bold", "Liberation Sans", "Bold"},
        {"Helvetica-BoldOblique", "LiberationSans-BoldItalic", "Liberation Sans", "Bold Italic"},
        {"Times-Italic", "LiberationSerif-Italic", "Liberation Serif", "Italic"},
        {"Courier", "LiberationMono", "Liberation Mono", "Regular"},
        {"Arial-BoldItalicMT", "LiberationSans-BoldItalic", "Liberation Sans", "Bold Italic"},
        {"NoSuchFace-Bold", "DejaVuSans-Bold", "DejaVu Sans", "Bold"},
        {"", "DejaVuSans", "DejaVu Sans", "Book"},
    };
    for (const Case& c : cases) {
        FontFace face = FontManager::faceForFontNamed(c.name);
        EXPECT_EQ(face.postScriptName, c.postScriptName) << c.name;
        EXPECT_EQ(face.family, c.family) << c.name;
        EXPECT_EQ(face.style, c.style) << c.name;
    }
}

// The name must not be used by another test in the same process, since a substitution already
// logged there would not be logged again here. It asks for a slant, but DejaVu Sans is installed
// without one, so the upright face is used.
TEST(FontManager, LogsASubstitutionOncePerName) {
    pvtest::LogCapture log;
    FontManager::faceForFontNamed("OnlyInThisTest-Oblique");
    FontManager::faceForFontNamed("OnlyInThisTest-Oblique");
    FontManager::faceForFontNamed("DejaVuSans");
    EXPECT_EQ(log.count("\"OnlyInThisTest-Oblique\" is not installed: drawn with \"DejaVuSans\""), 1u);
    // Counts the message for any name, which also shows that the installed DejaVuSans logged
    // nothing.
    EXPECT_EQ(log.count("not installed"), 1u);
}

TEST(FontManager, ListsFamiliesAndTheirMembersByWeightThenSlant) {
    std::vector<std::string> families = FontManager::availableFontFamilies();
    // Sorted here because the order of the families is not part of what is tested. The comparison
    // is exact, so one more installed family makes it fail.
    std::sort(families.begin(), families.end());
    EXPECT_EQ(families, (std::vector<std::string>{"DejaVu Sans", "DejaVu Sans Mono", "DejaVu Serif", "Liberation Mono",
                                                  "Liberation Sans", "Liberation Serif"}));
    std::vector<std::string> styles;
    // Unlike the families, the members are compared in the order they arrive: weight is the first
    // key and slant the second, which puts "Italic" before "Bold".
    for (const FontFace& member : FontManager::availableMembersOfFontFamily("Liberation Serif"))
        styles.push_back(member.style);
    EXPECT_EQ(styles, (std::vector<std::string>{"Regular", "Italic", "Bold", "Bold Italic"}));
    // Substitution does not reach the family list: faces named Helvetica are drawn with Liberation
    // Sans, yet the family itself has no members.
    EXPECT_TRUE(FontManager::availableMembersOfFontFamily("Helvetica").empty());  // not installed
}

}  // namespace
