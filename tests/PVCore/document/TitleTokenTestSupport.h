#pragma once
// The title-token tests act as an authoring client: the main bundle's identifier begins with
// "com.velqo.pictorello" for the test's life, the user's languages come from LANGUAGE ("en" unless
// the test says otherwise), and the show is a package from the fixture builder whose document
// allows model updates. Observers prepare themselves and react on the main loop, which the tests
// pump.
#include <PVCore/document/PVDocument.h>
#include <PVCore/model/PVBackgroundQueue.h>
#include <PVCore/items/PVModelObjectFifoCache.h>
#include <PVCore/items/PVSlide.h>
#include <PVCore/items/PVTitleItem.h>
#include <PVCore/items/PVTitleTokenObserver.h>

#include <Platform/foundation/Bundle.h>
#include <Platform/foundation/RunLoop.h>
#include <Platform/text/AttributedString.h>

#include <tests/PVCore/document/DocumentTestSupport.h>
#include <tests/support/ImageFixtures.h>
#include <tests/support/PackageBuilder.h>

#include <initializer_list>
#include <memory>
#include <string>

namespace pvtest {

class TitleTokenTest : public CacheHomeTest {
protected:
    TitleTokenTest() : identifier_(setAuthoringIdentifier()), builder(scratch / "Show.pvs") {
        environment.set("LANGUAGE", "en");
        document()->setAllowsUpdatingDataModel(true);
    }
    // Background work the titles started (thumbnails, saved bitmaps) ends before the show goes;
    // what the main loop runs may queue more of it.
    ~TitleTokenTest() override {
        do {
            PVBackgroundQueue::sharedQueue()->operationQueue()->waitUntilAllOperationsAreFinished();
            PVBackgroundQueue::sharedQueue()->serialQueue()->sync([] {});
            PVModelObjectFifoCache::modelObjectQueue()->sync([] {});
        } while (platform::RunLoop::main().pump());
        platform::Bundle::mainBundle()->setBundleIdentifier(identifier_);
    }

    const std::shared_ptr<PVDocument>& document() const { return builder.document(); }

    // Runs the main loop until the observers of every title of the show, and of the others given,
    // are prepared (they wait for the document's file work), then until it has nothing left to do.
    void pump(std::initializer_list<std::shared_ptr<PVTitleItem>> others = {}) const {
        const auto prepared = [](const std::shared_ptr<PVTitleItem>& title) {
            for (const auto& helper : title->titleTokenHelpers())
                if (!helper->isPrepared()) return false;
            return true;
        };
        ASSERT_TRUE(platform::RunLoop::main().runUntil(
            [&] {
                for (const auto& title : others)
                    if (!prepared(title)) return false;
                for (const auto& slide : document()->slides())
                    for (const auto& item : std::static_pointer_cast<PVSlide>(slide)->visualItems())
                        if (const auto title = std::dynamic_pointer_cast<PVTitleItem>(item); title && !prepared(title))
                            return false;
                return true;
            },
            10));
        while (platform::RunLoop::main().pump()) {
        }
    }
    static std::shared_ptr<platform::text::AttributedString> text(const std::string& string) {
        return platform::text::AttributedString::make(string);
    }
    // The title's text as it renders now.
    static std::string rendered(const std::shared_ptr<PVTitleItem>& title) {
        return title->titleByReplacingTokenStrings()->string();
    }
    // A bitmap in memory, so that a test sees whether it is dropped.
    static void giveBitmap(const std::shared_ptr<PVTitleItem>& title) {
        title->setCachedImage(solidImage(4, 4, {255, 255, 255, 255}));
        ASSERT_FALSE(title->cachedImageNeedsUpdate());
    }

private:
    static std::string setAuthoringIdentifier() {
        const auto bundle = platform::Bundle::mainBundle();
        std::string old = bundle->bundleIdentifier();
        bundle->setBundleIdentifier("com.velqo.pictorello.tests");
        return old;
    }
    std::string identifier_;

protected:
    ScopedEnvironment environment;
    PackageBuilder builder;
};

}  // namespace pvtest
