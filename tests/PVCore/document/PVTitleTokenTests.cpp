// Title tokens as an authoring client sees them: the settings, slide and chapter values put into a
// title's text when it renders, in every language's spelling; the bitmaps dropped when a value
// behind a token changes (and only then, and never while updates are off); localized tokens; the
// first preparation of archived and dictionary titles.
#include <PVCore/document/PVDocument.h>
#include <PVCore/items/PVLocalizedStringParser.h>
#include <PVCore/items/PVSlide.h>
#include <PVCore/items/PVTitleItem.h>
#include <PVCore/items/PVTitleTokenObserver.h>
#include <PVCore/model/PVChapter.h>
#include <PVCore/model/PVSettings.h>

#include <Platform/foundation/Bundle.h>
#include <Platform/foundation/KeyedArchiver.h>
#include <Platform/foundation/KeyedUnarchiver.h>
#include <Platform/foundation/RunLoop.h>
#include <Platform/text/AttributedString.h>
#include <Platform/text/Attributes.h>

#include <tests/PVCore/document/TitleTokenTestSupport.h>
#include <tests/support/ImageFixtures.h>

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>

using platform::Value;

namespace {

// Most tests here share one pattern: build slides and titles, pump so that titles are prepared and
// notices delivered, give a title a bitmap, change a value, pump again, then look at the update
// flag and the text. The bitmap has to come after the first pump, as preparation can itself ask
// for a new one, unless preparation is what the test is about.
class TitleTokens : public pvtest::TitleTokenTest {};

TEST_F(TitleTokens, SlideNumberAndCountInEveryLanguage) {
    std::shared_ptr<PVSlide> third;
    for (int i = 0; i < 5; ++i) {
        auto slide = builder.addSlide();
        // Index 2 of five slides, so the number shown must be 3: tokens count from one.
        if (i == 2) third = slide;
    }
    auto english = builder.addTitle(third, "<SLIDE-NUMBER> / <SLIDE-COUNT> <slide-number>");
    auto german = builder.addTitle(third, "<DIA-NUMMER> von <DIA-ANZAHL>");
    // No slide holds this title, so it is handed to pump by name; the others are reached through
    // their slide.
    auto loose = PVTitleItem::titleItemWithText(text("<SLIDE-NUMBER>|<SLIDE-COUNT>"), document(), nullptr);
    // The language of the user does not limit the spellings: the German tokens must work under
    // English and French too.
    for (const char* language : {"en", "de", "fr"}) {
        SCOPED_TRACE(language);
        environment.set("LANGUAGE", language);
        pump({loose});
        EXPECT_EQ(rendered(english), "3 / 5 <slide-number>");  // lower case is no token
        EXPECT_EQ(rendered(german), "3 von 5");
        // A title on no slide has no number, not NotFound + 1.
        EXPECT_EQ(rendered(loose), "|5");
    }
}

TEST_F(TitleTokens, SettingsSlideAndChapterValues) {
    auto slide = builder.addSlide();
    builder.addChapter(slide, "Harbour");
    slide->setNotes(text("Low tide"));
    // An absent value becomes empty text rather than leaving the token standing, and both places
    // in the title are filled.
    document()->settings()->setCopyright(std::nullopt);
    // The inserted text is not searched again. If it were, a value equal to its own token would be
    // replaced without end.
    document()->settings()->setAuthor("<AUTHOR>");  // its own token: inserted once
    document()->settings()->setTitle("Coast");
    auto copyright = builder.addTitle(slide, "<COPYRIGHT> and <COPYRIGHT>");
    auto author = builder.addTitle(slide, "By <AUTHOR>, <AUTEUR>");
    // Spellings of several languages may stand in one title. No address was set, so the last token
    // leaves nothing after the comma and space.
    auto rest = builder.addTitle(slide, "<DIASHOW-TITEL>: <KAPITEL>, <SLIDE-NOTES>, <URL>");
    pump();
    EXPECT_EQ(rendered(copyright), " and ");
    EXPECT_EQ(rendered(author), "By <AUTHOR>, <AUTHOR>");
    EXPECT_EQ(rendered(rest), "Coast: Harbour, Low tide, ");
}

TEST_F(TitleTokens, ReplacedValuesTakeTheAttributesOfTheToken) {
    auto slide = builder.addSlide();
    document()->settings()->setAuthor("Ann Lee");
    using namespace platform::text;
    auto mixed = MutableAttributedString::make("\u00C4 <AUTHOR>!");
    // The token starts at UTF-16 index 2 and is 8 long. Its replacement "Ann Lee" has 7 units, so
    // the colour must cover 2 to 8 and the exclamation mark at 9 must stay without it. Counting
    // UTF-8 bytes would start at 3, since the first letter takes two.
    mixed->addAttribute(ForegroundColorAttributeName, platform::Color::rgb(1, 0, 0), platform::Range{2, 8});
    auto title = PVTitleItem::titleItemWithText(mixed, document(), slide);
    slide->insertObjectInVisualItemsAtIndex(title, 0);
    pump();
    const auto replaced = title->titleByReplacingTokenStrings();
    ASSERT_EQ(replaced->string(), "\u00C4 Ann Lee!");
    platform::Range run;
    EXPECT_TRUE(replaced->attributeAtIndex(ForegroundColorAttributeName, 2, &run));
    EXPECT_EQ(run.location, 2u);  // counted in UTF-16 units: "\u00C4" is one
    EXPECT_EQ(run.length, 7u);
    EXPECT_FALSE(replaced->attributeAtIndex(ForegroundColorAttributeName, 9));
}

TEST_F(TitleTokens, AValueChangeDropsOnlyTheBitmapsOfTitlesHoldingItsToken) {
    auto slide = builder.addSlide();
    auto withToken = builder.addTitle(slide, "By <AUTOR>");
    auto without = builder.addTitle(slide, "No tokens");
    pump();
    giveBitmap(withToken);
    giveBitmap(without);

    // With updates off, the new author reaches the settings but the title keeps its bitmap. The
    // next change uses another name, so it is a real change and not a repeat of the same value.
    document()->setAllowsUpdatingDataModel(false);
    document()->settings()->setAuthor("Ann");
    pump();
    EXPECT_FALSE(withToken->cachedImageNeedsUpdate()) << "updates are off";

    document()->setAllowsUpdatingDataModel(true);
    document()->settings()->setAuthor("Bob");
    pump();
    EXPECT_TRUE(withToken->cachedImageNeedsUpdate());
    EXPECT_FALSE(without->cachedImageNeedsUpdate());
    EXPECT_EQ(rendered(withToken), "By Bob");

    // The slide count reaches the titles that show it.
    auto count = builder.addTitle(slide, "<SLIDE-COUNT>");
    pump();
    giveBitmap(count);
    giveBitmap(without);
    builder.addSlide();
    pump();
    EXPECT_TRUE(count->cachedImageNeedsUpdate());
    EXPECT_FALSE(without->cachedImageNeedsUpdate());
    EXPECT_EQ(rendered(count), "2");

    // The slide's notes and its chapter's name.
    auto notes = builder.addTitle(slide, "<SLIDE-NOTES>");
    auto chapterName = builder.addTitle(slide, "<CHAPTER>");
    // The chapter is added and pumped before the bitmaps are given, so that only the later rename
    // can drop the chapter title's bitmap.
    const auto chapter = builder.addChapter(slide, "Before");
    pump();
    giveBitmap(notes);
    giveBitmap(chapterName);
    slide->setNotes(text("Tide tables"));
    pump();
    EXPECT_TRUE(notes->cachedImageNeedsUpdate());
    // Both titles lie on the same slide, yet a change of the notes must leave the chapter title
    // alone: watching goes by value, not by slide.
    EXPECT_FALSE(chapterName->cachedImageNeedsUpdate());
    chapter->setName("After");
    pump();
    EXPECT_TRUE(chapterName->cachedImageNeedsUpdate());
    EXPECT_EQ(rendered(notes) + "|" + rendered(chapterName), "Tide tables|After");
}

TEST_F(TitleTokens, AnEditOfTheTextChecksForTokensAgain) {
    auto slide = builder.addSlide();
    document()->settings()->setAuthor("Ann");
    auto title = builder.addTitle(slide, "Plain");
    pump();
    EXPECT_EQ(rendered(title), "Plain");
    // The title was first prepared without tokens. The edit must make it render the author and
    // also watch it, which the change to Bob below proves.
    title->setText(text("By <AUTHOR>"));
    pump();
    EXPECT_EQ(rendered(title), "By Ann");
    giveBitmap(title);
    document()->settings()->setAuthor("Bob");
    pump();
    EXPECT_TRUE(title->cachedImageNeedsUpdate());
}

TEST_F(TitleTokens, LocalizedTokens) {
    auto slide = builder.addSlide();
    // One argument in straight quotes and one in curly quotes, as an editor may put them in. It
    // has no English text, so an English user gets nothing rather than one of the others.
    const std::string only = "<LOCALIZED de='Hallo' fr=\u201CBonjour\u201D>";
    const struct {
        // The value of LANGUAGE, which may list several languages in order of preference, parted
        // by colons. For "it:fr" neither language is in the token, and the English text is taken.
        const char* languages;
        std::string text;
        // A region is ignored, so fr_FR finds fr, and the case of the token and its language codes
        // does not matter. When a language occurs twice, the later text wins.
        const char* expected;
    } cases[] = {
        {"en", "[" + only + "]", "[]"},
        {"de", "[" + only + "]", "[Hallo]"},
        {"fr_FR", "[" + only + "]", "[Bonjour]"},
        {"de", "<localized DE=|Gro\u00DF|>", "Gro\u00DF"},
        {"de", "<LOCALIZED de=|Gro\u00DF| en=\"Big\">", "Gro\u00DF| en="},  // a bar does not end the text
        {"it:fr", "<LOCALIZED en='Sea' de='See'> <LOCALIZED en=\u2018Two\u2019>", "Sea Two"},
        {"en", "<LOCALIZED en='first' en='second'>", "second"},
        {"en", "<LOCALIZED en='open> rest", " rest"},  // no closing mark: no argument, no text
    };
    // Each text is checked twice, through a title on a slide and through the parser alone, so the
    // two paths can't drift apart. The language is set before the title is prepared.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        environment.set("LANGUAGE", c.languages);
        auto title = PVTitleItem::titleItemWithText(text(c.text), document(), slide);
        slide->insertObjectInVisualItemsAtIndex(title, 0);
        pump();
        EXPECT_EQ(rendered(title), c.expected);
        EXPECT_EQ(PVLocalizedStringParser::localizeString(c.text), c.expected);
    }
    // An absent text counts as one without tokens. A token that is never closed by an angle
    // bracket is left as it was written.
    EXPECT_FALSE(PVLocalizedStringParser::stringContainsLocalizedTokens(std::nullopt));
    EXPECT_EQ(PVLocalizedStringParser::localizeString("no <LOCALIZED token"), "no <LOCALIZED token");
}

