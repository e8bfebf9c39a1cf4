// PVDocument: reading and writing packages. The reader's error table on packages made here (each
// left byte for byte as it was), the values it takes or defaults, older chapter lists, the clamped
// "loadThreadSleep", other document types; a show written by the package builder read back whole,
// saving into a new package with its media, and the committed demo show.
#include <PVCore/document/PVDocument.h>
#include <PVCore/document/PVFileRef.h>
#include <PVCore/document/PVMediaFileRef.h>
#include <PVCore/items/PVAudioItem.h>
#include <PVCore/items/PVImageItem.h>
#include <PVCore/items/PVMovieItem.h>
#include <PVCore/items/PVSlide.h>
#include <PVCore/items/PVTitleItem.h>
#include <PVCore/model/PVChapter.h>
#include <PVCore/model/PVError.h>
#include <PVCore/model/PVSettings.h>

#include <Platform/foundation/Bundle.h>
#include <Platform/foundation/PropertyList.h>
#include <Platform/foundation/UUID.h>
#include <Platform/foundation/UserDefaults.h>

#include <tests/PVCore/document/DocumentTestSupport.h>
#include <tests/support/ImageFixtures.h>
#include <tests/support/LogCapture.h>
#include <tests/support/PackageBuilder.h>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cerrno>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>

namespace fs = std::filesystem;
using platform::URL;
using platform::Value;

namespace {

class DocumentPackages : public pvtest::CacheHomeTest {
protected:
    // A small show written by the builder: two slides of 4 and 6 s, a picture and a title on the
    // first, a chapter on the second. Its dictionary is the base of the crafted packages.
    void SetUp() override {
        // SetUp runs before each test, so each gets a newly written show. After a fatal failure
        // here the test body isn't run, so no test works with an empty base.
        pvtest::PackageBuilder show(scratch / "Base.pvs");
        auto first = show.addSlide({.duration = 4});
        show.addPicture(first);
        show.addTitle(first, "Hello");
        show.addChapter(show.addSlide({.duration = 6}), "Second");
        ASSERT_EQ(show.save(), nullptr);
        // Read back from disk and not built in code, so the crafted packages differ from a
        // properly saved one just where a test changes them.
        base = platform::PropertyList::read(pvtest::readFile(scratch / "Base.pvs/Slideshow.plist"));
    }

    // A package at `name` holding the dictionary, its Files linked to the base show's.
    fs::path craft(const std::string& name, const Value& root) {
        // Used again under the same name it replaces the plist, as the loadThreadSleep test does
        // with its four values.
        const fs::path package = scratch / name;
        pvtest::PackageBuilder::writeRawPlist(package, root);
        return package;
    }
    // Gives null on failure. The error pointer may itself be null when a test doesn't look at the
    // error.
    static std::shared_ptr<PVDocument> open(const fs::path& package, std::shared_ptr<platform::Error>* error,
                                            const std::string& type = kPictorelloSlideshowUTI) {
        return PVDocument::makeWithContentsOfURL(URL::fileURLWithPath(package.string()), type, error);
    }
    // The key goes from a copy, so each case can leave out one key of an otherwise complete
    // dictionary.
    Value without(const char* key) const {
        Value root = base;
        root.asDictionary().erase(key);
        return root;
    }

