// The show's settings: new settings from user defaults and the user's name, the dictionary form
// with the older snippet keys, the archive form and copies of every field, setters and validation.
#include "PVValuesTestSupport.h"

#include <PVCore/document/PVDocument.h>
#include <PVCore/document/PVMediaFileRef.h>
#include <PVCore/model/PVSettings.h>

#include <Platform/foundation/Exception.h>
#include <Platform/foundation/KeyedArchiver.h>
#include <Platform/foundation/KeyedUnarchiver.h>
#include <Platform/foundation/UUID.h>

#include <tests/support/ScopedEnvironment.h>

#include <gtest/gtest.h>

#include <cmath>

using platform::Dictionary;
using platform::Value;

namespace {

// Every field of the settings in a comparable form; children by their dictionaries without uuid.
Value fields(const PVSettings& settings) {
    // The uuid is dropped so that two children with equal content compare equal even if their
    // uuids differ. A missing child becomes a null Value, which keeps it distinct from a child
    // that is present.
    const auto child = [](const std::shared_ptr<PVModelElement>& element) {
        if (!element) return Value();
        Value plist = element->plist();
        plist.asDictionary().erase("uuid");
        return plist;
    };
    Value all = Value::dictionary();
    // These are read by key, so the comparison also exercises valueForKey() for each name in the
    // list.
    for (const char* key : {"initialized", "identifier", "width", "height", "resizeBehavior", "loops",
                            "backgroundOpacity", "backgroundLocked", "backgroundHidden", "foregroundOpacity",
                            "foregroundLocked", "foregroundHidden", "displayInfo", "author", "organization",
                            "copyright", "notes", "url", "email", "title", "subtitle", "mutedAudioTracks"})
        all.set(key, settings.valueForKey(key));
    all.set("backgroundColor", child(settings.backgroundColor()));
    all.set("backgroundFile", child(settings.backgroundFile()));
    all.set("backgroundTransform", child(settings.backgroundTransform()));
    all.set("foregroundFile", child(settings.foregroundFile()));
    all.set("foregroundTransform", child(settings.foregroundTransform()));
    // Without snippet info the three keys are left out altogether, so settings with and without it
    // compare as different.
    if (auto snippet = settings.snippetInfo()) {
        all.set("snippetIdentifier", snippet->identifier() ? Value(*snippet->identifier()) : Value());
        all.set("snippetSortPriority", long(snippet->sortPriority()));
        all.set("snippetDisplayNames", snippet->displayNames());
    }
    return all;
}

class PVSettingsTest : public testing::Test {
protected:
    void SetUp() override { useName("Ada Lovelace"); }
    // The environment is shared static state of PVSettings; replacing it with an empty one keeps
    // the fixed name and year out of tests that run later.
    void TearDown() override { PVSettings::setEnvironment({}); }

    static void useName(std::optional<std::string> name) {
        // The name is captured by value because the function is called long after useName() has
        // returned. std::nullopt stands for a system that gives no user name.
        PVSettings::setEnvironment({[name] { return name; }, [] { return 2031; }});
    }