TEST_F(TitleTokens, ALocalizedTitleInAnotherLanguageRendersAgainWhenPrepared) {
    auto slide = builder.addSlide();
    document()->setLanguageCode("DE");
    // Turning updates off rules out the ordinary path by which value changes drop bitmaps. What
    // happens below comes from the language check made at preparation.
    document()->setAllowsUpdatingDataModel(false);  // this step does not ask
    // Document language DE and user language de_CH must count as the same: only the language part
    // is compared, without regard to case.
    environment.set("LANGUAGE", "de_CH");
    auto german = builder.addTitle(slide, "<LOCALIZED de='Hallo' en='Hello'>");
    giveBitmap(german);
    pump();
    EXPECT_FALSE(german->cachedImageNeedsUpdate()) << "the document's language, in another case";

    // The user's language no longer matches the document's, so a bitmap with localized text may
    // show the wrong one. It goes together with its thumbnail file; the title without tokens keeps
    // its bitmap.
    environment.set("LANGUAGE", "en");
    auto english = builder.addTitle(slide, "<LOCALIZED de='Hallo' en='Hello'>");
    auto plain = builder.addTitle(slide, "Hallo");
    giveBitmap(english);
    giveBitmap(plain);
    pump();
    EXPECT_TRUE(english->cachedImageNeedsUpdate());
    EXPECT_FALSE(english->thumbnailFile());
    EXPECT_FALSE(plain->cachedImageNeedsUpdate());
    EXPECT_EQ(rendered(english), "Hello");
}