    Value base;
};

TEST_F(DocumentPackages, TheReadersErrorsLeaveEveryPackageAsItWas) {
    const auto withSlides = [&](Value slides) {
        Value root = base;
        root.set("slides", std::move(slides));
        return root;
    };
    // make is a function and not a path, so a package is created when its turn comes, under that
    // case's trace.
    struct Case {
        const char* name;
        std::function<fs::path()> make;
        const char* domain;
        long code;
    };
    // What is absent (plist, settings, slides) gives NoData; what is there but of a wrong kind
    // gives Exception. Errors from reading or parsing the bytes keep their own domain and code and
    // aren't turned into a PVError.
    const Case cases[] = {
        {"no plist", [&] { fs::create_directories(scratch / "Empty.pvs/Files"); return scratch / "Empty.pvs"; },
         PVError::Domain, PVDocumentErrorNoData},
        {"zero bytes",
         [&] {
             // A plist of no bytes isn't the same as no plist: it is found and read, and then
             // fails as malformed data.
             pvtest::PackageBuilder::writeRawPlist(scratch / "Zero.pvs", std::string());
             return scratch / "Zero.pvs";
         },
         platform::Error::PlatformDomain, platform::Error::MalformedDataCode},
        {"no settings", [&] { return craft("NoSettings.pvs", without("settings")); }, PVError::Domain,
         PVDocumentErrorNoData},
        {"no slides", [&] { return craft("NoSlides.pvs", without("slides")); }, PVError::Domain, PVDocumentErrorNoData},
        {"a root array", [&] { return craft("Array.pvs", Value::array({base})); }, PVError::Domain,
         PVDocumentErrorException},
        {"slides a string", [&] { return craft("String.pvs", withSlides("slides")); }, PVError::Domain,
         PVDocumentErrorException},
        {"a slide with a wrong kind inside",
         [&] {
             // The wrong kind sits one level down. A list entry that is no dictionary is merely
             // left out, but a slide that is one and holds a wrong kind fails the whole reading.
             Value slides = base.get("slides");
             slides.asArray()[0].set("transitionItem", "not a dictionary");
             return craft("Kind.pvs", withSlides(slides));
         },
         PVError::Domain, PVDocumentErrorException},
        {"a FIFO",
         [&] {
             // Opening a FIFO for reading normally waits until something opens it for writing, and
             // nothing here does. The reader has to answer EINVAL instead of waiting.
             fs::create_directories(scratch / "Fifo.pvs");
             ::mkfifo((scratch / "Fifo.pvs/Slideshow.plist").c_str(), 0600);
             return scratch / "Fifo.pvs";
         },
         platform::Error::PosixDomain, EINVAL},
        {"a sparse 1-GB plist",
         [&] {
             pvtest::PackageBuilder::writeRawPlist(scratch / "Huge.pvs", std::string());
             const int fd = ::open((scratch / "Huge.pvs/Slideshow.plist").c_str(), O_WRONLY);
             // ftruncate lengthens the file without writing data, so it reports 1 << 30 bytes but
             // takes hardly any space on disk.
             EXPECT_EQ(::ftruncate(fd, off_t(1) << 30), 0);
             ::close(fd);
             return scratch / "Huge.pvs";
         },
         platform::Error::PosixDomain, EFBIG},
    };
    pvtest::LogCapture log;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path package = c.make();
        // Taken after the package is made and before it is opened, so the comparison at the end of
        // the loop shows what the reading did and nothing else.
        const auto before = pvtest::folderSnapshot(package);
        const auto started = std::chrono::steady_clock::now();
        // New in each round, so an error left from the case before can't pass for this one's.
        std::shared_ptr<platform::Error> error;
        EXPECT_EQ(open(package, &error), nullptr);
        EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));  // nothing blocks
        ASSERT_NE(error, nullptr);
        EXPECT_EQ(error->domain(), c.domain);
        EXPECT_EQ(error->code(), c.code);
        // The fixed wording belongs to PVError alone. The description is the same for both codes;
        // the recovery suggestion tells them apart.
        if (error->domain() == PVError::Domain) {
            EXPECT_EQ(error->localizedDescription(), "Couldn't open document");
            EXPECT_EQ(error->localizedRecoverySuggestion(),
                      c.code == PVDocumentErrorNoData
                          ? "This document cannot be opened because it is empty."
                          : "This document cannot be opened because an unknown error has occured.");
        }
        EXPECT_EQ(pvtest::folderSnapshot(package), before);
    }
    // The log names the cause where the error doesn't: missing settings and missing slides both
    // give NoData and differ just in these lines.
    EXPECT_TRUE(log.contains("Failed to unarchive data"));
    EXPECT_TRUE(log.contains("settings is nil"));
    EXPECT_TRUE(log.contains("slides is nil"));
}

