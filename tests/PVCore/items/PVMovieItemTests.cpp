// PVMovieItem: media properties loaded from real movies (size, duration, playable, the out point
// lowered, sound-only and unreadable files), the dictionary reader's good-properties rule, both
// forms with markers and envelope, copies with helpers of their own, forwarding and nil values,
// thumbnails at the poster time saved in "Cache" and corrected, and the slide's reader.
#include "SlideTestSupport.h"

#include <PVCore/document/PVCacheFileRef.h>
#include <PVCore/document/PVImageIO.h>
#include <PVCore/document/PVMediaFileRef.h>
#include <PVCore/items/PVAudioMarker.h>
#include <PVCore/items/PVImageItem.h>
#include <PVCore/items/PVMovieItem.h>
#include <PVCore/model/PVVolumeEnvelope.h>

#include <Platform/foundation/KeyedArchiver.h>
#include <Platform/foundation/KeyedUnarchiver.h>

#include <tests/support/ImageFixtures.h>
#include <tests/support/LogCapture.h>
#include <tests/support/MediaFixtures.h>

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

namespace fs = std::filesystem;
using platform::Size;
using platform::URL;
using platform::Value;

namespace {

// Runs movie items against small movies that are encoded once for the whole suite and only read by
// the tests. Making an item starts loading its media properties in the background; the plain
// getters deliver loaded values, whereas the atomic_ ones show what is stored. Stored properties
// then pass through dictionaries, archives and copies, and tests compare the raw values on both
// sides. Thumbnails depend on the in and out points, so these are set before a load, and the load
// is followed to its saved file before anything is checked.
class MovieItems : public pvtest::PackageTest {
protected:
    static void SetUpTestSuite() {
        media = new pvtest::TemporaryDirectory;
        pvtest::writeMovie(*media / "movie.mov", {});
        pvtest::writeMovie(*media / "turned.mov", {.seconds = 1.0, .rotation = 90});
        pvtest::writeMovie(*media / "wide.mov", {.seconds = 1.0, .sampleAspectNum = 2, .audio = false});
        pvtest::writeMovie(*media / "ten.mov", {.seconds = 10.0, .width = 64, .height = 48, .framesPerSecond = 5,
                                                .keyframeInterval = 5, .audio = false});
        pvtest::writeMovie(*media / "sound.m4a", {.seconds = 3.0, .video = false});
        pvtest::writeMovie(*media / "zzzz.mov", {.seconds = 1.0});
        // The replacement tag has the same length, so the offsets inside the file still hold. The
        // container can be read for size and duration while the codec is unknown.
        pvtest::replaceBytes(*media / "zzzz.mov", "avc1", "zzzz");
        pvtest::writeFile(*media / "text.mov", "not a movie at all");
        ::mkfifo((*media / "fifo.mov").c_str(), 0600);
    }
    static void TearDownTestSuite() {
        delete media;
        media = nullptr;
    }

    MovieItems() { document->setAllowsDataModelUndo(true); }

    // Needs the suite's directory, so it is usable only between SetUpTestSuite and
    // TearDownTestSuite.
    static std::shared_ptr<PVMediaFileRef> ref(const std::string& name) {
        return PVFileRef::fileRefWithURL<PVMediaFileRef>(URL::fileURLWithPath((*media / name).string()));
    }
    // An item on a slide of the document.
    std::shared_ptr<PVMovieItem> itemOnSlide(const std::string& name) {
        // Made on first use, so a test that needs the slide earlier, such as for read(), can
        // assign it beforehand.
        if (!slide) slide = addSlide();
        auto item = PVMovieItem::movieItemWithFileRef(ref(name), document, nullptr);
        slide->insertObjectInVisualItemsAtIndex(item, slide->countOfVisualItems());
        return item;
    }
    // Reads with the current slide as parent; slide is null until a test or itemOnSlide() has made
    // one.
    std::shared_ptr<PVMovieItem> read(const Value& plist) {
        return PVModelElement::makeWithPlist<PVMovieItem>(plist, document, slide);
    }
    void loadThumbnail(const std::shared_ptr<PVMovieItem>& item) {
        // The picture arrives first and its file is written and recorded afterwards, so all three
        // waits are needed before a test looks at thumbnailFile().
        item->loadThumbnailImage();
        ASSERT_TRUE(pvtest::runMainLoopUntil([&] { return item->thumbnailImage() != nullptr; }));
        document->fileIOGroup()->wait();
        pvtest::drainBackgroundWork();
    }

