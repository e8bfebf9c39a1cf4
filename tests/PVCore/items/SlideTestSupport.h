#pragma once
// Fixtures of the slide and item tests: a show package on disk with its "Files" and "Cache" folders
// and a document over it, a stand-in preview renderer that fills the bitmap with one known colour,
// a visual item of a settable media size, and waits on the main loop and the background queues.
#include <PVCore/document/PVDocument.h>
#include <PVCore/items/PVModelObjectFifoCache.h>
#include <PVCore/items/PVSlide.h>
#include <PVCore/items/PVSlideFifoCache.h>
#include <PVCore/items/PVVisualItem.h>
#include <PVCore/engine/PVPreviewRenderingEngine.h>
#include <PVCore/model/PVColor.h>
#include <PVCore/model/PVBackgroundQueue.h>
#include <PVCore/model/PVSettings.h>

#include <Platform/foundation/RunLoop.h>
#include <Platform/text/AttributedString.h>
#include <VQMedia/VQBitmapContext.h>

#include <tests/PVCore/document/DocumentTestSupport.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace pvtest {

// A document whose checkpoint times the test sets (0.0 for every index it does not name).
class TimedDocument : public PVDocument {
public:
    double checkpointTimeAtIndex(unsigned long index) override {
        auto found = checkpoints.find(index);
        return found == checkpoints.end() ? 0.0 : found->second;
    }
    std::map<unsigned long, double> checkpoints;
};

// A show package "Show.pvs" with "Files" and "Cache" in a fresh folder (and a cache home of its
// own), with a document over it whose stage the test chooses.
class PackageTest : public CacheHomeTest {
protected:
    PackageTest() {
        std::filesystem::create_directories(package() / "Files");
        std::filesystem::create_directories(package() / "Cache");
        document = PVDocument::make<TimedDocument>();
        document->setFileURL(platform::URL::fileURLWithPath(package().string()));
        setStage(1920, 1080);
    }

    std::filesystem::path package() const { return scratch / "Show.pvs"; }
    std::filesystem::path cacheFolder() const { return package() / "Cache"; }
    void setStage(int64_t width, int64_t height) {
        document->settings()->setWidth(width);
        document->settings()->setHeight(height);
    }
    // A slide appended to the document.
    std::shared_ptr<PVSlide> addSlide() {
        auto slide = PVSlide::slideWithDocument(document, document);
        auto slides = document->slides();
        slides.push_back(slide);
        document->setSlides(slides);
        return slide;
    }

    std::shared_ptr<TimedDocument> document;
};

// The real preview renderer, with the engine times it is asked for recorded, installed for the
// test's life. The document's stage colour becomes (0.2, 0.4, 0.6), opaque: what the preview of a
// slide without pictures shows.
class RecordingRenderer {
public:
    static constexpr uint8_t kRed = 51, kGreen = 102, kBlue = 153;

    explicit RecordingRenderer(PVDocument& document) {
        document.settings()->setBackgroundColor(PVColor::colorWithRed(kRed / 255.0, kGreen / 255.0, kBlue / 255.0, 1));
        PVSlide::setPreviewRenderer([this](const PVSlide& slide, double time, VQBitmapContext& bitmap) {
            times.push_back(time);
            return PVPreviewRenderingEngine::renderSlide(slide, time, bitmap);
        });
    }
    ~RecordingRenderer() { PVSlide::setPreviewRenderer(nullptr); }
    RecordingRenderer(const RecordingRenderer&) = delete;
    RecordingRenderer& operator=(const RecordingRenderer&) = delete;

    std::vector<double> times;  // the engine times asked for, in order
};

// A visual item whose media size the test sets (width x height, turned by the rotation given).
class SizedItem : public PVVisualItem {
public:
    platform::Size rotatedSize() const override { return size; }
    platform::Size originalSize() const override { return size; }
    double preferredRotation() const override { return rotation; }
    void loadThumbnailImage() override {
        ++loads;
        heldImageDuringLoad = thumbnailImage() != nullptr;
    }
    static std::vector<std::string> codingClasses() {
        auto classes = PVVisualItem::codingClasses();
        classes.insert(classes.begin(), "pvtest::SizedItem");
        return classes;
    }

    platform::Size size{};
    double rotation = 0;
    int loads = 0;
    bool heldImageDuringLoad = false;

protected:
    std::shared_ptr<PVModelElement> newInstance() const override { return platform::make<SizedItem>(); }
};

inline void registerTestItemClasses() {
    static const bool registered = [] {
        PVModelElement::registerCodingClass<SizedItem>();
        return true;
    }();
    (void)registered;
}

// Runs the main loop until the condition holds (at most 10 s); answers whether it did.
inline bool runMainLoopUntil(const std::function<bool()>& condition) {
    return platform::RunLoop::main().runUntil(condition, 10.0);
}

// Waits until the background queues and the model-object cache's queue have run what was queued,
// then runs what they handed to the main queue.
inline void drainBackgroundWork() {
    PVBackgroundQueue::sharedQueue()->operationQueue()->waitUntilAllOperationsAreFinished();
    PVBackgroundQueue::sharedQueue()->serialQueue()->sync([] {});
    PVModelObjectFifoCache::modelObjectQueue()->sync([] {});
    while (platform::RunLoop::main().pump()) {
    }
}

}  // namespace pvtest
