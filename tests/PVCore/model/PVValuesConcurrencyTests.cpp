// The value elements are read by the playback engine and the renderer on their own threads while
// the main thread changes them: under ThreadSanitizer this shows that the storage is race-free.
#include <PVCore/model/PVColor.h>
#include <PVCore/model/PVTransform.h>
#include <PVCore/model/PVTransitionItem.h>

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

TEST(PVValuesConcurrency, ReadersOnAnotherThreadSeeWholeValues) {
    auto transform = PVTransform::transformWithPosition({0, 0}, 1, 0);
    auto item = PVTransitionItem::transitionItemWithDocument(nullptr, nullptr);
    std::atomic<bool> done{false};
    std::atomic<long> mixedPositions{0};

    std::thread reader([&] {
        while (!done.load()) {
            const PVTransformValues v = transform->values();
            if (v.x != v.y) ++mixedPositions;  // the position is written as one value
            if (auto color = item->color()) (void)(color->r() + color->g() + color->b() + color->a());
            (void)(long(item->type()) + item->duration() + item->amount());
        }
    });
    for (int i = 1; i <= 2000; ++i) {
        transform->setPosition({double(i), double(i)});
        transform->setZoom(i);
        item->setColor(PVColor::colorWithRed(i % 2, 0, 0, 1));
        item->color()->setGreen(i / 2000.0);
        item->setDuration(i);
    }
    done.store(true);
    reader.join();
    EXPECT_EQ(mixedPositions.load(), 0);
}
