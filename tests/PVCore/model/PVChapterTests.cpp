// Chapters and hotkeys: chapter lengths over the slides, the hotkey's masked flags, text, order and
// forms, and the chapter's dictionary and archive forms.
#include "PVValuesTestSupport.h"

#include <PVCore/document/PVDocument.h>
#include <PVCore/model/PVChapter.h>
#include <PVCore/model/VQHotkey.h>

#include <Platform/foundation/KeyedArchiver.h>
#include <Platform/foundation/KeyedUnarchiver.h>
#include <Platform/foundation/NotificationCenter.h>
#include <Platform/foundation/PropertyList.h>

#include <tests/support/TestSupport.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

using platform::Dictionary;
using platform::Value;

namespace {

// Tests OR low bits such as 0x108 into this mask, so flags kept whole can be told from masked
// ones. On its own it is 1048576, the number in the expected hotkey texts.
constexpr uint64_t kCommand = platform::KeyEvent::CommandKeyMask;

// A slide as the chapters see it: an element of the document that may hold a chapter under "chapter".
class ChapterSlide : public PVModelElement {
public:
    std::shared_ptr<PVChapter> chapter;
    // A slide without a chapter answers "chapter" with a null pointer wrapped in a Value, and the
    // base class handles every other key.
    Value valueForKey(const std::string& key) const override {
        if (key == "chapter") return Value(chapter);
        return PVModelElement::valueForKey(key);
    }

protected:
    // The new slide starts with a null chapter, since nothing here carries the pointer over.
    std::shared_ptr<PVModelElement> newInstance() const override { return platform::make<ChapterSlide>(); }
};

// gtest builds a new fixture for each test, so the document, its undo stack and the chapter list
// don't leak from one test to the next.
class PVChapterTest : public testing::Test {
protected:
    // Slides with a chapter where `names` has a name ("" for none).
    void makeSlides(const std::vector<std::string>& names) {
        PVDocument::Slides slides;
        for (const std::string& name : names) {
            auto slide = PVModelElement::make<ChapterSlide>();
            if (!name.empty()) {
                // The slide is passed as the chapter's parent, and that is what gives the chapter
                // a start index once the slide is in the document.
                slide->chapter = PVChapter::chapterWithName(name, document_, slide);
                // The list counts chapters, not slides: for {"one", "", "two", ""} chapters_[1]
                // belongs to slide 2. It isn't cleared between calls, so chapters of an earlier
                // makeSlides stay at the front.
                chapters_.push_back(slide->chapter);
            }
            slides.push_back(slide);
        }
        // The slides go in as one finished list that replaces the previous one. Start indexes can
        // be asked for after this call, not while the loop runs.
        document_->setSlides(slides);
    }