// A long show is read in runs on several threads, and gives what a reading in order gives: the
// slides in order (an entry that is no dictionary left out); a repeated uuid replaced where it comes
// later in the list, also between a slide and an item of an earlier slide; a malformed or missing
// one replaced. A failure is the error of a reading in order, which leaves known the uuids read
// up to the failing element and none after it.
TEST_F(DocumentPackages, ALongShowReadsAsInOrder) {
    const auto uuidOf = [](size_t i) {
        // 36 characters and the closing NUL take 37 of the 40 bytes. The index fills the last
        // group in decimal, whose digits are valid hexadecimal too, so 7 ends in 000000000007.
        char text[40];
        std::snprintf(text, sizeof text, "00000000-0000-4000-8000-%012zu", i);
        return std::string(text);
    };
    const Value& baseSlides = base.get("slides");
    // The picture and the title of the first base slide. Each even slide of the long show starts
    // as a copy of that slide, so apart from entry 40, which is replaced, they all claim these two
    // uuids.
    std::set<std::string> baseItemUUIDs;
    for (const Value& item : baseSlides.at(0).get("visualItems").asArray()) baseItemUUIDs.insert(item.get("uuid").asString());
    ASSERT_EQ(baseItemUUIDs.size(), 2u);
    const auto longShow = [&](const std::function<void(size_t, Value&)>& change) {
        Value slides = Value::array();
        for (size_t i = 0; i < 120; ++i) {
            Value slide = baseSlides.at(i % 2);
            slide.set("uuid", uuidOf(i));
            slide.set("name", "slide " + std::to_string(i));
            // Called last, so a change can override the uuid and name set above or put something
            // else in the slide's place.
            change(i, slide);
            slides.push_back(std::move(slide));
        }
        Value root = base;
        root.set("slides", std::move(slides));
        return root;
    };
    // The entries whose uuid can't stand: 5 takes that of an item, 30 is malformed, 61 has none
    // and 100 repeats slide 7. Entry 40 isn't listed, since it doesn't come out as a slide.
    const std::set<size_t> replaced = {5, 30, 61, 100};
    const Value show = longShow([&](size_t i, Value& slide) {
        if (i == 5) slide.set("uuid", *baseItemUUIDs.begin());  // an item of slide 0 holds it
        if (i == 30) slide.set("uuid", "not a uuid");
        if (i == 61) slide.asDictionary().erase("uuid");
        if (i == 100) slide.set("uuid", uuidOf(7));
        if (i == 40) slide = Value("not a slide");
    });
    pvtest::LogCapture log;
    std::shared_ptr<platform::Error> error;
    const auto document = open(craft("Long.pvs", show), &error);
    ASSERT_NE(document, nullptr) << (error ? error->description() : "");
    const auto slides = document->slides();
    ASSERT_EQ(slides.size(), 119u);
    std::set<std::string> seen;
    for (size_t at = 0; at < slides.size(); ++at) {
        // Entry 40 is left out, so from there on a slide stands one lower than its entry: position
        // 39 is entry 39, position 40 is entry 41 and the last, 118, is entry 119.
        const size_t i = at < 40 ? at : at + 1;
        SCOPED_TRACE(i);
        const auto slide = std::dynamic_pointer_cast<PVSlide>(slides[at]);
        ASSERT_NE(slide, nullptr);
        EXPECT_EQ(slide->name(), "slide " + std::to_string(i));
        // The new uuid can't be foretold, so its form is checked and that it isn't uuidOf(i).
        // Entries 5 and 100 never held uuidOf(i); for them the set below shows that the clash is
        // gone.
        if (replaced.count(i)) EXPECT_TRUE(platform::isUUIDString(slide->uuid()) && slide->uuid() != uuidOf(i));
        else EXPECT_EQ(slide->uuid(), uuidOf(i));
        // One set for slides and items alike, since a uuid has to be unique across both. insert()
        // returns false in second when the uuid is there already.
        EXPECT_TRUE(seen.insert(slide->uuid()).second);
        EXPECT_EQ(slide->visualItems().size(), i % 2 ? 0u : 2u);
        for (const auto& item : slide->visualItems()) {
            // Slide 0 comes first in the list and keeps the two base uuids; the items of later
            // copies get new ones. Odd slides come from the second base slide, which has no visual
            // items.
            EXPECT_EQ(baseItemUUIDs.count(item->uuid()), i == 0 ? 1u : 0u);
            EXPECT_TRUE(seen.insert(item->uuid()).second);
        }
    }
    EXPECT_TRUE(log.contains("slide 40 is a string, not a dictionary; left out"));

    const Value failing = longShow([](size_t i, Value& slide) {
        if (i == 90) slide.set("transitionItem", "not a dictionary");
    });
    EXPECT_EQ(open(craft("Failing.pvs", failing), &error), nullptr);
    ASSERT_NE(error, nullptr);
    EXPECT_EQ(error->code(), PVDocumentErrorException);
    // These are the uuids of the last reading: the first document is still alive with a slide 91,
    // yet 91 must not count. Slide 90 is known because its uuid is read before its transition item
    // fails. Later slides may have been read on another thread and must leave no trace.
    const auto known = PVModelElement::knownUUIDs();
    for (size_t i : {0, 45, 89, 90}) EXPECT_EQ(known.count(uuidOf(i)), 1u) << i;
    for (size_t i : {91, 100, 119}) EXPECT_EQ(known.count(uuidOf(i)), 0u) << i;
}