    static pvtest::TemporaryDirectory* media;
    std::shared_ptr<PVSlide> slide;
};

pvtest::TemporaryDirectory* MovieItems::media = nullptr;

TEST_F(MovieItems, MediaPropertiesOfRealFiles) {
    // One frame at 30 a second is the tolerance for a duration read from a file. 320 pixels of 2:1
    // shape count as a width of 640. A file with sound only has no size and takes exactly the
    // slide's default duration, although it was written with 3 s.
    struct Case {
        const char* name;
        double duration, tolerance;
        Size size;
        bool compatible;
    } cases[] = {
        {"movie.mov", 2.0, 1.0 / 30, {320, 240}, true},
        {"turned.mov", 1.0, 1.0 / 30, {320, 240}, true},  // natural size, before the turn
        {"wide.mov", 1.0, 1.0 / 30, {640, 240}, true},    // 2:1 pixels
        {"sound.m4a", PVSlide::defaultDuration(), 0, {0, 0}, true},
        {"zzzz.mov", 1.0, 1.0 / 30, {320, 240}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto item = itemOnSlide(c.name);
        // Nothing waits here on purpose: the getter itself has to return the loaded duration.
        EXPECT_NEAR(item->duration(), c.duration, c.tolerance);
        EXPECT_EQ(item->size(), c.size);
        EXPECT_EQ(item->originalSize(), c.size);
        // Unlike an image item, a movie item reports its natural size here even for the turned
        // file.
        EXPECT_EQ(item->rotatedSize(), c.size);
        EXPECT_EQ(item->compatible(), c.compatible);
        EXPECT_TRUE(item->convertible());
        EXPECT_EQ(item->mediaType(), "movie");
        EXPECT_EQ(item->valueForKey("size").asString(), platform::stringFromSize(c.size));
    }

    // A 10-s movie: a stored out point past the end is lowered, 0 (the end) stays.
    for (double stored : {12.0, 0.0}) {
        auto item = itemOnSlide("ten.mov");
        // The load started at creation has to be over before the raw out point is set; otherwise
        // it could act on the value and the reload would not be what is tested.
        item->waitForAsyncProperties();
        item->setAtomic_outPoint(stored);
        item->reloadAsyncPropertiesForDocument(document, true);
        item->waitForAsyncProperties();
        // 12 lies past the 10 s and is lowered to 10. The stored 0 is kept, so it goes on meaning
        // the end.
        EXPECT_DOUBLE_EQ(item->atomic_outPoint(), stored == 0 ? 0.0 : 10.0) << stored;
        EXPECT_DOUBLE_EQ(item->outPoint(), 10.0);  // the getter reads 0 as the end
    }
}

TEST_F(MovieItems, UnreadableFilesChangeNothing) {
    pvtest::LogCapture log;
    // Opening a FIFO that nobody writes to normally blocks, so an item that simply opened it would
    // hang the test. The other two are a file without movie content and one that does not exist.
    for (const char* name : {"fifo.mov", "text.mov", "missing.mov"}) {
        SCOPED_TRACE(name);
        auto item = itemOnSlide(name);
        // After a failed load the values are those of an item that has read nothing: duration 0,
        // an empty size, and compatible still true.
        EXPECT_DOUBLE_EQ(item->duration(), 0.0);
        EXPECT_EQ(item->size(), Size());
        EXPECT_TRUE(item->compatible());
    }
    EXPECT_TRUE(log.contains("cannot read the movie"));
    EXPECT_TRUE(log.contains("is not readable!"));  // the missing file
}

TEST_F(MovieItems, StoredPropertiesAreReloadedUnlessGood) {
    slide = addSlide();
    auto item = itemOnSlide("ten.mov");
    Value good = item->plist();
    // 7 differs from the real 10 s, so the duration of the result tells whether the stored value
    // was kept or the file read again.
    good.set("duration", 7.0);  // a stored value the reader takes as it is when it counts as good
    good.set("outPoint", 9.0);
    // Kept properties give 7, and the out point 9 is lowered to fit. Each other case spoils one
    // property, which forces a reload: the duration becomes 10 and the out point 9 now fits and
    // stays.
    struct Case {
        const char* name;
        std::optional<const char*> removed;
        Value duration, size, receiveCount;
        double expectedDuration, expectedOutPoint;
    } cases[] = {
        {"good: kept, out point lowered", std::nullopt, Value(), Value(), Value(), 7.0, 7.0},
        {"no \"convertible\"", "convertible", Value(), Value(), Value(), 10.0, 9.0},
        {"duration 0", std::nullopt, Value(0.0), Value(), Value(), 10.0, 9.0},
        {"zero width", std::nullopt, Value(), Value("{0, 48}"), Value(), 10.0, 9.0},
        {"zero height", std::nullopt, Value(), Value("{64, 0}"), Value(), 10.0, 9.0},
        {"never loaded", std::nullopt, Value(), Value(), Value(0), 10.0, 9.0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Value plist = good;
        // Blanks the uuid so that the copy does not take over the identity of the item already in
        // the document.
        plist.set("uuid", Value());
        if (c.removed) plist.asDictionary().erase(*c.removed);
        if (!c.duration.isNull()) plist.set("duration", c.duration);
        if (!c.size.isNull()) plist.set("size", c.size);
        if (!c.receiveCount.isNull()) plist.set("asyncPropertiesReceiveCount", c.receiveCount);
        auto copy = read(plist);
        ASSERT_NE(copy, nullptr);
        copy->setDocument(document);
        EXPECT_NEAR(copy->duration(), c.expectedDuration, 0.01);
        EXPECT_DOUBLE_EQ(copy->atomic_outPoint(), c.expectedOutPoint);
    }
}

TEST_F(MovieItems, BothFormsKeepTheAudioValuesMarkersAndEnvelope) {
    slide = addSlide();
    auto item = itemOnSlide("movie.mov");
    // The volume and the automatic fade are moved away from their defaults of 1.0 and on, so a
    // reader that skipped them would be noticed.
    item->setVolume(0.4);
    item->setLoops(true);
    item->setDuckingEnabled(true);
    item->setInPoint(0.5);
    item->setFadeinAutomatic(false);
    item->setFadeinDuration(0.2);
    // The time shapes the other fields, which makes the markers distinct: 0.7 gives "m7", tag 7
    // and active, 1.3 gives "m13", tag 13 and inactive.
    for (double time : {0.7, 1.3}) {
        auto marker = PVAudioMarker::audioMarkerWithDocument(document, item);
        marker->setAtomic_time(time);
        marker->setAtomic_name("m" + std::to_string(int(time * 10)));
        marker->setAtomic_tag(int64_t(time * 10));
        marker->setAtomic_active(time < 1);
        // Inserting at the current count appends, so the markers stay in time order.
        item->insertObjectInMarkersAtIndex(marker, item->countOfMarkers());
    }
    item->setVolumeEnvelope(PVVolumeEnvelope::volumeEnvelopeWithInPoint(0, {0, 0}, {0.5, 1}, {1.5, 1}, {2, 0}));
    const Value plist = item->plist();
    EXPECT_EQ(plist.get("class").asString(), "PVMovieItem");
    EXPECT_EQ(plist.get("size").asString(), "{320, 240}");
    EXPECT_TRUE(plist.get("compatible").asBool());

    // Shared by the dictionary and the archive form. It reads the atomic_ values, so it sees what
    // the reader stored and not what a getter derives or loads.
    const auto check = [&](const std::shared_ptr<PVMovieItem>& other) {
        ASSERT_NE(other, nullptr);
        EXPECT_DOUBLE_EQ(other->atomic_volume(), 0.4);
        EXPECT_TRUE(other->atomic_loops());
        EXPECT_TRUE(other->atomic_duckingEnabled());
        EXPECT_DOUBLE_EQ(other->atomic_inPoint(), 0.5);
        EXPECT_FALSE(other->atomic_fadeinAutomatic());
        EXPECT_DOUBLE_EQ(other->atomic_fadeinDuration(), 0.2);
        EXPECT_NEAR(other->atomic_duration(), 2.0, 1.0 / 30);
        EXPECT_EQ(other->atomic_size(), Size(320, 240));
        ASSERT_EQ(other->countOfMarkers(), 2u);
        // Compared index by index, so a form that lost the order of the markers would fail too.
        for (unsigned long i = 0; i < 2; ++i) {
            const auto original = item->objectInMarkersAtIndex(i), marker = other->objectInMarkersAtIndex(i);
            EXPECT_DOUBLE_EQ(marker->time(), original->time());
            EXPECT_EQ(marker->name(), original->name());
            EXPECT_EQ(marker->tag(), original->tag());
            EXPECT_EQ(marker->active(), original->active());
        }
        ASSERT_NE(other->volumeEnvelope(), nullptr);
        EXPECT_TRUE(other->volumeEnvelope()->isEqualToEnvelope(item->volumeEnvelope().get()));
        EXPECT_EQ(other->volumeEnvelope()->parentElement(), other);  // not the slide
    };
    Value fresh = plist;
    fresh.set("uuid", Value());
    check(read(fresh));

    const auto data = platform::KeyedArchiver::archivedDataWithRootValue(Value(item));
    // Names what an archived movie item may contain, including its markers and volume envelope;
    // decoding accepts only these and the property-list classes.
    auto allowed = platform::KeyedUnarchiver::propertyListClassesAnd(
        {"PVMovieItem", "PVColor", "PVTransform", "PVAnimationEnvelope", "PVOpacityEnvelope", "PVVolumeEnvelope",
         "PVMask", "PVMediaFileRef", "PVAbsoluteFileRef", "PVCacheFileRef", "PVAudioMarker", "PVSlide",
         "PVTransitionItem"});
    check(platform::KeyedUnarchiver::unarchivedValueFromData(data, allowed).objectAs<PVMovieItem>());

    Value empty = fresh;
    // An empty array has to come back as an empty list, which is not the same as having no list at
    // all.
    empty.set("markers", Value::array());
    auto withEmpty = read(empty);
    ASSERT_NE(withEmpty->markers(), nullptr);
    EXPECT_EQ(withEmpty->countOfMarkers(), 0u);
}

TEST_F(MovieItems, CopiesForwardingAndNilValues) {
    auto item = itemOnSlide("movie.mov");
    item->setVolume(0.8);
    auto copy = PVModelElement::copyOf(item);
    // A helper shared by both items would send the copy's changes to the original; the volume
    // check below would then find 0.1 instead of 0.8.
    EXPECT_NE(copy->audioPropertiesHelper(), item->audioPropertiesHelper());
    EXPECT_EQ(copy->audioPropertiesHelper()->owner(), copy);
    // The raw getter shows that the copy took the loaded size along and did not need the file for
    // it.
    EXPECT_EQ(copy->atomic_size(), Size(320, 240));
    copy->setVolume(0.1);
    EXPECT_DOUBLE_EQ(item->volume(), 0.8);

    // The helper's keys by forwarding, observed on the item.
    int changes = 0;
    // Listens to a derived key: the poster time lies between the in and out points, so setting the
    // in point must announce it once. The volume set in between must not.
    auto token = item->addObserver("posterTime", {}, [&](const std::string&, platform::Object&, const platform::KeyValueChange&, void*) { ++changes; });
    item->setValueForKey(Value(0.3), "volume");
    EXPECT_DOUBLE_EQ(item->valueForKey("volume").doubleValue(), 0.3);
    item->setInPoint(0.5);
    EXPECT_EQ(changes, 1);
    // The out point was never set and reads as the end, so for 2 s the result is (0.5 + 2) / 2 =
    // 1.25.
    EXPECT_DOUBLE_EQ(item->valueForKey("posterTime").doubleValue(), (0.5 + item->duration()) / 2);
    item->removeObserver(token);

    item->setDuckingFactor(0.7);
    item->setValueForKey(Value(), "duckingFactor");
    EXPECT_DOUBLE_EQ(item->duckingFactor(), 0.0);  // not the user default
    item->setOutPoint(1.0);
    // A nil out point stores the duration itself, not the 0 that would also read as the end.
    item->setValueForKey(Value(), "outPoint");
    EXPECT_DOUBLE_EQ(item->atomic_outPoint(), item->duration());
    EXPECT_FALSE(item->allowSmartGroup());
    // A movie item declines a master's content even when the master is another movie item.
    EXPECT_FALSE(item->updateContentWithMasterVisualItem(copy, true));
    EXPECT_TRUE(item->description().find("\tfadein = (auto,0.000,,0.000)\n") != std::string::npos)
        << item->description();
}

TEST_F(MovieItems, MadeFromAnImageItemAndReadBySlides) {
    slide = addSlide();
    auto image = PVImageItem::imageItemWithFileRef(ref("movie.mov"), document, nullptr);
    slide->insertObjectInVisualItemsAtIndex(image, 0);
    // The new item keeps the uuid of the image item it is made from, and its audio values start at
    // their defaults.
    auto movie = PVMovieItem::visualItemWithVisualItem(image);
    ASSERT_NE(movie, nullptr);
    EXPECT_EQ(movie->uuid(), image->uuid());
    EXPECT_DOUBLE_EQ(movie->volume(), 1.0);

    auto item = itemOnSlide("movie.mov");
    // The image item is at index 0 and the movie appended at 1. Reading the slide back has to
    // restore each class, and firstMovieItem() has to pass over the image.
    auto reread = PVModelElement::makeWithPlist<PVSlide>(slide->plist(), document, document);
    ASSERT_EQ(reread->countOfVisualItems(), 2u);
    EXPECT_NE(std::dynamic_pointer_cast<PVMovieItem>(reread->objectInVisualItemsAtIndex(1)), nullptr);
    EXPECT_TRUE(reread->firstMovieItem()->isKindOfClassNamed("PVMovieItem"));
}

TEST_F(MovieItems, ThumbnailsAtThePosterTimeSavedAndCorrected) {
    // The frame is taken halfway between the points: (1.2 + 1.8) / 2 = 1.5 s is frame 45 at 30 a
    // second, and 0.5 s is frame 15. 320 x 240 shrinks to 256 x 192, with the sides swapped for
    // the turned movie.
    struct Case {
        const char* name;
        double in, out;
        size_t width, height;
        int rotation, frame;
    } cases[] = {{"movie.mov", 1.2, 1.8, 256, 192, 0, 45}, {"turned.mov", 0.25, 0.75, 192, 256, 90, 15}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto item = itemOnSlide(c.name);
        // Both points are set before the load because they decide which frame is fetched.
        item->setInPoint(c.in);
        item->setOutPoint(c.out);
        loadThumbnail(item);
        const auto thumbnail = item->thumbnailImage();
        EXPECT_EQ(thumbnail->width(), c.width);
        EXPECT_EQ(thumbnail->height(), c.height);
        // Reads the number drawn into the frame itself, which proves the time of the picture; the
        // rotation tells the reader which way the pattern lies.
        EXPECT_EQ(pvtest::frameNumberInPixels(thumbnail->pixels(), thumbnail->width(), thumbnail->height(),
                                              thumbnail->rowBytes(), c.rotation),
                  c.frame);
        const fs::path file = cacheFolder() / ("PVVisualItem-thumbnail-" + item->uuid() + ".png");
        EXPECT_TRUE(fs::is_regular_file(file));
        ASSERT_NE(item->thumbnailFile(), nullptr);
        EXPECT_EQ(item->thumbnailFile()->path(), file.string());
    }

    // A red tint: the file keeps the picture, the item shows it corrected (white bars turn red).
    auto item = itemOnSlide("movie.mov");
    item->setApplyColorCorrection(true);
    item->setTint(PVColor::colorWithRed(1, 0, 0, 1));
    loadThumbnail(item);
    const auto shown = item->thumbnailImage();
    const auto stored = PVImageIO::newImageForFile(item->thumbnailFile()->path());
    ASSERT_NE(stored, nullptr);
    // Frame 30 (00011110): the fifth bar of eight is white.
    const size_t x = shown->width() * 9 / 16, y = shown->height() / 2;
    // The fifth of eight bars spans 8/16 to 10/16 of the width, so 9/16 is its middle. There the
    // shown picture keeps red and loses green, while the saved one still has its green.
    EXPECT_GT(pvtest::pixelAt(*shown, x, y)[1], 200);
    EXPECT_LT(pvtest::pixelAt(*shown, x, y)[2], 30);
    EXPECT_GT(pvtest::pixelAt(*stored, x, y)[2], 200);

    // Sound only: no thumbnail, and the held one is kept.
    auto sound = itemOnSlide("sound.m4a");
    // Calls the loader directly, because the fixture's loadThumbnail() waits for a picture and
    // would fail when none comes.
    sound->loadThumbnailImage();
    pvtest::drainBackgroundWork();
    document->fileIOGroup()->wait();
    EXPECT_EQ(sound->thumbnailImage(), nullptr);
    EXPECT_EQ(sound->thumbnailFile(), nullptr);
}

}  // namespace
