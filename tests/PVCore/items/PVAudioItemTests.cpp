// PVAudioItem: reading its dictionary (tags, missing keys, older artists, the envelope gate,
// markers as numbers, the file repair), the span, automatic fades and fade bounds, the media
// duration from real files and refusals, forwarding to its helper, copies, forms and the reader
// registered for slides.
#include <PVCore/items/PVAudioItem.h>

#include "ItemsTestSupport.h"

#include <PVCore/document/PVAbsoluteFileRef.h>
#include <PVCore/document/PVMediaFileRef.h>

#include <Platform/foundation/Exception.h>
#include <Platform/foundation/KeyedArchiver.h>
#include <Platform/foundation/KeyedUnarchiver.h>
#include <Platform/foundation/NotificationCenter.h>

#include <tests/support/LogCapture.h>
#include <tests/support/MediaFixtures.h>
#include <tests/support/TestSupport.h>

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cmath>
#include <filesystem>
#include <fstream>

using platform::Dictionary;
using platform::NotFound;
using platform::URL;
using platform::Value;

namespace {

// Makes the reference from the path alone. Some tests pass a path with no file behind it, such as
// missing.wav, so a file that cannot be read shows up in the load and not here.
std::shared_ptr<PVMediaFileRef> mediaRef(const std::filesystem::path& path) {
    return PVFileRef::fileRefWithURL<PVMediaFileRef>(URL::fileURLWithPath(path.string()));
}

// Reads an item straight from a dictionary. The document matters where reading depends on it: the
// envelope test needs its application version and the repair test its package location. Other
// cases leave it null.
std::shared_ptr<PVAudioItem> readItem(Dictionary plist, const std::shared_ptr<PVDocument>& document = nullptr,
                                      const std::shared_ptr<platform::Object>& parent = nullptr) {
    return PVModelElement::makeWithPlist<PVAudioItem>(Value(std::move(plist)), document, parent);
}

// An item on slide `index` of the document, spanning `length` slides.
std::shared_ptr<PVAudioItem> itemOnSlide(const std::shared_ptr<PVDocument>& document, unsigned long index,
                                         uint64_t length = 1) {
    // The item starts without a parent and gets its slide from addAudioItem, which is what the
    // span and the fades are computed from. An item that skips this step is the orphan of the
    // later tests.
    auto item = PVModelElement::make<PVAudioItem>(document, nullptr);
    item->setAtomic_length(length);
    pvtest::slideAt(document, index)->addAudioItem(item);
    return item;
}

// Tests that load real media share one folder, written once for the suite. Tests may add files to
// it, as the unreadable media test does, so a new file must not reuse the name of one that another
// test measures.
class PVAudioItemMedia : public testing::Test {
protected:
    static void SetUpTestSuite() {
        folder = new pvtest::TemporaryDirectory;
        pvtest::writeWAV(*folder / "tone.wav", {.seconds = 2.5, .sampleRate = 44100});
        pvtest::writeWAV(*folder / "long.wav", {.seconds = 20.0, .sampleRate = 8000, .channels = 1});
        pvtest::writeMovie(*folder / "sound.m4a", {.seconds = 3.0, .video = false});
    }
    // Resetting the pointer after the delete keeps it from dangling, and lets a repeated run of
    // the suite in the same process start again from null.
    static void TearDownTestSuite() {
        delete folder;
        folder = nullptr;
    }
    static pvtest::TemporaryDirectory* folder;
};

// A static data member that is not inline needs this definition outside the class. It is null
// until SetUpTestSuite runs, so it must not be used from static initialisers.
pvtest::TemporaryDirectory* PVAudioItemMedia::folder = nullptr;

// Tags 0, 1 and 2 in a dictionary are read as 10, 20 and 30, while values such as 7 and 30 pass
// unchanged. A missing tag counts as 0 and so gives 10. A missing volume reads as 0.0 and a
// missing automatic flag as true. The single "artist" string is used when "artists" is missing or
// empty, and with neither key the result is no list, not an empty one.
TEST(PVAudioItem, ReadingTheDictionary) {
    struct Case {
        const char* what;
        Dictionary plist;
        long tag;
        double volume;
        bool fadeinAutomatic;
        std::optional<std::vector<std::string>> artists;
    } cases[] = {
        {"empty", {}, 10, 0.0, true, std::nullopt},
        {"tag 0", {{"tag", 0L}, {"volume", 0.5}}, 10, 0.5, true, std::nullopt},
        {"tag 1", {{"tag", 1L}, {"fadeinAutomatic", false}}, 20, 0.0, false, std::nullopt},
        {"tag 2", {{"tag", 2L}}, 30, 0.0, true, std::nullopt},
        {"tag 30", {{"tag", 30L}}, 30, 0.0, true, std::nullopt},
        {"tag 7", {{"tag", 7L}}, 7, 0.0, true, std::nullopt},
        {"older artist", {{"artist", "Ann"}}, 10, 0.0, true, std::vector<std::string>{"Ann"}},
        {"empty artists", {{"artists", Value::array()}, {"artist", "Ann"}}, 10, 0.0, true,
         std::vector<std::string>{"Ann"}},
        {"artists win", {{"artists", Value::array({"Bo"})}, {"artist", "Ann"}}, 10, 0.0, true,
         std::vector<std::string>{"Bo"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        pvtest::LogCapture quiet;  // no file to repair from
        auto item = readItem(c.plist);
        ASSERT_TRUE(item);
        EXPECT_EQ(item->tag(), c.tag);
        EXPECT_DOUBLE_EQ(item->volume(), c.volume);
        EXPECT_EQ(item->fadeinAutomatic(), c.fadeinAutomatic);
        EXPECT_EQ(item->artists(), c.artists);
    }
    // The step from 0 to 10 belongs to reading a dictionary. An item made without one keeps tag 0.
    EXPECT_EQ(PVModelElement::make<PVAudioItem>()->tag(), 0);

    pvtest::LogCapture quiet;
    // Plain numbers in the array become markers at those times, active and with their position as
    // index. The string is skipped, so three entries give two markers.
    auto item = readItem({{"markers", Value::array({1.5, 3.0, "x"})}});
    ASSERT_EQ(item->countOfMarkers(), 2u);
    EXPECT_DOUBLE_EQ(item->objectInMarkersAtIndex(0)->time(), 1.5);
    EXPECT_DOUBLE_EQ(item->objectInMarkersAtIndex(1)->time(), 3.0);
    EXPECT_TRUE(item->objectInMarkersAtIndex(1)->active());
    EXPECT_EQ(item->objectInMarkersAtIndex(1)->index(), 1u);
}

// Reading keeps an envelope if the document's version is above 20500 and its shape is not the
// default trapezoid. The cases sit on both sides of that limit, and the trapezoid uses 30000 so
// that its version cannot be the reason it is dropped.
TEST(PVAudioItem, VolumeEnvelopeIsKeptOnlyFromLaterDocumentsAndWhenNotTheDefaultTrapezoid) {
    const Value shaped = PVEnvelope::envelopeWithPoints<PVVolumeEnvelope>({"{0, 1}", "{4, 0.5}"})->plist();
    const Value trapezoid =
        PVVolumeEnvelope::volumeEnvelopeWithInPoint(0, {0, 0}, {0, 1}, {1, 1}, {1, 0})->plist();
    struct Case {
        long version;
        Value envelope;
        bool kept;
    } cases[] = {{20500, shaped, false}, {20501, shaped, true}, {30000, trapezoid, false}};
    for (const auto& c : cases) {
        auto document = pvtest::documentWithSlides(0);
        // The version has to be set before the item is read, because the envelope is kept or
        // dropped during reading.
        document->setApplicationVersion(c.version);
        pvtest::LogCapture quiet;
        auto item = readItem({{"volumeEnvelope", c.envelope}}, document);
        const auto points = item->volumeEnvelope()->points()->strings;
        // The shaped envelope has two points and the fallback has one, so the size tells them
        // apart. A kept envelope with some other number of points would pass this check, which is
        // why the else branch also compares the single point "{0, 1}".
        EXPECT_EQ(points.size() == 2, c.kept) << c.version;
        // A kept envelope must be attached to the item that read it, not left without a parent.
        if (c.kept) EXPECT_EQ(item->volumeEnvelope()->parentElement(), item);
        else EXPECT_EQ(points, std::vector<std::string>{"{0, 1}"});
    }
}

// When the original path leads nowhere, its last component is looked up in the package's Audio and
// Files folders. For "/gone/song.wav" that finds Files/song.wav. A match must be a regular file
// inside the package, and with no match the item is still made, without a file reference.
TEST(PVAudioItem, MissingFileIsRepairedFromARegularFileInThePackage) {
    pvtest::TemporaryDirectory scratch;
    const auto package = scratch / "Show.pvs";
    std::filesystem::create_directories(package / "Audio");
    std::filesystem::create_directories(package / "Files");
    std::filesystem::create_directories(package / "Audio" / "folder.wav");  // a folder is no repair
    // The same name as the directory in Audio, so the search has to pass over the directory and go
    // on to Files instead of giving up at the first match.
    std::ofstream(package / "Files" / "folder.wav") << "x";
    std::ofstream(package / "Files" / "song.wav") << "x";
    std::ofstream(scratch / "outside.wav") << "x";
    // The link has a fitting name and a readable target, so the one ground for refusing it is that
    // the target lies outside the package.
    std::filesystem::create_symlink(scratch / "outside.wav", package / "Audio" / "link.wav");
    auto document = pvtest::documentWithSlides(0);
    // Gives the search its root. It must be set before the items are read, since the repair takes
    // place while reading.
    document->setFileURL(URL::fileURLWithPath(package.string()));

    struct Case {
        std::string original;
        std::string repaired;  // "" for none
    } cases[] = {
        {"/gone/song.wav", (package / "Files" / "song.wav").string()},
        {"/gone/folder.wav", (package / "Files" / "folder.wav").string()},
        {(scratch / "outside.wav").string(), (scratch / "outside.wav").string()},  // the original is there
        {"/gone/link.wav", ""},  // leads out of the package
        {"/gone/none.wav", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.original);
        const Value original = PVFileRef::fileRefWithURL<PVAbsoluteFileRef>(URL::fileURLWithPath(c.original))->plist();
        // Capturing starts before the item is read, so that the message of a failed repair is
        // caught. A new capture per case keeps an earlier failure from satisfying a later check.
        pvtest::LogCapture log;
        auto item = readItem({{"originalFileRef", original}, {"duration", 1.0}}, document);
        ASSERT_TRUE(item);
        if (c.repaired.empty()) {
            EXPECT_EQ(item->fileRef(), nullptr);
            EXPECT_TRUE(log.contains("failed to heal fileRef for missing media file"));
        } else {
            ASSERT_TRUE(item->fileRef());
            EXPECT_EQ(item->fileRef()->path(), c.repaired);
            // The repaired reference is made during reading and must be owned by the item just
            // like one that was stored.
            EXPECT_EQ(item->fileRef()->parentElement(), item);
        }
    }
}

// Three slides from index 4 give the span 4 to 6, and the fade out belongs to the slide after it,
// 7. An override replaces the span for firstSlideIndex, lastSlideIndex and slides, while
// getFirstSlideIndex goes on reporting the item's own slide and length.
TEST(PVAudioItem, SpanIndexes) {
    auto document = pvtest::documentWithSlides(8);
    auto item = itemOnSlide(document, 4, 3);
    unsigned long first = 0, last = 0;
    EXPECT_EQ(item->firstSlideIndex(), 4u);
    EXPECT_EQ(item->lastSlideIndex(), 6u);
    EXPECT_EQ(item->slideIndexes(), (std::vector<unsigned long>{4, 5, 6}));
    EXPECT_EQ(item->slideIdentifiers().size(), 3u);
    EXPECT_EQ(item->fadeOutSlideIdentifier(), pvtest::slideAt(document, 7)->uuid());
    // The range is a start and a length, so {10, 2} covers 10 and 11. It is not cut to the
    // document's eight slides: the indexes are still reported, though no slides are found for
    // them.
    item->setOverrideSlideRange({10, 2});
    EXPECT_EQ(item->firstSlideIndex(), 10u);
    EXPECT_EQ(item->lastSlideIndex(), 11u);
    EXPECT_TRUE(item->slides().empty());  // beyond the slides
    item->getFirstSlideIndex(&first, &last);
    EXPECT_EQ(first, 4u);
    EXPECT_EQ(last, 6u);

    // An empty range switches the override off. This comes before the length is set to 0, because
    // lastSlideIndex would otherwise still answer from the override.
    item->setOverrideSlideRange({});
    // With length 0 there is no last slide, and the answer is NotFound. Computing first + length -
    // 1 would give 3, a slide before the item's own.
    item->setAtomic_length(0);
    item->getFirstSlideIndex(&first, &last);
    EXPECT_EQ(last, static_cast<unsigned long>(NotFound));
    EXPECT_EQ(item->lastSlideIndex(), static_cast<unsigned long>(NotFound));

    // Without a slide there is nothing to count from, so both results are NotFound even though the
    // item has a document.
    auto orphan = PVModelElement::make<PVAudioItem>(document, nullptr);
    orphan->getFirstSlideIndex(&first, &last);
    EXPECT_EQ(first, static_cast<unsigned long>(NotFound));
    EXPECT_EQ(last, static_cast<unsigned long>(NotFound));
    EXPECT_TRUE(orphan->slideIndexes().empty());
}

// The fade in follows the transition of the first slide. Types 1 and 10 put the fade in the second
// half: 2.0 seconds give offset 1.0 and duration 1.0. Types 0 and 2 start at 0 and use the full
// duration. The fade out follows the transition after the span: type 2 gives its full duration,
// type 1 half, so 3.0 becomes 1.5, and type 0 none. Negative and NaN durations count as 0.
TEST(PVAudioItem, AutomaticFadesFollowTheTransitions) {
    struct Case {
        const char* what;
        long inType;
        double inDuration;
        long outType;
        double outDuration;
        unsigned long first, length;
        double fadeinOffset, fadeinDuration, fadeoutDuration;
    } cases[] = {
        {"fade in, dissolve out", 1, 2.0, 2, 1.5, 1, 1, 1.0, 1.0, 1.5},
        {"cut in, fade out", 0, 2.0, 1, 3.0, 1, 1, 0.0, 2.0, 1.5},
        {"twirl in, cut out", 10, 4.0, 0, 3.0, 1, 1, 2.0, 2.0, 0.0},
        {"negative duration counts 0", 1, -2.0, 2, NAN, 1, 1, 0.0, 0.0, 0.0},
        {"span ends at the last slide", 2, 1.0, 2, 1.0, 1, 2, 0.0, 1.0, 0.0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto document = pvtest::documentWithSlides(3);
        pvtest::slideAt(document, c.first)->setTransition(c.inType, c.inDuration);
        // The outgoing transition is stored on the slide after the span. In the last case 1 + 2 =
        // 3 is past the three slides, so there is none to set and the fade out is expected to be
        // 0.
        if (c.first + c.length < 3) pvtest::slideAt(document, c.first + c.length)->setTransition(c.outType, c.outDuration);
        auto item = itemOnSlide(document, c.first, c.length);
        EXPECT_DOUBLE_EQ(item->effectiveFadeinOffset(), c.fadeinOffset);
        EXPECT_DOUBLE_EQ(item->effectiveFadeinDuration(), c.fadeinDuration);
        EXPECT_DOUBLE_EQ(item->effectiveFadeoutOffset(), 0.0);
        EXPECT_DOUBLE_EQ(item->effectiveFadeoutDuration(), c.fadeoutDuration);
    }
    // An item on no slide has no transition to follow, so its automatic fade is 0 and not an
    // error.
    auto orphan = PVModelElement::make<PVAudioItem>(pvtest::documentWithSlides(3), nullptr);
    EXPECT_DOUBLE_EQ(orphan->effectiveFadeinOffset(), 0.0);
    EXPECT_DOUBLE_EQ(orphan->effectiveFadeinDuration(), 0.0);

    // Setting an effective value while automatic stores the manual one; the effective stays.
    auto document = pvtest::documentWithSlides(3);
    // Type 1 with 2.0 seconds makes the automatic offset 1.0, a value that cannot be confused with
    // the manual 0.25 set below.
    pvtest::slideAt(document, 1)->setTransition(1, 2.0);
    auto item = itemOnSlide(document, 1);
    item->setEffectiveFadeinOffset(0.25);
    EXPECT_DOUBLE_EQ(item->fadeinOffset(), 0.25);
    EXPECT_DOUBLE_EQ(item->effectiveFadeinOffset(), 1.0);
    // Turning automatic off brings out the 0.25 stored earlier, which shows that the setter kept
    // it although the effective value did not move.
    item->setFadeinAutomatic(false);
    EXPECT_DOUBLE_EQ(item->effectiveFadeinOffset(), 0.25);
    item->setFadeinAutomatic(true);
    // Copies the effective values into the manual ones, so 1.0 replaces 0.25. Automatic has to be
    // on again first, or the manual values would just be copied onto themselves.
    item->copyFadeinValues();
    EXPECT_DOUBLE_EQ(item->fadeinOffset(), 1.0);
    EXPECT_DOUBLE_EQ(item->fadeinDuration(), 1.0);
}

// The fade in is bound by the first slide, here 5 seconds, and the fade out by the last slide of
// the document, here 4 seconds, because the span reaches it. Offset and duration together must fit
// the slide.
TEST(PVAudioItem, ManualFadesAreBoundByTheSlides) {
    auto document = pvtest::documentWithSlides(3);
    auto item = itemOnSlide(document, 0, 3);  // the span reaches the last slide
    pvtest::slideAt(document, 0)->setDuration(5);
    pvtest::slideAt(document, 2)->setDuration(4);
    item->setFadeinAutomatic(false);
    item->setFadeinDuration(4);
    // Raising the offset shortens the duration: with 3 of 5 seconds used, 2 are left, so the 4 set
    // before becomes 2.
    item->setFadeinOffset(3);
    EXPECT_DOUBLE_EQ(item->fadeinDuration(), 2.0);
    // The atomic setter stores the value without checking it, which brings back a duration that no
    // longer fits.
    item->setAtomic_fadeinDuration(4);
    item->setFadeinOffset(3);  // the same offset still re-checks the duration
    EXPECT_DOUBLE_EQ(item->fadeinDuration(), 2.0);

    struct Case {
        const char* key;
        double proposed, expected;
    } cases[] = {
        {"effectiveFadeinOffset", -1, 0},    {"effectiveFadeinOffset", 9, 5},   {"effectiveFadeinOffset", NAN, 0},
        {"effectiveFadeinDuration", 9, 2},   {"effectiveFadeoutOffset", 9, 4},  {"effectiveFadeoutOffset", 1, 1},
        {"effectiveFadeoutDuration", 9, 4},  {"effectiveFadeoutDuration", -3, 0},
    };
    // validateValue corrects the proposal in place and leaves the item alone. The fade in duration
    // is therefore still measured against the stored offset 3, so 9 becomes 5 - 3 = 2, whatever
    // offsets were proposed before it. Likewise the fade out offset stays 0 and its duration may
    // reach the full 4.
    for (const auto& c : cases) {
        Value value(c.proposed);
        EXPECT_TRUE(item->validateValue(value, c.key));
        EXPECT_DOUBLE_EQ(value.doubleValue(), c.expected) << c.key << " " << c.proposed;
    }
    // A fade that overruns a slide is moved back into it, or made as long as the slide.
    const auto slide = pvtest::slideAt(document, 0);
    struct Fit {
        double offset, duration, offsetAfter, durationAfter;
    } fits[] = {{3, 1.5, 3, 1.5}, {3, 2.5, 2.5, 2.5}, {3, 7, 0, 5}};
    for (const auto& c : fits) {
        // Atomic setters are used to get pairs past the usual bounds. With a 5 second slide, 3 +
        // 1.5 fits and stays, 3 + 2.5 overruns by 0.5 and moves the offset to 2.5, and a duration
        // of 7 is cut to 5 with offset 0.
        item->setAtomic_fadeinOffset(c.offset);
        item->setAtomic_fadeinDuration(c.duration);
        item->constrainFadeinForSlide(slide);
        EXPECT_DOUBLE_EQ(item->fadeinOffset(), c.offsetAfter) << c.duration;
        EXPECT_DOUBLE_EQ(item->fadeinDuration(), c.durationAfter) << c.duration;
    }

    // A document without slides leaves no room for an offset, so negative, zero and positive
    // proposals alike become 0.
    auto empty = PVModelElement::make<PVAudioItem>(pvtest::documentWithSlides(0), nullptr);
    for (double proposed : {-1.0, 0.0, 3.0}) EXPECT_DOUBLE_EQ(empty->constrainFadeoutOffset(proposed), 0.0);
}

TEST_F(PVAudioItemMedia, DurationComesFromTheFirstAudioTrack) {
    auto document = pvtest::documentWithSlides(1);
    auto tone = PVAudioItem::audioItemWithFileRef(mediaRef(*folder / "tone.wav"), document, document);
    // Reading the duration waits for the load on the background queue. The checks after it rely on
    // that, since the out point is filled in by the same load.
    EXPECT_DOUBLE_EQ(tone->duration(), 2.5);
    EXPECT_DOUBLE_EQ(tone->outPoint(), 2.5);
    EXPECT_DOUBLE_EQ(tone->plist().get("duration").doubleValue(), 2.5);
    auto m4a = PVAudioItem::audioItemWithFileRef(mediaRef(*folder / "sound.m4a"), document, document);
    // Compressed audio need not come out at exactly the requested length, so this allows a small
    // tolerance where the WAV file is compared exactly.
    EXPECT_NEAR(m4a->duration(), 3.0, 0.05);

    // A stored out point past the media is lowered by the load.
    auto stored = PVAudioItem::audioItemWithFileRef(mediaRef(*folder / "long.wav"), document, document);
    Value plist = stored->plist();
    plist.set("outPoint", 30.0);
    // With no usable stored duration the item must get it from the file, which is 20 seconds long.
    // That result then brings the out point down from 30 to 20.
    plist.set("duration", 0.0);
    auto read = PVModelElement::makeWithPlist<PVAudioItem>(plist, document, document);
    read->setDocument(document);
    EXPECT_DOUBLE_EQ(read->duration(), 20.0);
    EXPECT_DOUBLE_EQ(read->atomic_outPoint(), 20.0);
}

// Each of these paths must leave duration and out point at 0 and log a message, with no exception
// and no endless wait.
TEST_F(PVAudioItemMedia, UnreadableMediaChangesNothing) {
    // Opening a pipe for reading blocks by default until something writes to it. A load that
    // opened it without checking the kind of file could hang the test instead of failing.
    const auto fifo = *folder / "pipe.wav";
    ::mkfifo(fifo.c_str(), 0600);
    std::filesystem::create_directories(*folder / "folder.wav");
    std::ofstream(*folder / "notes.wav") << "just words";
    // The playlist names a real, readable tone. A duration of 0 shows that the entry was not
    // followed to the file it points to.
    std::ofstream(*folder / "playlist.wav") << "#EXTM3U\n#EXTINF:10,\nfile://" << (*folder / "tone.wav").string() << "\n";
    pvtest::writeWAV(*folder / "unknown.wav", {.seconds = 1.0, .formatTag = 0x7777});
    auto document = pvtest::documentWithSlides(1);
    for (const char* name : {"pipe.wav", "folder.wav", "notes.wav", "playlist.wav", "missing.wav"}) {
        SCOPED_TRACE(name);
        // The capture must exist before the item, because making the item can start the load. The
        // duration is read before the log is checked, so the load has finished and its message is
        // there.
        pvtest::LogCapture log;
        auto item = PVAudioItem::audioItemWithFileRef(mediaRef(*folder / name), document, document);
        EXPECT_DOUBLE_EQ(item->duration(), 0.0);
        EXPECT_DOUBLE_EQ(item->outPoint(), 0.0);
        EXPECT_TRUE(log.contains(std::string("PVAudioItem::loadAsyncPropertiesForDocument")));
    }
}

// The playback properties live in a helper object, but callers read, write, observe and validate
// them through the item. These checks make sure that access by key and by method reach the same
// values.
TEST(PVAudioItem, ForwardsToItsOwnHelper) {
    auto document = pvtest::documentWithSlides(1);
    auto item = itemOnSlide(document, 0);
    int observed = 0;
    // The observer is registered on the item although the helper holds the value, so a change has
    // to be reported under the item's own key, and just once.
    item->addObserver("volume", {}, [&](const std::string&, platform::Object&, const platform::KeyValueChange&, void*) {
        ++observed;
    });
    item->setValueForKey(Value(0.25), "volume");
    EXPECT_DOUBLE_EQ(item->volume(), 0.25);
    EXPECT_DOUBLE_EQ(item->valueForKey("volume").doubleValue(), 0.25);
    EXPECT_EQ(observed, 1);
    // A null value set by key is turned into a fallback chosen for that key: volume becomes 1.0,
    // loops false, the ducking factor 0 and the ducking attack time 0.25. A new numeric property
    // needs its own choice here, as 0 does not suit them all.
    item->setValueForKey(Value(), "volume");
    EXPECT_DOUBLE_EQ(item->volume(), 1.0);
    item->setValueForKey(Value(), "loops");
    EXPECT_FALSE(item->loops());  // NO, not the registered default
    item->setDuckingFactor(0.9);
    item->setNilValueForKey("duckingFactor");
    EXPECT_DOUBLE_EQ(item->duckingFactor(), 0.0);
    item->setNilValueForKey("duckingAttackTime");
    EXPECT_DOUBLE_EQ(item->duckingAttackTime(), 0.25);
    EXPECT_THROW(item->valueForKey("noSuchKey"), platform::Exception);

    Value proposal(500.0);
    // Validation of the in point is bound by the duration, so a known one is set first and the
    // proposal of 500 is lowered to 200.
    item->setAtomic_duration(200);
    item->validateValue(proposal, "inPoint");
    EXPECT_DOUBLE_EQ(proposal.doubleValue(), 200.0);

    EXPECT_DOUBLE_EQ(PVAudioItem::defaultDuckingFactor(), PVAudioPropertiesHelper::defaultDuckingFactor());
    PVAudioItem::setDefaultLockedTiming(true);
    EXPECT_TRUE(PVAudioPropertiesHelper::defaultLockedTiming());
    // The default belongs to the class and not to this item, so it is set back to keep it from
    // reaching later tests.
    PVAudioItem::setDefaultLockedTiming(false);

    // While the item is locked, setting the volume is ignored without an error. It stays at the
    // 1.0 left by the null value above.
    item->setLocked(true);
    item->setVolume(0.5);
    EXPECT_DOUBLE_EQ(item->volume(), 1.0);
    item->setLocked(false);

    item->insertObjectInMarkersAtIndex(PVAudioMarker::audioMarkerWithDocument(document, item), 0);
    // The copy needs a helper and markers of its own, with the helper pointing back to the copy.
    // If the helper were shared, the 0.1 set on the copy would also change the original.
    auto copy = std::static_pointer_cast<PVAudioItem>(item->copy());
    copy->setVolume(0.1);
    EXPECT_DOUBLE_EQ(item->volume(), 1.0);
    EXPECT_NE(copy->audioPropertiesHelper(), item->audioPropertiesHelper());
    EXPECT_EQ(copy->audioPropertiesHelper()->owner(), copy);
    EXPECT_NE(copy->objectInMarkersAtIndex(0), item->objectInMarkersAtIndex(0));
}

TEST(PVAudioItem, CreditsNotificationsAndTag) {
    auto document = pvtest::documentWithSlides(1);
    auto item = PVModelElement::make<PVAudioItem>();
    int posts = 0;
    auto& center = platform::NotificationCenter::defaultCenter();
    // The observer listens for posts by this item alone. Its block refers to a local counter, so
    // it has to be removed before the test ends, and its removal before the undo also keeps the
    // count to the setters.
    const auto token = center.addObserverForName(kPVUpdateAucioCreditsNotification, Value(item),
                                                 [&](const platform::Notification&) { ++posts; });
    // The item is made without a document. It needs one before the setters run, because their undo
    // steps are recorded with the document's undo manager.
    item->setDocument(document);
    item->setTag(PVAudioTrackNarration);
    item->setTag(PVAudioTrackNarration);
    item->setFileRef(mediaRef("/media/a.wav"));
    item->setName("Song");  // credit setters post nothing
    center.removeObserver(token);
    EXPECT_EQ(posts, 3);
    // A single undo takes back both the tag and the name, so the changes made here form one undo
    // group.
    document->undoManager()->undo();
    EXPECT_EQ(item->tag(), 0);
    EXPECT_EQ(item->name(), std::nullopt);
}

// Sends one item through its dictionary and through a keyed archive. The values differ from those
// that reading fills in for missing keys, so a key that was lost on the way would show.
TEST(PVAudioItem, FormsRoundTripAndTheSlideReader) {
    auto document = pvtest::documentWithSlides(1);
    // Needed for the envelope: a document at version 20500 would have it dropped on reading, and
    // the dictionaries would then differ.
    document->setApplicationVersion(30000);
    auto item = itemOnSlide(document, 0, 2);
    item->setTag(PVAudioTrackEffects);
    item->setName("Song");
    item->setArtists(std::vector<std::string>{"Ann", "Bo"});
    item->setUrls(std::vector<std::string>{"https://example.org"});
    item->setVolume(0.6);
    item->setFadeoutAutomatic(false);
    item->setFadeoutDuration(0.5);
    item->setVolumeEnvelope(PVEnvelope::envelopeWithPoints<PVVolumeEnvelope>({"{0, 1}", "{3, 0.2}"}));
    auto marker = PVAudioMarker::audioMarkerWithDocument(document, item);
    marker->setTime(1.25);
    item->insertObjectInMarkersAtIndex(marker, 0);
    const Value plist = item->plist();

    pvtest::LogCapture quiet;
    // The reader is found by class name and returns a general slide element, so the cast checks
    // that the name led to the right type. An unknown name gives null and does not throw.
    auto read = PVSlideElement::makeWithRegisteredReader("PVAudioItem", plist, document, pvtest::slideAt(document, 0));
    auto back = std::dynamic_pointer_cast<PVAudioItem>(read);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->uuid(), item->uuid());
    // Equal but for the load counters: an item without media reloads after reading.
    auto withoutCounters = [](Value form) {
        // The form is passed by value, so erasing the keys changes a copy and leaves the plist
        // intact for the next use.
        form.asDictionary().erase("asyncPropertiesRequestCount");
        form.asDictionary().erase("asyncPropertiesReceiveCount");
        return form;
    };
    EXPECT_EQ(withoutCounters(back->plist()), withoutCounters(plist));
    EXPECT_FALSE(PVSlideElement::makeWithRegisteredReader("PVNoSuchItem", plist, document, document));

    const Value archive = platform::KeyedArchiver::archivedValueWithRootValue(Value(item));
    // Decoding accepts the listed classes on top of the property list ones. The markers and the
    // envelope are objects inside the item, so their classes must be named along with the item's
    // own.
    auto decoded = platform::KeyedUnarchiver::unarchivedValue(
                       archive, platform::KeyedUnarchiver::propertyListClassesAnd(
                                    {"PVAudioItem", "PVAudioMarker", "PVVolumeEnvelope", "PVMediaFileRef"}))
                       .objectAs<PVAudioItem>();
    ASSERT_TRUE(decoded);
    EXPECT_EQ(decoded->tag(), PVAudioTrackEffects);
    EXPECT_EQ(decoded->artists(), item->artists());
    EXPECT_DOUBLE_EQ(decoded->volume(), 0.6);
    EXPECT_FALSE(decoded->fadeoutAutomatic());
    ASSERT_EQ(decoded->countOfMarkers(), 1u);
    EXPECT_DOUBLE_EQ(decoded->objectInMarkersAtIndex(0)->time(), 1.25);
    EXPECT_EQ(decoded->volumeEnvelope()->points()->strings.size(), 2u);
    // The marker appears with three decimals and a trailing space, which is how a marker without a
    // name describes itself.
    EXPECT_NE(item->description().find("\tmarkers = 1.250 \n"), std::string::npos);
}

}  // namespace