TEST_F(DocumentPackages, WhatTheReaderTakesAndDefaults) {
    Value root = without("fileFormatVersion");
    root.asDictionary().erase("languageCode");
    root.set("applicationVersion", 4200);
    Value slides = base.get("slides");
    // An entry that is no slide is left out; the others keep their order.
    slides.asArray().insert(slides.asArray().begin() + 1, Value("junk"));
    // The junk stands between the two slides. If it kept a place in the list, the second slide
    // would be at index 2 and the comparison of uuids below would fail.
    root.set("slides", slides);
    // Older documents list chapters beside the slides: at 0 it joins the first slide, at the count
    // it is ignored.
    Value chapters = Value::array();
    for (long start : {0L, 2L}) {
        Value chapter = base.get("slides").at(1).get("chapter");
        // Both chapters are copies of the one that the second slide still holds. Without a uuid
        // they don't claim the one it has.
        chapter.asDictionary().erase("uuid");
        chapter.set("name", "legacy " + std::to_string(start));
        chapter.set("startIndex", start);
        chapters.push_back(chapter);
    }
    root.set("chapters", chapters);
    std::shared_ptr<platform::Error> error;
    auto document = open(craft("Older.pvs", root), &error);
    ASSERT_NE(document, nullptr) << (error ? error->description() : "");
    EXPECT_EQ(error, nullptr);
    EXPECT_TRUE(document->isPackageFormat());
    EXPECT_EQ(document->fileFormatVersion(), 2);
    EXPECT_EQ(document->applicationVersion(), 4200);
    EXPECT_EQ(document->languageCode(), "en");
    ASSERT_EQ(document->countOfSlides(), 2u);
    for (unsigned long i = 0; i < 2; ++i)
        EXPECT_EQ(document->objectInSlidesAtIndex(i)->uuid(), base.get("slides").at(i).get("uuid").asString());
    const auto first = std::static_pointer_cast<PVSlide>(document->objectInSlidesAtIndex(0));
    ASSERT_NE(first->chapter(), nullptr);
    EXPECT_EQ(first->chapter()->name(), "legacy 0");
    // A chapter from the old list ends up attached like one stored in its slide: parent and
    // document are both set.
    EXPECT_EQ(first->chapter()->parentElement(), first);
    EXPECT_EQ(first->chapter()->document(), document);
    EXPECT_EQ(document->countOfChapters(), 2u);  // the second slide keeps its own

    // Written again, the chapters travel inside their slides, with this build and language.
    const auto data = document->dataForDataModelOfType(kPictorelloSlideshowUTI);
    ASSERT_TRUE(data);
    const Value written = platform::PropertyList::read(*data);
    EXPECT_FALSE(written.contains("chapters"));
    EXPECT_EQ(written.get("applicationVersion"), Value(20600L));
    EXPECT_EQ(written.get("slides").at(0).get("chapter").get("name").asString(), "legacy 0");
}

