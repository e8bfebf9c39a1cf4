// The value elements are read by the playback engine and the renderer on their own threads while
// the main thread changes them: under ThreadSanitizer this shows that the storage is race-free.
#include <PVCore/document/PVDocument.h>
#include <PVCore/document/PVMediaFileRef.h>
#include <PVCore/model/PVColor.h>
#include <PVCore/model/PVMask.h>
#include <PVCore/model/PVSlideElement.h>
#include <PVCore/model/PVTransform.h>
#include <PVCore/model/PVTransitionItem.h>

#include <tests/support/TestSupport.h>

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
            // The pointer returned by color() keeps the colour alive while its parts are read,
            // even if the main thread replaces it in between.
            if (auto color = item->color()) (void)(color->r() + color->g() + color->b() + color->a());
            (void)(long(item->type()) + item->duration() + item->amount());
        }
    });
    // x and y are written equal, so a reader that saw half of a change would find them different.
    for (int i = 1; i <= 2000; ++i) {
        transform->setPosition({double(i), double(i)});
        transform->setZoom(i);
        item->setColor(PVColor::colorWithRed(i % 2, 0, 0, 1));
        // Changes the colour in place after it was attached, so the reader may be reading the very
        // object that is being written.
        item->color()->setGreen(i / 2000.0);
        item->setDuration(i);
    }
    done.store(true);
    // The reader uses the locals by reference, so it has to end before they go out of scope.
    reader.join();
    EXPECT_EQ(mixedPositions.load(), 0);
}

TEST(PVValuesConcurrency, MaskTransformsAndFileReferencesReadWhileEdited) {
    pvtest::TemporaryDirectory dir;
    auto document = PVDocument::make();
    document->setFileURL(platform::URL::fileURLWithPath((dir / "Show.pvs").string()));
    auto element = PVModelElement::make<PVSlideElement>(document, document);
    auto mask = PVModelElement::make<PVMask>(document, element);
    auto makeRef = [](int i) {
        return PVFileRef::fileRefWithURL<PVMediaFileRef>(platform::URL::fileURLWithPath("/media/" + std::to_string(i)));
    };
    // The reader uses fileRef() without a null test, so a reference has to be there before the
    // thread starts.
    element->setFileRef(makeRef(0));
    std::atomic<bool> done{false};
    std::atomic<long> reads{0};

    std::thread reader([&] {
        while (!done.load()) {
            const PVTransformValues first = mask->firstTransform()->values();
            const PVTransformValues last = mask->lastTransform()->values();
            (void)(first.x + last.zoomx);
            if (!element->fileRef()->url().path().empty()) ++reads;
        }
    });
    while (reads.load() == 0) std::this_thread::yield();  // the reader is under way
    for (int i = 1; i <= 300; ++i) {
        mask->insertObject(PVTransform::transformWithPosition({double(i), 0}, 1, 0), 1);
        mask->objectInTransformsAtIndex(0)->setZoom(i);
        // Inserting at 1 needs a first entry, and the reader needs a first and a last transform.
        // Each round adds one and removes one once there are five, so the list does not run empty
        // and ends at four.
        if (mask->countOfTransforms() > 4) mask->removeObjectFromTransformsAtIndex(0);
        auto ref = makeRef(i);
        element->setFileRef(ref);
        // Changes the reference after it was attached, while the reader may be asking it for its
        // URL.
        ref->didCopyFileToShadowFolderOfDocument(document, "copy-" + std::to_string(i));
    }
    done.store(true);
    reader.join();

    // A reader's snapshot stays whole while the list is emptied.
    const auto snapshot = mask->transforms();
    while (mask->countOfTransforms() > 0) mask->removeObjectFromTransformsAtIndex(0);
    // The four transforms are still there, so removing from the mask leaves a list already handed
    // out untouched.
    EXPECT_EQ(snapshot->size(), 4u);
    for (const auto& transform : *snapshot) EXPECT_TRUE(transform);
}
