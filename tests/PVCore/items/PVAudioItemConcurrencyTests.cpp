// An audio item's media load on the serial background queue, held at its start, while the main
// thread reads the duration and out point and inserts markers and another thread reads marker
// snapshots as the engine does; then the load goes on and its result is seen by all.
#include <PVCore/items/PVAudioItem.h>

#include "ItemsTestSupport.h"

#include <PVCore/document/PVMediaFileRef.h>

#include <Platform/foundation/DispatchSemaphore.h>

#include <tests/support/MediaFixtures.h>
#include <tests/support/TestSupport.h>

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace {

// An audio item whose load waits, once started, until the test lets it go on.
class HeldAudioItem : public PVAudioItem {
public:
    void loadAsyncPropertiesForDocument(const std::shared_ptr<PVDocument>& document) override {
        started.signal();
        proceed.wait();
        PVAudioItem::loadAsyncPropertiesForDocument(document);
    }
    platform::DispatchSemaphore started{0};
    platform::DispatchSemaphore proceed{0};

protected:
    std::shared_ptr<PVModelElement> newInstance() const override { return platform::make<HeldAudioItem>(); }
};

TEST(PVAudioItemConcurrency, LoadBesideReadsMarkerEditsAndSnapshotReaders) {
    pvtest::TemporaryDirectory folder;
    pvtest::writeWAV(folder / "long.wav", {.seconds = 20.0, .sampleRate = 8000, .channels = 1});
    auto document = pvtest::documentWithSlides(1, false);
    auto item = PVModelElement::make<HeldAudioItem>(document, nullptr);
    pvtest::slideAt(document, 0)->addAudioItem(item);
    item->setAtomic_outPoint(30);
    item->setFileRef(PVFileRef::fileRefWithURL<PVMediaFileRef>(platform::URL::fileURLWithPath((folder / "long.wav").string())));
    item->started.wait();  // the load is on the serial queue, held before it reads the file

    std::atomic<bool> stop{false};
    std::atomic<int> badSnapshots{0};
    std::thread engine([&] {
        while (!stop.load()) {
            // One snapshot, read whole: its times stay in the order they were inserted.
            const auto markers = item->markers();
            double previous = -1;
            for (const auto& marker : *markers) {
                if (marker->time() < previous) ++badSnapshots;
                previous = marker->time();
            }
            (void)item->outPoint();
            (void)item->volume();
        }
    });
    EXPECT_DOUBLE_EQ(item->atomic_duration(), 0.0);
    EXPECT_DOUBLE_EQ(item->outPoint(), 0.0);  // unknown duration
    for (int i = 0; i < 50; ++i) {
        auto marker = PVAudioMarker::audioMarkerWithDocument(document, item);
        marker->setTime(i * 0.25);
        item->insertObjectInMarkersAtIndex(marker, item->countOfMarkers());
    }
    item->proceed.signal();
    EXPECT_DOUBLE_EQ(item->duration(), 20.0);  // waits for the load
    stop.store(true);
    engine.join();
    EXPECT_DOUBLE_EQ(item->atomic_outPoint(), 20.0);
    EXPECT_DOUBLE_EQ(item->outPoint(), 20.0);
    EXPECT_EQ(item->countOfMarkers(), 50u);
    EXPECT_EQ(badSnapshots.load(), 0);
}

}  // namespace