TEST_F(DocumentPackages, LoadThreadSleepIsHeldToLessThanASecond) {
    struct Case {
        Value stored;
        long expected;
    } cases[] = {{Value(5000), 5000}, {Value(2.0e9), 999999999}, {Value(-5), 0}, {Value(0), 0}};
    // Values out of range are moved to its nearer end, not refused: 2.0e9, stored as a real,
    // becomes 999999999 and -5 becomes 0. 5000 lies inside and passes unchanged.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.stored.description());
        Value root = base;
        root.set("optionalData", platform::Dictionary{{"loadThreadSleep", c.stored}, {"other", "kept"}});
        auto document = open(craft("Sleep.pvs", root), nullptr);
        ASSERT_NE(document, nullptr);
        // Opening a document passes the value on to the standard user defaults, which outlive the
        // document.
        EXPECT_EQ(platform::UserDefaults::standard().integerForKey("loadThreadSleep"), c.expected);
        EXPECT_EQ(document->optionalData().get("other").asString(), "kept");
    }
    // The defaults are shared by the process; left in place, the last case's 0 would be seen by
    // tests that run later.
    platform::UserDefaults::standard().removeObjectForKey("loadThreadSleep");
}

TEST_F(DocumentPackages, OtherTypesReadTheFileAndParseNothing) {
    pvtest::writeFile(scratch / "notes.txt", "plain text");
    std::shared_ptr<platform::Error> error;
    auto document = open(scratch / "notes.txt", &error, "public.plain-text");
    ASSERT_NE(document, nullptr);
    EXPECT_EQ(error, nullptr);
    EXPECT_FALSE(document->isPackageFormat());
    EXPECT_EQ(document->countOfSlides(), 0u);
    EXPECT_EQ(open(scratch / "missing.txt", &error, "public.plain-text"), nullptr);
    // The file is read although nothing in it is parsed, so a missing one still fails, with the
    // system's own code.
    EXPECT_EQ(error->code(), ENOENT);
}