    // Member initializers run before SetUp(), so this document is made before the fixed name is in
    // place. The tests that depend on the name therefore create their own settings.
    std::shared_ptr<PVDocument> document_ = pvtest::makeDocument(true, false);
};

// Chooses values that differ from the ones new settings start with, such as 1920 for 3840 or
// `loops` true for false, so a field lost on the way shows up as a difference. Background and
// foreground also differ from each other, 0.25 against 0.75 for opacity, so swapped layers are
// noticed.
std::shared_ptr<PVSettings> everyFieldSet(const std::shared_ptr<PVDocument>& document) {
    auto settings = PVSettings::settingsWithDocument(document);
    settings->setInitialized(true);
    settings->setIdentifier("com.example.show");
    settings->setWidth(1920);
    settings->setHeight(1080);
    settings->setResizeBehavior(3);
    settings->setLoops(true);
    settings->setBackgroundColor(PVColor::colorWithRed(0.2, 0.4, 0.6, 0.5));
    settings->setBackgroundFile(PVFileRef::fileRefWithURL<PVMediaFileRef>(platform::URL::fileURLWithPath("/srv/back.png")));
    settings->setBackgroundTransform(PVTransform::transformWithPosition({10, -20}, 1.5, 30));
    settings->setBackgroundOpacity(0.25);
    settings->setBackgroundLocked(true);
    settings->setBackgroundHidden(true);
    settings->setForegroundFile(PVFileRef::fileRefWithURL<PVMediaFileRef>(platform::URL::fileURLWithPath("/srv/logo.png")));
    settings->setForegroundTransform(PVTransform::transformWithPosition({-5, 5}, 0.5, -90));
    settings->setForegroundOpacity(0.75);
    settings->setForegroundLocked(true);
    settings->setForegroundHidden(true);
    settings->setDisplayInfo(true);
    settings->setAuthor("Author");
    settings->setOrganization("Organization");
    settings->setCopyright("Copyright");
    settings->setNotes("Notes");
    settings->setUrl("https://example.com/");
    settings->setEmail("ada@example.com");
    settings->setTitle("Title");
    settings->setSubtitle("Subtitle");
    settings->setMutedAudioTracks(Value::array({10, 30}));
    // The snippet info is changed in place: new settings already own one, so there is no need to
    // create and set it.
    settings->snippetInfo()->setIdentifier("com.example.snippet");
    settings->snippetInfo()->setSortPriority(3);
    settings->snippetInfo()->setDisplayNames(Dictionary{{"en", "Show"}});
    return settings;
}

TEST_F(PVSettingsTest, NewSettingsFromUntouchedDefaults) {
    auto settings = PVSettings::settingsWithDocument(document_);
    EXPECT_EQ(settings->document(), document_);
    EXPECT_EQ(settings->parentElement(), document_);
    EXPECT_FALSE(settings->isInitialized());
    // rfind() with start position 0 can match only at the beginning, which makes this a test for
    // the prefix.
    EXPECT_EQ(settings->identifier()->rfind("com.velqo.pictorello.", 0), 0u);
    // The prefix is 21 characters long, so the rest of the identifier from index 21 must be a UUID
    // by itself.
    EXPECT_TRUE(platform::isUUIDString(settings->identifier()->substr(21)));
    // A second settings object for the same document gets another identifier, so the UUID is made
    // per object and not per document.
    EXPECT_NE(settings->identifier(), PVSettings::settingsWithDocument(document_)->identifier());
    EXPECT_EQ(settings->width(), 3840);
    EXPECT_EQ(settings->height(), 2160);
    EXPECT_EQ(settings->resizeBehavior(), 1);
    EXPECT_FALSE(settings->loops());
    EXPECT_TRUE(settings->backgroundColor()->isEqualToColor(PVColor::colorWithRed(0, 0, 0, 1).get()));
    EXPECT_FALSE(settings->backgroundFile());
    EXPECT_FALSE(settings->foregroundFile());
    // Unlike the two files, which start out null, both transforms exist from the beginning and are
    // tied to these settings as parent and to the document.
    for (const auto& transform : {settings->backgroundTransform(), settings->foregroundTransform()}) {
        ASSERT_TRUE(transform);
        EXPECT_TRUE(transform->isEqualToTransform(*PVTransform::transformWithPosition({0, 0}, 1, 0)));
        EXPECT_EQ(transform->parentElement(), settings);
        EXPECT_EQ(transform->document(), document_);
    }
    EXPECT_EQ(settings->backgroundOpacity(), 1.0);
    EXPECT_EQ(settings->foregroundOpacity(), 1.0);
    EXPECT_FALSE(settings->displayInfo());
    EXPECT_EQ(settings->author(), "Ada Lovelace");
    EXPECT_EQ(settings->copyright(), "\xC2\xA9" "2031 Ada Lovelace");
    EXPECT_EQ(settings->title(), "My Great Slideshow");  // from the framework's strings table
    EXPECT_FALSE(settings->notes());
    EXPECT_FALSE(settings->subtitle());
    ASSERT_TRUE(settings->snippetInfo());
    EXPECT_FALSE(settings->snippetInfo()->identifier());
    EXPECT_EQ(settings->snippetInfo()->parentElement(), settings);
    EXPECT_TRUE(settings->mutedAudioTracks().isNull());
    EXPECT_EQ(settings->stageSize(), (platform::Size{3840, 2160}));
}

TEST_F(PVSettingsTest, WithoutAUserNameTheStoredAuthorAndABlankStay) {
    useName(std::nullopt);
    auto settings = PVSettings::settingsWithDocument(document_);
    EXPECT_EQ(settings->author(), "");
    // The space between year and name stays even when the name is empty.
    EXPECT_EQ(settings->copyright(), "\xC2\xA9" "2031 ");

    // The stored author only fills in when the system gives no name: it is returned here, hidden
    // once the name is back, and gone after it is set to nullopt.
    PVSettings::setDefaultAuthor("Stored Name");
    EXPECT_EQ(PVSettings::defaultAuthor(), "Stored Name");
    useName("Ada Lovelace");
    EXPECT_EQ(PVSettings::defaultAuthor(), "Ada Lovelace");  // the system's name comes first
    PVSettings::setDefaultAuthor(std::nullopt);
    useName(std::nullopt);
    EXPECT_EQ(PVSettings::defaultAuthor(), "");

    PVSettings::setDefaultCopyright("ignored");
    EXPECT_EQ(PVSettings::defaultCopyright(), "\xC2\xA9" "2031 ");
    PVSettings::setDefaultCopyright(std::nullopt);
    PVSettings::setDefaultResizeBehavior(5);
    // Likewise, storing 5 leaves the reported default at 1.
    EXPECT_EQ(PVSettings::defaultResizeBehavior(), 1);
}

TEST_F(PVSettingsTest, BothFormsAndCopiesCarryEveryField) {
    auto settings = everyFieldSet(document_);
    // Taken before anything is written. Writing raises the snippet's revision, but fields() leaves
    // the revision out, so the later comparisons are not disturbed by it.
    Value expected = fields(*settings);

    Value plist = settings->plist();
    // The dictionary form spells this key "URL", while fields() and the property use "url"; a
    // reader looking for the lower-case key in the dictionary would find nothing.
    EXPECT_EQ(plist.get("URL"), Value("https://example.com/"));
    EXPECT_EQ(plist.get("mutedAudioTracks"), Value::array({10, 30}));
    auto read = PVModelElement::makeWithPlist<PVSettings>(plist, document_, document_);
    ASSERT_TRUE(read);
    EXPECT_EQ(fields(*read), expected) << fields(*read).description();
    // Equal content is not enough: the children read back must name the new object as their
    // parent, not the settings they were written from.
    EXPECT_EQ(read->backgroundColor()->parentElement(), read);
    EXPECT_EQ(read->backgroundFile()->parentElement(), read);

    // The unarchiver is given the classes it may create, so the list needs the settings and the
    // class of each child they hold, besides the property list classes.
    auto classes = platform::KeyedUnarchiver::propertyListClassesAnd(
        {"PVSettings", "PVColor", "PVMediaFileRef", "PVTransform", "PVSnippetInfo"});
    auto archived = platform::KeyedUnarchiver::unarchivedValueFromData(
                        platform::KeyedArchiver::archivedDataWithRootValue(Value(settings)), classes)
                        .objectAs<PVSettings>();
    ASSERT_TRUE(archived);
    EXPECT_EQ(fields(*archived), expected) << fields(*archived).description();
    EXPECT_EQ(archived->backgroundTransform()->parentElement(), archived);

    auto copy = std::static_pointer_cast<PVSettings>(settings->copy());
    EXPECT_EQ(fields(*copy), expected);
    // The copy is deep: its children are new objects with the copy as parent, so changing one of
    // them cannot reach the original.
    EXPECT_NE(copy->backgroundColor(), settings->backgroundColor());
    EXPECT_EQ(copy->backgroundColor()->parentElement(), copy);
    EXPECT_NE(copy->snippetInfo(), settings->snippetInfo());
    // Changes the copy and then looks at the original, to show that the two do not share one track
    // list.
    copy->setMutedAudioTracks(Value::array({0}));
    EXPECT_EQ(settings->mutedAudioTracks(), Value::array({10, 30}));
}

TEST_F(PVSettingsTest, ReadingKeepsDefaultsForMissingKeysAndStoresValuesAsTheyAre) {
    auto read = [&](Value plist) { return PVModelElement::makeWithPlist<PVSettings>(plist, document_, document_); };
    // Only the height is given, so the width must keep the default of 3840 and not become 0.
    EXPECT_EQ(read(Dictionary{{"height", 100}})->width(), 3840);
    EXPECT_EQ(read(Dictionary{{"width", 0}})->width(), 0);  // only validation makes it 1
    auto muted = read(Dictionary{{"mutedAudioTracks", Value::array({10, 30})}});
    EXPECT_EQ(muted->mutedAudioTracks(), Value::array({10, 30}));
    EXPECT_EQ(muted->plist().get("mutedAudioTracks"), Value::array({10, 30}));
    // A child of the wrong kind is a reading error, which the document reports.
    EXPECT_THROW(read(Dictionary{{"backgroundColor", "not a colour"}}), platform::Exception);

    auto snippet = PVSnippetInfo::snippetInfoWithDocument(nullptr, nullptr);
    // Set to 1 so that it clashes with the 5 in the older top-level key below and shows which of
    // the two wins.
    snippet->setSortPriority(1);
    snippet->setIdentifier("com.example.snippet");
    // Mixes both layouts in one dictionary: a nested snippet and the older keys beside it. The
    // older keys win where they are present, so the priority becomes 5, while the identifier,
    // which has no older key here, still comes from the nested snippet.
    auto older = read(Dictionary{{"snippetInfo", snippet->plist()},
                                 {"snippetSortPriority", 5},
                                 {"snippetIsUniversal", true},
                                 {"snippetInstallationPath", "Snippets"},
                                 {"snippetDisplayNames", Dictionary{{"en", "Old"}}}});
    EXPECT_EQ(older->snippetInfo()->sortPriority(), 5);
    EXPECT_EQ(older->snippetInfo()->identifier(), "com.example.snippet");
    EXPECT_TRUE(older->snippetInfo()->isUniversal());
    EXPECT_EQ(older->snippetInfo()->installationPath(), "Snippets");
    EXPECT_EQ(older->snippetInfo()->displayNames(), Value(Dictionary{{"en", "Old"}}));
    Value written = older->plist();
    // The older keys are read but not written back, so their values survive only inside the nested
    // snippet info.
    EXPECT_FALSE(written.contains("snippetSortPriority"));
    EXPECT_FALSE(written.contains("snippetDisplayNames"));
    // An older key also works alone: with no nested snippet in the dictionary, the value goes into
    // the snippet info that the settings have by default.
    EXPECT_EQ(read(Dictionary{{"snippetSortPriority", 7}})->snippetInfo()->sortPriority(), 7);

    EXPECT_THROW(read(Dictionary{{"snippetInfo", platform::Data{1, 2, 3}}}), platform::Exception);
}

TEST_F(PVSettingsTest, WritingTwiceRaisesTheSnippetRevisionByTwo) {
    auto settings = PVSettings::settingsWithDocument(document_);
    // Called only for its side effect; plist() is not a pure read, since each call raises the
    // snippet's revision by one.
    settings->plist();
    settings->plist();
    EXPECT_EQ(settings->snippetInfo()->revision(), 2);
}

TEST_F(PVSettingsTest, LayerSettersReplaceNothingWithDefaults) {
    auto settings = PVSettings::settingsWithDocument(document_);
    settings->setBackgroundColor(PVColor::colorWithRed(1, 0, 0, 1));
    // Null does not clear the layer's colour but puts the default, opaque black, in its place, so
    // backgroundColor() still returns an object with the right parent.
    settings->setBackgroundColor(nullptr);
    EXPECT_TRUE(settings->backgroundColor()->isEqualToColor(PVColor::colorWithRed(0, 0, 0, 1).get()));
    EXPECT_EQ(settings->backgroundColor()->parentElement(), settings);
    // Empties the undo history so that canUndo() below speaks only for the next setter. That one
    // sets a colour equal to the current one, which must record nothing.
    document_->undoManager()->removeAllActions();
    settings->setBackgroundColor(PVColor::colorWithRed(0, 0, 0, 1));
    EXPECT_FALSE(document_->undoManager()->canUndo());

    PVSettings::setDefaultBackgroundTransform(PVTransform::transformWithPosition({7, 8}, 2, 0));
    // Null takes the default as it stands at the time of the call, hence {7, 8} and 2 and not the
    // values new settings began with.
    settings->setBackgroundTransform(nullptr);
    EXPECT_TRUE(settings->backgroundTransform()->isEqualToTransform(*PVTransform::transformWithPosition({7, 8}, 2, 0)));
    // The default is static and would otherwise stay in force for later tests.
    PVSettings::setDefaultBackgroundTransform(nullptr);

    // Kept so that the undo can be checked by identity: the same object has to come back, not an
    // equal new one. While it is replaced, it has no parent.
    auto old = settings->backgroundColor();
    settings->setBackgroundColor(PVColor::colorWithRed(0.2, 0.4, 0.6, 0.5));
    EXPECT_FALSE(old->parentElement());
    EXPECT_EQ(settings->stageColor(), platform::Color::rgb(0.2, 0.4, 0.6, 0.5));
    document_->undoManager()->undo();
    EXPECT_EQ(settings->backgroundColor(), old);
}

TEST_F(PVSettingsTest, SettersRecordUndoWhereTheClassSays) {
    auto settings = PVSettings::settingsWithDocument(document_);
    settings->setWidth(1280);
    settings->setAuthor("Someone");
    EXPECT_TRUE(document_->undoManager()->canUndo());
    // A single undo takes back both the width and the author, so the two changes were recorded in
    // one group.
    document_->undoManager()->undo();
    EXPECT_EQ(settings->width(), 3840);
    EXPECT_EQ(settings->author(), "Ada Lovelace");

    // Starts again with an empty history, so that any action found at the end must come from the
    // five setters that follow.
    document_->undoManager()->removeAllActions();
    settings->setIdentifier("plain");
    settings->setBackgroundLocked(true);
    settings->setDisplayInfo(true);
    settings->setMutedAudioTracks(Value::array({20}));
    // The undo above brought the width back to 3840, so this sets the value it already has; a
    // width that really changed would be recorded.
    settings->setWidth(3840);  // equal
    EXPECT_FALSE(document_->undoManager()->canUndo());
}

TEST_F(PVSettingsTest, ValidationClampsInPlace) {
    auto settings = PVSettings::settingsWithDocument(document_);
    // `proposed` goes in and `validated` must come out: sizes are raised to at least 1, opacities
    // are held between 0 and 1, and values already in range pass unchanged. NaN has a row of its
    // own because it compares false with both limits; it must become 0.
    struct Case {
        const char* key;
        Value proposed;
        Value validated;
    };
    const Case cases[] = {
        {"width", Value(0), Value(1L)},
        {"height", Value(-5), Value(1L)},
        {"width", Value(640), Value(640)},
        {"backgroundOpacity", Value(-0.2), Value(0.0)},
        {"foregroundOpacity", Value(1.5), Value(1.0)},
        {"foregroundOpacity", Value(std::nan("")), Value(0.0)},
        {"backgroundOpacity", Value(0.5), Value(0.5)},
    };
    for (const Case& c : cases) {
        // Validation rewrites its argument, so it works on a copy and the failure message can
        // still show the value that was proposed.
        Value value = c.proposed;
        // True even when the value had to be clamped: an out-of-range value is corrected, not
        // rejected.
        EXPECT_TRUE(settings->validateValue(value, c.key));
        EXPECT_EQ(value, c.validated) << c.key << " " << c.proposed.description();
    }
}

TEST_F(PVSettingsTest, DescriptionListsTheFields) {
    auto settings = everyFieldSet(document_);
    std::string text = settings->description();
    // Each piece is searched for separately, so their order is not checked. The tabs and line ends
    // tie a piece to a whole line, except for the transform, where only the start of the line is
    // compared. The opacity 0.25 is expected with three decimals, as 0.250.
    for (const char* line : {"PVSettings:\n", "\tidentifier = \"com.example.show\"\n", "\twidth = 1920\n",
                             "\tloops = YES\n", "\tbackgroundTransform: ", "\tbackgroundOpacity = 0.250\n",
                             "\turl = \"https://example.com/\"\n", "\tsubtitle = \"Subtitle\"\n"})
        EXPECT_NE(text.find(line), std::string::npos) << line << "\n" << text;
}

TEST(PVDocumentSettings, ANewDocumentMakesItsSettingsAndTakesTheUsersLanguage) {
    pvtest::ScopedEnvironment environment;
    // Must be set before the document is made, which is when the language is taken. The region is
    // cut off, so "pt_BR" gives "pt".
    environment.set("LANGUAGE", "pt_BR");
    auto document = PVDocument::make();
    ASSERT_TRUE(document->settings());
    EXPECT_EQ(document->settings()->document(), document);
    EXPECT_EQ(document->settings()->parentElement(), document);
    EXPECT_EQ(document->languageCode(), "pt");
    auto replacement = PVSettings::settingsWithDocument(document);
    document->setSettings(replacement);
    // Reads the replacement back by key, which shows that key access follows the setter and does
    // not return the settings the document first made.
    EXPECT_EQ(document->valueForKey("settings"), Value(replacement));
}

}  // namespace