    std::shared_ptr<PVDocument> document_ = pvtest::makeDocument(true, false);
    std::vector<std::shared_ptr<PVChapter>> chapters_;
};

TEST_F(PVChapterTest, LengthRunsToTheNextChapter) {
    // Chapters sit on slides 0 and 2 of four. The first runs up to the next chapter, 2 - 0 = 2,
    // and the second to the end of the slides, 4 - 2 = 2.
    makeSlides({"one", "", "two", ""});
    EXPECT_EQ(chapters_[0]->startIndex(), 0u);
    EXPECT_EQ(chapters_[0]->length(), 2u);
    EXPECT_EQ(chapters_[1]->startIndex(), 2u);
    EXPECT_EQ(chapters_[1]->length(), 2u);
    // Order follows the start index: 0 comes before 2, hence -1, and the swapped call gives 1.
    EXPECT_EQ(chapters_[0]->compare(*chapters_[1]), -1);
    EXPECT_EQ(chapters_[1]->compare(*chapters_[0]), 1);
    EXPECT_TRUE(chapters_[1]->isEqualToStartIndex(2));
    EXPECT_EQ(chapters_[1]->valueForKey("length"), Value(2ul));

    // The list now holds three chapters, the two old ones first, so back() is the one just made.
    // It starts at slide 2 of 3 and has length 3 - 2 = 1.
    makeSlides({"", "", "last"});
    EXPECT_EQ(chapters_.back()->length(), 1u);
    // Without a parent slide there is no start index, and the length is 0 rather than a run to the
    // end of the slides.
    auto loose = PVChapter::chapterWithName("loose", document_, nullptr);
    EXPECT_EQ(loose->length(), 0u);
    EXPECT_EQ(loose->startIndex(), platform::NotFound);
}

TEST_F(PVChapterTest, IndexIsNeverFound) {
    makeSlides({"one"});
    auto chapter = chapters_[0];
    // The inherited index is not the slide position: this chapter starts at slide 0, yet index()
    // still answers NotFound. Use startIndex() for the position.
    EXPECT_EQ(chapter->index(), platform::NotFound);
    chapter->setNotes("notes");
    std::string text = chapter->description();
    // The heading prints the NotFound index as -1, while the real position follows on the
    // startIndex line.
    EXPECT_NE(text.find("PVChapter -1:\n"), std::string::npos) << text;
    EXPECT_NE(text.find("\tstartIndex = 0\n"), std::string::npos);
    EXPECT_NE(text.find("\tname = \"one\"\n"), std::string::npos);
    EXPECT_NE(text.find("\tnotes = \"notes\"\n"), std::string::npos);
    // No hotkey was set, and the text shows that as a pair of zeros instead of leaving the line
    // out.
    EXPECT_NE(text.find("\thotkey = (0,0)\n"), std::string::npos);
    // A chapter made by name starts expanded, whereas one read from a dictionary without
    // "expanded" does not.
    EXPECT_NE(text.find("\texpanded = YES\n"), std::string::npos);
}

TEST_F(PVChapterTest, AnUnchangedNamePostsNothingAndRecordsNoUndo) {
    // The parent here is the document itself, which is enough for a test of the name and its undo.
    auto chapter = PVChapter::chapterWithName("Intro", document_, document_);
    int posts = 0;
    // The observer is tied to this one chapter as sender, so a post from another object would not
    // raise the count.
    auto token = platform::NotificationCenter::defaultCenter().addObserverForName(
        PVChapterDidChangeNameNotification, Value(chapter), [&](const platform::Notification&) { ++posts; });
    chapter->setName("Intro");
    EXPECT_EQ(posts, 0);
    // This also shows that making the chapter left no undo step, so the single undo below can only
    // take back the change to "Opening".
    EXPECT_FALSE(document_->undoManager()->canUndo());
    chapter->setName("Opening");
    EXPECT_EQ(posts, 1);
    document_->undoManager()->undo();
    EXPECT_EQ(chapter->name(), "Intro");
    // A nil name becomes one space, not an empty string.
    chapter->setNilValueForKey("name");
    EXPECT_EQ(chapter->name(), " ");
    // The block holds a reference to the local `posts`, so it has to be unregistered before the
    // test returns.
    platform::NotificationCenter::defaultCenter().removeObserver(token);
}

TEST_F(PVChapterTest, DictionaryAndArchiveForms) {
    auto chapter = PVChapter::chapterWithName("Intro", document_, nullptr);
    chapter->setNotes("first part");
    chapter->setColor(PVColor::colorWithRed(0.5, 0.25, 0, 1));
    // 0x108 lies outside the flags a hotkey uses. It is added to see which forms carry the flags
    // unmasked.
    chapter->setHotkey(VQHotkey::hotkeyWithKeyCode(9, kCommand | 0x108));
    chapter->setExpanded(false);
    Value plist = chapter->plist();
    // The dictionary form keeps the extra bits, so writing and reading a chapter doesn't narrow
    // the stored flags.
    EXPECT_EQ(plist.get("hotkey"), Value(Dictionary{{"KeyCode", 9L}, {"ModifierFlags", kCommand | 0x108}}));
    // The chapter has no slide, and the missing position is written out as NotFound rather than
    // omitted.
    EXPECT_EQ(plist.get("startIndex"), Value(platform::NotFound));

    auto read = PVModelElement::makeWithPlist<PVChapter>(plist, document_, nullptr);
    ASSERT_TRUE(read);
    EXPECT_EQ(read->name(), "Intro");
    EXPECT_EQ(read->notes(), "first part");
    EXPECT_TRUE(read->color()->isEqualToColor(chapter->color().get()));
    // The colour read from the nested dictionary is attached to the new chapter, which makes the
    // chapter its parent element.
    EXPECT_EQ(read->color()->parentElement(), read);
    // Hotkey equality looks at the masked flags, so this line alone wouldn't notice a loss of
    // 0x108.
    EXPECT_TRUE(read->hotkey()->isEqualTo(chapter->hotkey().get()));
    EXPECT_FALSE(read->isExpanded());

    // Each entry lacks something: the colour has alpha 0, the hotkey has a key code but no flags,
    // and "expanded" is absent.
    Value bare = Dictionary{{"name", "x"}, {"color", Dictionary{{"red", 1.0}, {"alpha", 0.0}}},
                            {"hotkey", Dictionary{{"KeyCode", 3}}}};
    auto sparse = PVModelElement::makeWithPlist<PVChapter>(bare, document_, nullptr);
    EXPECT_FALSE(sparse->color());     // alpha 0: dropped
    EXPECT_FALSE(sparse->hotkey());    // no "ModifierFlags"
    EXPECT_FALSE(sparse->isExpanded());  // no "expanded"

    // The unarchiver is given the classes it may create, so the nested colour and hotkey must be
    // named along with the chapter.
    auto classes = platform::KeyedUnarchiver::propertyListClassesAnd({"PVChapter", "PVColor", "VQHotkey"});
    auto back = platform::KeyedUnarchiver::unarchivedValueFromData(
                    platform::KeyedArchiver::archivedDataWithRootValue(Value(chapter)), classes)
                    .objectAs<PVChapter>();
    ASSERT_TRUE(back);
    EXPECT_EQ(back->name(), "Intro");
    EXPECT_EQ(back->notes(), "first part");
    EXPECT_TRUE(back->color()->isEqualToColor(chapter->color().get()));
    EXPECT_EQ(back->hotkey()->keyCode(), 9);
    // The raw flags are read through the dictionary because modifierFlags() would hide the extra
    // bits.
    EXPECT_EQ(back->hotkey()->dictionaryRepresentationAndError().get("ModifierFlags"), Value(kCommand | 0x108));
    EXPECT_FALSE(back->isExpanded());

    auto copy = std::static_pointer_cast<PVChapter>(chapter->copy());
    // The copy is deep: colour and hotkey are new objects, so changing the copy's colour leaves
    // the original's alone.
    EXPECT_NE(copy->color(), chapter->color());
    EXPECT_TRUE(copy->color()->isEqualToColor(chapter->color().get()));
    EXPECT_NE(copy->hotkey(), chapter->hotkey());
    EXPECT_EQ(copy->name(), "Intro");
}

TEST(VQHotkey, EmptyHotkeyHasNoText) {
    auto empty = VQHotkey::emptyHotkey();
    EXPECT_EQ(empty->keyCode(), -1);
    // An empty hotkey has no string value at all, while description() turns that into an empty
    // string.
    EXPECT_FALSE(empty->stringValue());
    EXPECT_EQ(empty->description(), "");
    EXPECT_FALSE(empty->debugDescription());
    EXPECT_FALSE(empty->attributedStringValue());
    EXPECT_EQ(empty->dictionaryRepresentationAndError(), Value(Dictionary{{"KeyCode", -1L}, {"ModifierFlags", 0ul}}));
    // 4294967295 is 0xFFFFFFFF, which as a signed 32-bit number is -1, so a key code written
    // unsigned still reads as the empty one.
    EXPECT_EQ(VQHotkey::hotkeyWithDictionary(Dictionary{{"KeyCode", 4294967295L}, {"ModifierFlags", 0}})->keyCode(), -1);
}

TEST(VQHotkey, FlagsAreMaskedForUseAndKeptWhole) {
    // The same hotkey gives two views of its flags: modifierFlags() drops 0x108, and the
    // dictionary form returns what was passed in.
    auto hotkey = VQHotkey::hotkeyWithKeyCode(12, kCommand | 0x108);
    EXPECT_EQ(hotkey->modifierFlags(), kCommand);
    EXPECT_EQ(hotkey->dictionaryRepresentationAndError().get("ModifierFlags"), Value(kCommand | 0x108));
    // Equality uses the key code and the masked flags, so hotkeys that differ just in the extra
    // bits are equal.
    EXPECT_TRUE(hotkey->isEqualTo(VQHotkey::hotkeyWithKeyCode(12, kCommand).get()));
    EXPECT_FALSE(hotkey->isEqualTo(VQHotkey::hotkeyWithKeyCode(13, kCommand).get()));
    // The text is the key code, a space and the masked flags in decimal.
    EXPECT_EQ(hotkey->stringValue(), "12 1048576");
    EXPECT_EQ(hotkey->debugDescription(), "12 1048576 - ModifierFlags:1048576 KeyCode:12");
    auto centred = hotkey->attributedStringValue();
    ASSERT_TRUE(centred);
    EXPECT_EQ(centred->string(), "12 1048576");
    EXPECT_EQ(std::get<platform::text::ParagraphStyle>(*centred->attributeAtIndex("NSParagraphStyle", 0)).alignment,
              platform::text::TextAlignment::Center);
    // A copy takes over the masked flags, so its dictionary form no longer has the 0x108 of the
    // original.
    EXPECT_EQ(hotkey->copy()->dictionaryRepresentationAndError().get("ModifierFlags"), Value(kCommand));

    platform::KeyEvent event{0x31, kCommand | 0x8};
    auto pressed = VQHotkey::hotkeyWithEvent(&event);
    EXPECT_EQ(pressed->keyCode(), 0x31);
    EXPECT_EQ(pressed->dictionaryRepresentationAndError().get("ModifierFlags"), Value(kCommand | 0x8));
    // A null event gives a null hotkey, not an empty one.
    EXPECT_FALSE(VQHotkey::hotkeyWithEvent(nullptr));

    // Each flag adds one character, with no separator between them, and zero flags give an empty
    // string.
    EXPECT_EQ(VQHotkey::modifierStringForModifierFlags(
                  uint32_t(kCommand | platform::KeyEvent::ControlKeyMask | platform::KeyEvent::ShiftKeyMask)),
              "@^$");
    EXPECT_EQ(VQHotkey::modifierStringForModifierFlags(0), "");
}

TEST(VQHotkey, OrderIsNumeric) {
    // With 9 and 10 a comparison of the texts would put "10" first. The expected -1 holds only for
    // numbers.
    auto nine = VQHotkey::hotkeyWithKeyCode(9, kCommand);
    auto ten = VQHotkey::hotkeyWithKeyCode(10, kCommand);
    EXPECT_EQ(nine->compare(ten.get()), -1);
    EXPECT_EQ(ten->compare(nine.get()), 1);
    // A real key sorts before the empty hotkey. With the empty hotkey as receiver, or a null
    // argument, the answer is 0.
    EXPECT_EQ(nine->compare(VQHotkey::emptyHotkey().get()), -1);
    EXPECT_EQ(VQHotkey::emptyHotkey()->compare(nine.get()), 0);
    EXPECT_EQ(nine->compare(nullptr), 0);
    EXPECT_EQ(VQHotkeyCompareDictionaries(nine->dictionaryRepresentationAndError(),
                                          ten->dictionaryRepresentationAndError()),
              -1);
    // A dictionary without the hotkey keys can't be ordered and compares as 0.
    EXPECT_EQ(VQHotkeyCompareDictionaries(Value::dictionary(), ten->dictionaryRepresentationAndError()), 0);
}

TEST(VQHotkey, PlistlibSeesTheArchiveKeys) {
    pvtest::TemporaryDirectory dir;
    auto hotkey = VQHotkey::hotkeyWithKeyCode(9, kCommand | 0x108);
    const auto write = [&](const char* name, const platform::Data& bytes) {
        // The stream is a temporary, closed at the end of this statement, so the bytes are on disk
        // before Python opens the file.
        std::ofstream(dir / name, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    };
    write("archive", platform::KeyedArchiver::archivedDataWithRootValue(Value(hotkey)));
    // These are the archive's own keys, which differ from the dictionary form's "KeyCode" and
    // "ModifierFlags". "modfierFlags" is spelled as the archive has it, and changing either side
    // alone would fail the check.
    Value seen = Dictionary{{"class", "VQHotkey"}, {"keyCode", 9}, {"modfierFlags", long(kCommand | 0x108)}};
    write("expected", platform::PropertyList::write(seen, platform::PropertyListFormat::Binary));
    // The paths are quoted for the shell, so a directory with spaces still arrives as one
    // argument.
    std::string line = "python3 '" + (pvtest::sourceDir() / "tests/support/keyed_archive_interop.py").string() +
                       "' check '" + (dir / "archive").string() + "' '" + (dir / "expected").string() + "'";
    EXPECT_EQ(std::system(line.c_str()), 0);
}

}  // namespace