TEST_F(DocumentPackages, ABuiltShowReadsBackWhole) {
    pvtest::PackageBuilder show(scratch / "Full.pvs");
    show.stage(1024, 768);
    auto first = show.addSlide({.duration = 5, .transition = PVTransitionTypeCut, .transitionDuration = 0});
    show.addPicture(first, {.fromZoom = 1.0, .toPosition = {40, -20}, .toZoom = 1.5});
    show.addTitle(first, "Title");
    auto tone = show.addTone(first, {.seconds = 8.0}, 2);
    show.addMarker(tone, 6.0);
    // By durations alone this slide would end at 5 + 3 = 8 s. Because it continues at an audio
    // marker, the time checked after it is 6 s.
    auto second = show.addSlide({.duration = 3, .continueType = PVContinueTypeAtAudiomarker});
    show.addMovie(second, {.seconds = 1.0, .width = 64, .height = 48, .audio = false});
    show.addChapter(second, "Part two");
    // The page counts as an image item, the second beside the picture. At 200 x 100 points it
    // comes out as 500 x 250 pixels.
    show.addPDFPage(second, "Sales", 200, 100);
    show.addNarration(second, {.seconds = 1.0, .melody = {220, 330}}, 0.7);
    ASSERT_EQ(show.save(), nullptr);
    EXPECT_FALSE(show.document()->isDocumentEdited());
    EXPECT_TRUE(fs::is_directory(scratch / "Full.pvs/Cache"));

    std::shared_ptr<platform::Error> error;
    auto document = open(scratch / "Full.pvs", &error);
    ASSERT_NE(document, nullptr) << (error ? error->description() : "");
    // A freshly built show needs no repair; one reported here would mean that the reader changes
    // valid timing or layout.
    EXPECT_FALSE(document->repairedTiming());
    EXPECT_FALSE(document->repairedLayout());
    EXPECT_FALSE(document->hasMissingMediaFiles());
    EXPECT_EQ(document->settings()->width(), 1024);
    EXPECT_EQ(document->countOfImageItems(), 2u);
    EXPECT_EQ(document->countOfTitleItems(), 1u);
    EXPECT_EQ(document->countOfMovieItems(), 1u);
    EXPECT_EQ(document->countOfAudioItems(), 2u);
    EXPECT_EQ(document->countOfChapters(), 1u);
    const auto item = std::dynamic_pointer_cast<PVAudioItem>(document->objectInAudioItemsAtIndex(0));
    ASSERT_NE(item, nullptr);
    EXPECT_DOUBLE_EQ(item->duration(), 8.0);
    EXPECT_EQ(item->countOfMarkers(), 1u);
    // equivalent() asks whether both paths lead to the same file, so two spellings of one path
    // still match.
    EXPECT_TRUE(fs::equivalent(item->fileRef()->path(), tone->fileRef()->path()));
    EXPECT_FALSE(item->duckingEnabled());
    // The PDF page shows at 2.5 pixels a point; the narration ducks the tone.
    const auto page = std::dynamic_pointer_cast<PVImageItem>(document->objectInImageItemsAtIndex(1));
    // Index 1, because the picture on the first slide comes before anything on the second. The
    // cast gives null for another kind, and the ASSERT stops the test before the pointer is used.
    ASSERT_NE(page, nullptr);
    EXPECT_EQ(page->originalSize(), platform::Size(500, 250));
    const auto narration = std::dynamic_pointer_cast<PVAudioItem>(document->objectInAudioItemsAtIndex(1));
    ASSERT_NE(narration, nullptr);
    EXPECT_EQ(narration->tag(), PVAudioTrackNarration);
    EXPECT_FALSE(narration->loops());
    // The flag sits on the item that lowers the others, not on the one being lowered: it is on for
    // the narration and off for the tone.
    EXPECT_TRUE(narration->duckingEnabled());
    EXPECT_DOUBLE_EQ(narration->duckingFactor(), 0.7);
    const auto title = std::dynamic_pointer_cast<PVTitleItem>(document->objectInTitleItemsAtIndex(0));
    ASSERT_NE(title, nullptr);
    EXPECT_FALSE(title->dataIsIncomplete());
    EXPECT_TRUE(fs::is_regular_file(title->cachedImageFile()->path()));
    // The second slide waits for the marker at 6 s of the tone that began with the first.
    EXPECT_DOUBLE_EQ(document->checkpointTimeAtIndex(2), 6.0);
    EXPECT_EQ(document->objectInSlidesAtIndex(0)->document(), document);
}

