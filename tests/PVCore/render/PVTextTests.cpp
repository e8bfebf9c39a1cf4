// Measuring text and reading or setting attributes of a text view's text over ranges; font
// look-ups and font pop-up menus on the pinned fonts.
#include <PVCore/render/PVFontUtil.h>
#include <PVCore/render/PVText.h>
#include <PVCore/render/PVTextViewPool.h>

#include <Platform/text/MutableAttributedString.h>
#include <tests/support/LogCapture.h>

#include <gtest/gtest.h>

using namespace platform::text;
using platform::Color;
using platform::Range;
using platform::Value;

namespace {

// Borrows a view from the pool for one scope and hands it back in the destructor, so a test that
// leaves early returns it too. A popped view holds no text, so the tests count character positions
// from 0. The reference from text() points into the view's storage: use it only while the
// PooledView lives.
struct PooledView {
    std::shared_ptr<TextView> view = PVTextViewPool::popTextView();
    ~PooledView() { PVTextViewPool::pushTextView(view); }
    MutableAttributedString& text() { return *view->textStorage(); }
};

TEST(PVText, AttributesOverARangeTakeTheFirstRunAndDefaults) {
    PooledView pooled;
    // "one" takes characters 0 to 2 and "two" 3 to 5, as two runs that differ in font name but not
    // in size.
    pooled.text().appendAttributedString(*AttributedString::make("one", {{FontAttributeName, Font("DejaVuSans", 20)}}));
    pooled.text().appendAttributedString(*AttributedString::make("two", {{FontAttributeName, Font("DejaVuSerif", 20)}}));
    // Starts as the opposite of the expected answer, so a call that left it untouched would fail.
    bool unique = true;
    auto font = PVText::attributeWithName(FontAttributeName, pooled.view.get(), Range{0, 6}, &unique);
    EXPECT_EQ(font, AttributeValue(Font("DejaVuSans", 20)));
    EXPECT_FALSE(unique);
    // A range is a start and a length: {3, 3} covers "two" alone, so the font is the same
    // throughout.
    PVText::attributeWithName(FontAttributeName, pooled.view.get(), Range{3, 3}, &unique);
    EXPECT_TRUE(unique);
    EXPECT_EQ(PVText::fontForView(pooled.view.get(), Range{3, 2}), Font("DejaVuSerif", 20));
    // Over mixed runs the whole attribute set gives nothing, where the single look-up above gives
    // the first run's font. Characters 1 and 2 lie within "one", so there the set comes back.
    EXPECT_FALSE(PVText::attributesForView(pooled.view.get(), Range{0, 6}));
    EXPECT_EQ(PVText::attributesForView(pooled.view.get(), Range{1, 2}),
              (Attributes{{FontAttributeName, Font("DejaVuSans", 20)}}));

    // Text without the attribute answers the text system's default, the same in every run.
    struct Case {
        const char* name;
        std::optional<AttributeValue> value;
    };
    // The view's text sets only a font, so both runs lack these attributes. The last row has no
    // default, and its absence still counts as unique.
    const Case defaults[] = {
        {ForegroundColorAttributeName, Color::rgb(0, 0, 0)},
        {ParagraphStyleAttributeName, ParagraphStyle{}},
        {CursorAttributeName, Value("IBeamCursor")},
        {LigatureAttributeName, Value(1)},
        {UnderlineStyleAttributeName, Value(0)},
        {StrokeWidthAttributeName, Value(0.0)},
        {"NSToolTip", std::nullopt},
    };
    for (const Case& c : defaults) {
        unique = false;
        EXPECT_EQ(PVText::attributeWithName(c.name, pooled.view.get(), &unique), c.value) << c.name;
        EXPECT_TRUE(unique) << c.name;
    }
    // A second view is needed because the first has a font on its whole text and so can't show the
    // default font.
    PooledView plain;
    plain.text().appendAttributedString(*AttributedString::make("plain"));
    EXPECT_EQ(PVText::attributeWithName(FontAttributeName, plain.view.get(), &unique),
              AttributeValue(Font("Helvetica", 12)));
    EXPECT_TRUE(unique);

    // No view, or an empty range: nothing, unique.
    unique = false;
    EXPECT_FALSE(PVText::attributeWithName(FontAttributeName, nullptr, &unique));
    EXPECT_TRUE(unique);
    unique = false;
    EXPECT_FALSE(PVText::attributeWithName(FontAttributeName, pooled.view.get(), Range{2, 0}, &unique));
    EXPECT_TRUE(unique);
    EXPECT_FALSE(PVText::attributesForView(nullptr, Range{0, 1}));
}

TEST(PVText, OpacityReplacesTheAlphaOfEveryRunsColour) {
    PooledView pooled;
    pooled.text().appendAttributedString(
        *AttributedString::make("red", {{ForegroundColorAttributeName, Color::rgb(1, 0, 0)}}));
    pooled.text().appendAttributedString(
        *AttributedString::make("blue", {{ForegroundColorAttributeName, Color::rgb(0, 0, 1, 0.8)}}));
    pooled.text().appendAttributedString(*AttributedString::make("none"));
    // The first run decides: red's alpha is 1, so neither blue's 0.8 nor the run without a colour
    // shows in the answer.
    EXPECT_EQ(PVText::opacityForView(pooled.view.get()), 1.0);
    PVText::setOpacity(0.5, pooled.view.get());
    // Dereferences the look-up unchecked, so it needs a colour at the index; the last run has one
    // only after setOpacity. Positions 0, 3 and 7 are the first characters of the three runs.
    const auto colorAt = [&](unsigned long index) {
        return std::get<Color>(*pooled.text().attributeAtIndex(ForegroundColorAttributeName, index));
    };
    EXPECT_EQ(colorAt(0), Color::rgb(1, 0, 0, 0.5));
    // The alpha is replaced, not multiplied: 0.8 becomes 0.5, not 0.4.
    EXPECT_EQ(colorAt(3), Color::rgb(0, 0, 1, 0.5));
    EXPECT_EQ(colorAt(7), Color::rgb(0, 0, 0, 0.5));  // black where it had none
    EXPECT_EQ(PVText::opacityForView(pooled.view.get()), 0.5);

    PooledView empty;
    EXPECT_EQ(PVText::opacityForView(empty.view.get()), 1.0);
    EXPECT_EQ(PVText::opacityForView(nullptr), 1.0);
}

TEST(PVText, NaturalSizeTakesTheWidthOrElseTheWrapWidth) {
    auto words = AttributedString::make("words that wrap", {{FontAttributeName, Font("Helvetica", 20)}});
    // Neither width is given, so this is the unwrapped size, which the calls below halve to force
    // a wrap.
    const platform::Size single = PVText::naturalSizeForTextStorage(words, 0, 0);
    EXPECT_GT(single.width, 100);
    // A wrap width of 1e6 would keep the words on one line, so the greater height below shows that
    // a given width wins over it.
    const platform::Size byWidth = PVText::naturalSizeForTextStorage(words, single.width / 2, 1e6);
    const platform::Size byWrapWidth = PVText::naturalSizeForTextStorage(words, 0, single.width / 2);
    EXPECT_EQ(byWidth, byWrapWidth);
    EXPECT_GT(byWidth.height, single.height);
    // A negative width counts as none, so the wrap width 300 is taken.
    EXPECT_EQ(PVText::layoutSizeForTextStorage(*words, -1, 300), (platform::Size{300, 1e7}));
    EXPECT_EQ(PVText::naturalSizeForTextStorage(nullptr, 100, 100), platform::Size{});
}

TEST(PVFontUtil, FamiliesAndStylesOfFontsAndFontsByThem) {
    struct Case {
        const char* name;
        const char* family;
        const char* style;
    };
    // An unknown name still gives a font, here DejaVu Sans, whose plain style is called "Book"
    // where the Liberation families say "Regular".
    const Case cases[] = {
        {"Helvetica", "Liberation Sans", "Regular"},
        {"Helvetica-Bold", "Liberation Sans", "Bold"},
        {"Times-Italic", "Liberation Serif", "Italic"},
        {"Courier", "Liberation Mono", "Regular"},
        {"NotAFontAnywhere", "DejaVu Sans", "Book"},
        {"DejaVuSansMono-Bold", "DejaVu Sans Mono", "Bold"},
    };
    for (const Case& c : cases) {
        const Font font(c.name, 18);
        EXPECT_EQ(PVFontUtil::fontFamily(&font), c.family) << c.name;
        EXPECT_EQ(PVFontUtil::fontStyle(&font), c.style) << c.name;
        EXPECT_EQ(PVFontUtil::fontSize(&font), 18.0f);
    }
    EXPECT_EQ(PVFontUtil::createFontWithFamily("Liberation Serif", "Bold Italic", 20),
              Font("LiberationSerif-BoldItalic", 20));
    // This family has no style called "Book". Unlike an unknown name given to Font, the request
    // isn't met with a substitute.
    EXPECT_FALSE(PVFontUtil::createFontWithFamily("Liberation Serif", "Book", 20));

    pvtest::LogCapture log;
    EXPECT_FALSE(PVFontUtil::fontFamily(nullptr));
    EXPECT_FALSE(PVFontUtil::fontStyle(nullptr));
    EXPECT_EQ(PVFontUtil::fontSize(nullptr), 0.0f);
    EXPECT_EQ(log.count("inFont is nil..."), 3u);
    EXPECT_FALSE(PVFontUtil::createFontWithFamily(std::nullopt, "Bold", 12));
    EXPECT_FALSE(PVFontUtil::createFontWithFamily("Liberation Sans", "Bold", 0));
    // A size of 0 is reported like a missing family.
    EXPECT_EQ(log.count("one of the parameters is nil..."), 2u);
    EXPECT_TRUE(log.contains("Error in static std::optional<platform::text::Font> PVFontUtil::createFontWithFamily"));
}

TEST(PVFontUtil, PopupsListFamiliesAndKeepTheSelectedStyle) {
    platform::PopUpButton families;
    // An item from before the build must be gone afterwards: the list is replaced, not added to.
    families.addItemWithTitle("left over");
    PVFontUtil::buildFontFamilyPopup(&families);
    EXPECT_EQ(families.itemTitles(), (std::vector<std::string>{"DejaVu Sans", "DejaVu Sans Mono", "DejaVu Serif",
                                                               "Liberation Mono", "Liberation Sans", "Liberation Serif"}));

    platform::PopUpButton styles;
    PVFontUtil::buildFontStylePopup(&styles, "Liberation Sans");
    EXPECT_EQ(styles.itemTitles(), (std::vector<std::string>{"Regular", "Italic", "Bold", "Bold Italic"}));
    EXPECT_EQ(styles.titleOfSelectedItem(), "Regular");
    styles.selectItemWithTitle("Bold");
    // The old selection is looked up by title in the new list, so the title has to be read before
    // the old items go.
    PVFontUtil::buildFontStylePopup(&styles, "Liberation Serif");  // it has "Bold" too
    EXPECT_EQ(styles.titleOfSelectedItem(), "Bold");
    styles.selectItemWithTitle("Bold Italic");
    PVFontUtil::buildFontStylePopup(&styles, "DejaVu Sans");  // it has not: the first
    EXPECT_EQ(styles.itemTitles(), (std::vector<std::string>{"Book", "Bold"}));
    EXPECT_EQ(styles.indexOfSelectedItem(), 0);

    pvtest::LogCapture log;
    PVFontUtil::buildFontStylePopup(&styles, "No Such Family");
    EXPECT_TRUE(log.contains("couldn't get font family members..."));
    EXPECT_EQ(styles.itemTitles(), (std::vector<std::string>{"Book", "Bold"}));  // left as it was
    PVFontUtil::buildFontStylePopup(nullptr, "DejaVu Sans");
    PVFontUtil::buildFontStylePopup(&styles, std::nullopt);
    EXPECT_EQ(log.count("inPopup or inFamily is nil..."), 2u);
    // This message is not part of the two logged above, so they can't satisfy the check.
    PVFontUtil::buildFontFamilyPopup(nullptr);
    EXPECT_TRUE(log.contains("inPopup is nil..."));
}

}  // namespace
