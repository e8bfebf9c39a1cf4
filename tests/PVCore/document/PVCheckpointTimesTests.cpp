// The document's checkpoint times as tables: timed and click slides, slides that wait for audio
// markers (looping or not, missing, bounded by a fade-out, at the in and out points, inactive),
// durations that count 0, the marker test for a slide, the entry functions, and the coalesced
// rebuild on the main loop's manual clock.
#include <PVCore/document/PVCheckpointCacheEntry.h>
#include <PVCore/document/PVDocument.h>
#include <PVCore/document/PVMediaFileRef.h>
#include <PVCore/items/PVAudioItem.h>
#include <PVCore/items/PVAudioMarker.h>
#include <PVCore/items/PVSlide.h>

#include <tests/PVCore/document/DocumentTestSupport.h>
#include <tests/support/ManualMainClock.h>
#include <tests/support/MediaFixtures.h>

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <optional>
#include <vector>

using platform::URL;

namespace {

// The time is a position in the sound file, not in the show: with an in point of 2, a marker at 6
// is heard four seconds after the item starts.
struct Marker {
    double time;
    bool active = true;
};

// The slide is an index into the case's slides. The default out point is the end of the ten-second
// file, and by default nothing fades and the item starts with its slide.
struct Audio {
    unsigned long slide = 0;
    uint64_t length = 2;
    bool loops = false;
    double in = 0, out = 10;
    std::vector<Marker> markers;
    double fadeoutOffset = 0, fadeoutDuration = 0;
    double fadeinOffset = 0;  // the item starts this much after its slide
};

struct Slide {
    double duration;
    PVContinueType type = PVContinueTypeAfterDuration;
};

class CheckpointTimes : public pvtest::CacheHomeTest {
protected:
    // The sound file is made once for the whole suite, as the tests only read it. Gtest calls this
    // before the first test's fixture exists, hence the static pointer.
    static void SetUpTestSuite() {
        media = new pvtest::TemporaryDirectory;
        pvtest::writeWAV(*media / "ten.wav", {.seconds = 10.0, .sampleRate = 8000, .channels = 1});
    }
    static void TearDownTestSuite() {
        delete media;
        media = nullptr;
    }

    // A show of the slides, each brought in by a cut of no duration, and the audio items.
    std::shared_ptr<PVDocument> show(const std::vector<Slide>& slides, const std::vector<Audio>& audio = {}) {
        auto document = PVDocument::make();
        for (const auto& spec : slides) {
            auto slide = PVSlide::slideWithDocument(document, document);
            slide->setAtomic_duration(spec.duration);
            slide->setAtomic_continueType(spec.type);
            // Without a transition to add its own time, the expected times are plain sums of
            // durations and marker positions.
            slide->transitionItem()->setAtomic_type(PVTransitionTypeCut);
            slide->transitionItem()->setAtomic_duration(0);
            document->insertObjectInSlidesAtIndex(slide, document->countOfSlides());
        }
        // Runs after all slides are in the document, because each audio item looks up its slide by
        // index.
        for (const auto& spec : audio) {
            auto slide = std::static_pointer_cast<PVSlide>(document->objectInSlidesAtIndex(spec.slide));
            auto ref = PVFileRef::fileRefWithURL<PVMediaFileRef>(URL::fileURLWithPath((*media / "ten.wav").string()));
            auto item = PVAudioItem::audioItemWithFileRef(ref, document, slide);
            item->setAtomic_length(spec.length);
            item->setAtomic_loops(spec.loops);
            item->setAtomic_inPoint(spec.in);
            item->setAtomic_outPoint(spec.out);
            // The automatic fades are turned off so that the offsets and duration given by the
            // case are the ones that count.
            item->setAtomic_fadeinAutomatic(false);
            item->setAtomic_fadeinOffset(spec.fadeinOffset);
            item->setAtomic_fadeoutAutomatic(false);
            item->setAtomic_fadeoutOffset(spec.fadeoutOffset);
            item->setAtomic_fadeoutDuration(spec.fadeoutDuration);
            for (const auto& marker : spec.markers) {
                auto made = PVAudioMarker::audioMarkerWithDocument(document, item);
                made->setAtomic_time(marker.time);
                made->setAtomic_active(marker.active);
                item->insertObjectInMarkersAtIndex(made, item->countOfMarkers());
            }
            slide->insertObjectInAudioItemsAtIndex(item, slide->countOfAudioItems());
        }
        return document;
    }