// Titles render on their own thread while the main thread changes what their tokens show: the
// values come through thread-safe getters (ThreadSanitizer watches), and each render shows one
// whole value.
TEST_F(TitleTokens, RenderingOnAnotherThreadWhileValuesChange) {
    auto slide = builder.addSlide();
    document()->settings()->setAuthor("Ann");
    auto title = builder.addTitle(slide, "<AUTHOR>|<SLIDE-NUMBER>/<SLIDE-COUNT>|<SLIDE-NOTES>");
    // The title is prepared here, before the second thread starts, so its token helpers are in
    // place at the first render.
    pump();
    std::atomic<bool> done{false};
    std::atomic<int> renders{0};
    std::thread renderer([&] {
        // The loop runs until the main thread is done and at least 20 renders have been made, so a
        // quick main thread can't end the test with hardly a render.
        while (!done.load() || renders.load() < 20) {
            const std::string shown = rendered(title);
            // The author alternates between two whole names. A mixed or empty one would mean that
            // a value was read while it was being written.
            EXPECT_TRUE(shown.starts_with("Ann|") || shown.starts_with("Bob|")) << shown;
            ++renders;
        }
    });
    // The last step, i = 39, is odd and sets "Ann" and the notes "39". Slides are added at 0, 10,
    // 20 and 30, which with the first makes five: hence "Ann|1/5|39" at the end.
    for (int i = 0; i < 40; ++i) {
        document()->settings()->setAuthor(i % 2 ? "Ann" : "Bob");
        slide->setNotes(text(std::to_string(i)));
        if (i % 10 == 0) builder.addSlide();
        pump();
    }
    // The flag must be set before the join, or the renderer would never stop. The join has to come
    // before the locals go, because the thread uses them by reference.
    done.store(true);
    renderer.join();
    EXPECT_EQ(rendered(title), "Ann|1/5|39");
}