TEST_F(DocumentPackages, SavingIntoAnotherPackageTakesTheMediaAlong) {
    std::shared_ptr<platform::Error> error;
    auto document = open(scratch / "Base.pvs", &error);
    ASSERT_NE(document, nullptr);
    // The Elsewhere folder doesn't exist yet, so the save has to create it along with the package.
    const URL copy = URL::fileURLWithPath((scratch / "Elsewhere/Copy.pvs").string());
    ASSERT_TRUE(document->saveToURL(copy, kPictorelloSlideshowUTI, &error)) << error->description();
    EXPECT_EQ(document->fileURL(), copy);
    // With the first package gone, the media is found just if the save copied it; references back
    // into Base.pvs would now count as missing.
    fs::remove_all(scratch / "Base.pvs");
    auto reopened = open(copy.path(), &error);
    ASSERT_NE(reopened, nullptr);
    EXPECT_FALSE(reopened->hasMissingMediaFiles());
    EXPECT_TRUE(fs::is_directory(copy.path() + "/Cache"));

    // A document that was never saved keeps its media in a temporary folder until it is.
    auto fresh = PVDocument::make();
    pvtest::writeFile(scratch / "loose.jpg", pvtest::encodeJPEG(*pvtest::solidImage(8, 8, pvtest::kRed)));
    const fs::path shadow = fs::path(fresh->shadowFilesFolderURL().path()) / "loose.jpg";
    // copy_file creates no folders, so asking for the shadow folder's URL has to have made the
    // folder by now.
    fs::copy_file(scratch / "loose.jpg", shadow);
    const URL saved = URL::fileURLWithPath((scratch / "New.pvs").string());
    ASSERT_TRUE(fresh->saveToURL(saved, kPictorelloSlideshowUTI, &error));
    // No item refers to this file; it was merely put into the folder, and it still has to arrive
    // in the package.
    EXPECT_TRUE(fs::is_regular_file(scratch / "New.pvs/Files/loose.jpg"));
    // The same call now names the package's own Files folder, so the URL has to be asked for again
    // after a save and not kept.
    EXPECT_EQ(fresh->shadowFilesFolderURL().path(), (scratch / "New.pvs/Files").string());

    // A folder where the package should go: the error, and the document is where it was.
    pvtest::writeFile(scratch / "Blocked.pvs", "a file");
    // Blocked.pvs is a plain file, so no package folder can be made under that name. The document
    // takes a new URL on success alone and still has that of New.pvs.
    EXPECT_FALSE(fresh->saveToURL(URL::fileURLWithPath((scratch / "Blocked.pvs").string()), kPictorelloSlideshowUTI,
                                  &error));
    ASSERT_NE(error, nullptr);
    EXPECT_EQ(fresh->fileURL(), saved);
}

// A model value no property list holds (a NUL in a title's text) fails the save with an error and
// leaves the stored show as it was.
TEST_F(DocumentPackages, AnUnwritableModelFailsTheSaveAndKeepsTheStoredShow) {
    std::shared_ptr<platform::Error> error;
    auto document = open(scratch / "Base.pvs", &error);
    ASSERT_NE(document, nullptr);
    // Kept as bytes and not as a parsed dictionary, so a file cut short or written differently
    // shows up too.
    const platform::Data stored = pvtest::readFile(scratch / "Base.pvs/Slideshow.plist");
    std::shared_ptr<PVTitleItem> title;
    // The title's place among the items isn't relied on: the cast gives null for the picture and
    // finds the title.
    for (const auto& item : std::dynamic_pointer_cast<PVSlide>(document->objectInSlidesAtIndex(0))->visualItems())
        if (auto found = std::dynamic_pointer_cast<PVTitleItem>(item)) title = found;
    ASSERT_NE(title, nullptr);
    // The length of 3 is needed: a string made from the pointer alone would end at the NUL and
    // hold just the letter a, which can be saved.
    title->setText(platform::text::AttributedString::makeWithUTF16(std::u16string(u"a\0b", 3)));
    pvtest::LogCapture log;
    // The failure already shows when the data is made. The save after it aims at the document's
    // own package, the one that a half-done write would damage.
    EXPECT_EQ(document->dataForDataModelOfType(kPictorelloSlideshowUTI), std::nullopt);
    EXPECT_FALSE(document->saveToURL(document->fileURL(), kPictorelloSlideshowUTI, &error));
    ASSERT_NE(error, nullptr);
    EXPECT_EQ(pvtest::readFile(scratch / "Base.pvs/Slideshow.plist"), stored);
    EXPECT_TRUE(log.contains("NUL"));
}