    // Asks for the rebuild directly instead of waiting for the delayed one, then reduces each
    // entry to its time. The other fields are checked by the tests themselves.
    static std::vector<double> times(PVDocument& document) {
        document.updateCheckpointTimesCache();
        std::vector<double> result;
        for (const auto& entry : *document.checkpointTimesCache()) result.push_back(PVTimeFromCheckpointCacheDictionary(entry));
        return result;
    }

    static pvtest::TemporaryDirectory* media;
};

pvtest::TemporaryDirectory* CheckpointTimes::media = nullptr;

// The underscore keeps the constant apart from the Marker struct above.
constexpr auto Marker_ = PVContinueTypeAtAudiomarker;
constexpr auto Click = PVContinueTypeAtMouseclick;

TEST_F(CheckpointTimes, Tables) {
    struct Case {
        const char* name;
        std::vector<Slide> slides;
        std::vector<Audio> audio;
        std::vector<double> expected;
        // Indexed like the expected times, which have one entry more than there are slides: entry
        // 0 is the start and entry i the end of slide i - 1. A list shorter than the entries means
        // false for the rest.
        std::vector<bool> missing = {};  // per entry; none: no missing marker anywhere
    };
    // In "the next marker" the second slide starts at 4, so 3 has passed and 7 ends it. In the
    // looping case it starts at 8, and the marker at 3 comes round again at 10 + 3 = 13. The
    // duration would also give 8 + 5 = 13, so only the missing flag tells it from "no marker after
    // the time". In the in-point case the item starts at 2 with file position 2: the marker at 2
    // would fall at 2 and is ignored, and the one at 6 falls at 2 + (6 - 2) = 6.
    const Case cases[] = {
        {"no slides", {}, {}, {0}},
        {"timed slides", {{5}, {4}, {6}}, {}, {0, 5, 9, 15}},
        {"click slides go by their duration", {{3, Click}, {2, Click}}, {}, {0, 3, 5}},
        {"a negative or undefined duration counts 0", {{-1}, {NAN}, {2}}, {}, {0, 0, 0, 2}},
        {"the next marker", {{4}, {5, Marker_}}, {{.markers = {{3}, {7}}}}, {0, 4, 7}},
        {"the next marker of a looping item", {{8}, {5, Marker_}}, {{.loops = true, .markers = {{3}, {7}}}}, {0, 8, 13}},
        {"no audio: the duration, marked missing", {{5, Marker_}, {2}}, {}, {0, 5, 7}, {false, true, false}},
        {"no marker after the time", {{8}, {5, Marker_}}, {{.markers = {{3}, {7}}}}, {0, 8, 13}, {false, false, true}},
        {"an ended item counts until its fade-out ends",
         {{2}, {5, Marker_}}, {{.length = 1, .markers = {{3}}, .fadeoutOffset = 1, .fadeoutDuration = 1}}, {0, 2, 3}},
        {"a marker after the fade-out ends the search",
         {{2}, {5, Marker_}}, {{.length = 1, .markers = {{5}}, .fadeoutOffset = 1, .fadeoutDuration = 1}}, {0, 2, 7},
         {false, false, true}},
        {"a marker at the in point never counts, one at the out point does",
         {{1}, {5, Marker_}}, {{.in = 2, .out = 6, .markers = {{2}, {6}}, .fadeinOffset = 2}}, {0, 1, 6}},
        {"an inactive marker is skipped", {{4}, {5, Marker_}}, {{.markers = {{5, false}, {7}}}}, {0, 4, 7}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto document = show(c.slides, c.audio);
        EXPECT_EQ(times(*document), c.expected);
        const auto cache = document->checkpointTimesCache();
        for (size_t i = 0; i < cache->size(); ++i) {
            const bool missing = i < c.missing.size() && c.missing[i];
            EXPECT_EQ(PVMissingMarkerFromCheckpointCacheDictionary((*cache)[i]), missing) << i;
            EXPECT_EQ(document->isDefinedCheckpointTimeAtIndex(i), !missing) << i;
            // An entry carries the continue type of the slide that ends there, so it looks one
            // slide back. Entry 0 ends no slide and has 0.
            EXPECT_EQ(PVContinueTypeFromCheckpointCacheDictionary((*cache)[i]),
                      i == 0 ? 0u : static_cast<unsigned long>(c.slides[i - 1].type));
        }
        // One index past the last entry still counts as defined, although its time is answered as
        // 0.
        EXPECT_TRUE(document->isDefinedCheckpointTimeAtIndex(cache->size()));
        EXPECT_EQ(document->checkpointTimeAtIndex(cache->size()), 0.0);  // past the end
    }
}

TEST_F(CheckpointTimes, AMarkerAfterATimeForASlide) {
    // The first item spans slides 0 and 1 and has an inactive marker at 3. The second sits on
    // slide 2 and plays a stretch of no length, so repeating it never moves time forward.
    auto document = show({{4}, {5, Marker_}, {5}},
                         {{.markers = {{3, false}, {7}}}, {.slide = 2, .length = 1, .loops = true, .in = 1, .out = 1, .markers = {{0.5}}}});
    const auto slide = [&](unsigned long i) { return std::static_pointer_cast<PVSlide>(document->objectInSlidesAtIndex(i)); };
    struct Case {
        unsigned long slide;
        double time;
        bool expected;
    } cases[] = {
        {1, 2.5, true},   // the inactive marker at 3 counts here
        {1, 5.0, true},   // the one at 7
        {1, 7.5, false},  // not looping
        {0, 6.0, true},
        // A looping item whose out point is its in point: the search ends after its bound.
        {2, 1.0e9, false},
    };
    // Takes the time before the slide, the reverse of the order in the table.
    for (const auto& c : cases)
        EXPECT_EQ(document->hasAudioMarkerAfterTime(c.time, *slide(c.slide)), c.expected) << c.slide << " " << c.time;
}

TEST_F(CheckpointTimes, EntriesKeepTheirValues) {
    const auto entry = PVCheckpointCacheDictionary(PVContinueTypeAtAudiomarker, true, 12.5);
    // The plain number, not the constant, so that renumbering the continue types is noticed.
    EXPECT_EQ(PVContinueTypeFromCheckpointCacheDictionary(entry), 2u);
    EXPECT_TRUE(PVMissingMarkerFromCheckpointCacheDictionary(entry));
    EXPECT_EQ(PVTimeFromCheckpointCacheDictionary(entry), 12.5);
    // Exactly the three values passed in, with no further key.
    EXPECT_EQ(entry.size(), 3u);
}

TEST_F(CheckpointTimes, ChangesRebuildOnceHalfASecondAfterTheLast) {
    // Comes before the document, so that the requests made while the show is built already wait on
    // this clock.
    pvtest::ManualMainClock clock;
    auto document = show({{5}, {5}});
    EXPECT_EQ(document->checkpointTimeAtIndex(2), 10.0);  // built at the first question
    clock.advance(1.0);                                  // the edits' own request has run
    // Kept to compare by identity: as long as the same table is answered, no rebuild has taken
    // place.
    const auto built = document->checkpointTimesCache();
    std::vector<PVDocument::CheckpointTimes> seen;
    const auto insert = [&] {
        auto slide = PVSlide::slideWithDocument(document, document);
        slide->setAtomic_duration(1);
        document->insertObjectInSlidesAtIndex(slide, document->countOfSlides());
    };
    insert();  // at 0
    clock.advance(0.3);
    insert();
    clock.advance(0.3);
    insert();  // at 0.6: the rebuild moves to 1.1
    // The steps reach 0.8 and 1.09, both short of 1.1. Had the first insertion set the moment, the
    // rebuild would have come at 0.5.
    for (double step : {0.2, 0.29}) {
        clock.advance(step);
        EXPECT_EQ(document->checkpointTimesCache(), built);
        EXPECT_EQ(document->checkpointTimeAtIndex(2), 10.0);  // the old times
        // The old table has three entries, so index 5 is past its end.
        EXPECT_EQ(document->checkpointTimeAtIndex(5), 0.0);
    }
    // Now at 1.11, just past the moment of the rebuild.
    clock.advance(0.02);
    EXPECT_NE(document->checkpointTimesCache(), built);
    // The two slides of 5 and the three inserted ones of 1 make 13.
    EXPECT_EQ(document->checkpointTimeAtIndex(5), 13.0);
    // The counts are level, so no request is still waiting.
    EXPECT_EQ(document->checkpointTimesUpdatePerformCount(), document->checkpointTimesUpdateRequestCount());
    const auto rebuilt = document->checkpointTimesCache();
    clock.advance(2.0);
    EXPECT_EQ(document->checkpointTimesCache(), rebuilt);  // once
}

}  // namespace