TEST_F(TitleTokens, ArchivedTitlesDropTheirBitmapWhenPreparedAndDictionaryTitlesKeepIt) {
    auto slide = builder.addSlide();
    auto title = builder.addTitle(slide, "By <AUTHOR>");
    pump();

    const auto data = platform::KeyedArchiver::archivedDataWithRootValue(Value(title));
    // The reader is given the list of classes that a model archive may hold, and the title is
    // taken out of the unarchived value by its type.
    auto archived =
        platform::KeyedUnarchiver::unarchivedValueFromData(data, PVDocument::modelArchiveClasses()).objectAs<PVTitleItem>();
    auto fromPlist = PVModelElement::makeWithPlist<PVTitleItem>(title->plist(), nullptr, nullptr);
    // Both must have been read, since the loop below uses them without asking again.
    ASSERT_TRUE(archived && fromPlist);
    for (const auto& read : {archived, fromPlist}) {
        // A title read on its own has neither slide nor document, and its tokens need both. The
        // bitmap comes after these two calls, so the flags checked below reflect the preparation.
        read->setParentElement(slide);
        read->setDocument(document());
        giveBitmap(read);
    }
    // Setting a parent does not put the titles in the slide's list, so they are passed to pump by
    // name.
    pump({archived, fromPlist});
    EXPECT_TRUE(archived->cachedImageNeedsUpdate());
    EXPECT_FALSE(fromPlist->cachedImageNeedsUpdate());
}

TEST_F(TitleTokens, ThePlayerMakesNoObservers) {
    // Set before the title is made and prepared, because the identifier decides whether token
    // helpers are created. Without them the token stays in the text as written.
    platform::Bundle::mainBundle()->setBundleIdentifier("com.velqo.pvplayer");
    auto slide = builder.addSlide();
    document()->settings()->setAuthor("Ann");
    auto title = builder.addTitle(slide, "By <AUTHOR>");
    pump();
    EXPECT_TRUE(title->titleTokenHelpers().empty());
    EXPECT_EQ(rendered(title), "By <AUTHOR>");
}

TEST_F(TitleTokens, ObserversComeInTheTableOrderWithTheirNamesAndTokens) {
    auto slide = builder.addSlide();
    auto title = builder.addTitle(slide, "x");
    const auto helpers = title->titleTokenHelpers();
    // Asserted rather than expected, as the fixed positions 9 and 25 below would lie outside a
    // shorter list. The helpers exist even though this title's text holds no token.
    ASSERT_EQ(helpers.size(), 27u);
    const auto* first = helpers.front()->tokenKind();
    ASSERT_TRUE(first);
    EXPECT_EQ(first->localizedTokenName(), "Author");
    environment.set("LANGUAGE", "de_AT");
    // The spelling offered follows the language at the time of the call: de_AT gives the German
    // token from the same table row that gave the English name above.
    EXPECT_EQ(first->tokenString(), "<AUTOR>");
    // Turned into a string so that the characters are compared; two plain character pointers would
    // be compared by address.
    EXPECT_EQ(helpers[9]->tokenKind()->english, std::string("<SLIDE-COUNT>"));
    EXPECT_EQ(helpers[25]->tokenKind()->german, std::string("<AUDIO-ANGABEN>"));
    EXPECT_EQ(helpers.back()->tokenKind(), nullptr);  // the localized kind has no table row
}

}  // namespace