TEST_F(DocumentPackages, TheDemoShowOpens) {
    const fs::path demo = pvtest::sourceDir() / "examples/Demo.pvs";
    uintmax_t bytes = 0;
    for (const auto& entry : fs::recursive_directory_iterator(demo))
        if (entry.is_regular_file()) bytes += entry.file_size();
    // The limit is 2 << 20 = 2,097,152 bytes for all files of the show together.
    EXPECT_LT(bytes, uintmax_t(2) << 20);
    std::shared_ptr<platform::Error> error;
    auto document = open(demo, &error);
    ASSERT_NE(document, nullptr) << (error ? error->description() : "");
    EXPECT_FALSE(document->hasMissingMediaFiles());
    EXPECT_EQ(document->settings()->stageSize(), platform::Size(1600, 1200));
    const unsigned long slides = document->countOfSlides();
    // The time at the count is the end of the last slide, so this is the length of the whole show.
    const double length = document->checkpointTimeAtIndex(slides);
    EXPECT_GT(length, 45.0);
    EXPECT_LT(length, 75.0);
    EXPECT_EQ(document->countOfImageItems(), 7u);  // six pictures and a PDF page
    EXPECT_EQ(document->countOfTitleItems(), 2u);
    EXPECT_EQ(document->countOfMovieItems(), 1u);
    ASSERT_EQ(document->countOfAudioItems(), 2u);
    const auto melody = std::dynamic_pointer_cast<PVAudioItem>(document->objectInAudioItemsAtIndex(0));
    EXPECT_TRUE(melody->fadeinAutomatic());
    EXPECT_TRUE(melody->fadeoutAutomatic());
    // The melody spans as many slides as the show has, so a slide added to the demo needs a longer
    // melody too.
    EXPECT_EQ(melody->length(), slides);
    EXPECT_FALSE(melody->duckingEnabled());
    const auto narration = std::dynamic_pointer_cast<PVAudioItem>(document->objectInAudioItemsAtIndex(1));
    EXPECT_EQ(narration->tag(), PVAudioTrackNarration);
    EXPECT_TRUE(narration->duckingEnabled());
    std::set<long> kinds;
    // Starts at 1, so the first slide's transition doesn't count. The set drops repeated types:
    // six different ones are needed, not six transitions.
    for (unsigned long i = 1; i < slides; ++i) kinds.insert(document->objectInTransitionItemsAtIndex(i)->type());
    EXPECT_GE(kinds.size(), 6u);
    size_t pictures = 0, pages = 0;
    for (const auto& item : document->allVisualItems()) {
        // allVisualItems also gives the titles and the movie, which are passed over here.
        if (!item->isKindOfClassNamed("PVImageItem")) continue;
        // The size alone tells a picture from the page: pictures have 1600 x 1200, the page 560 x
        // 2.5 = 1400 by 420 x 2.5 = 1050. A picture of another size would be taken for a page and
        // fail below.
        if (item->originalSize() == platform::Size(1600, 1200)) {
            ++pictures;
            // Equal first and last transforms would mean a picture that stands still.
            EXPECT_FALSE(item->firstTransform()->isEqualToTransform(*item->lastTransform()));  // pans and zooms
        } else {
            ++pages;
            EXPECT_EQ(item->originalSize(), platform::Size(1400, 1050));  // 560 x 420 points
        }
    }
    EXPECT_EQ(pictures, 6u);
    EXPECT_EQ(pages, 1u);
}

}  // namespace
