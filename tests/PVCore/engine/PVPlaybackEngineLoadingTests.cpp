// The engine's loading side: where a sound is when the show reaches it part-way through, audio items
// moving through the four lists as checkpoints pass, preloads that a jump discards, hidden items,
// and the titles rendered when the engine is made.
#include "EngineTestSupport.h"

#include <PVCore/document/PVDocument.h>
#include <PVCore/document/PVMediaFileRef.h>
#include <PVCore/items/PVTitleItem.h>

#include <tests/support/PackageBuilder.h>
#include <tests/support/TestSupport.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <future>
#include <optional>
#include <string>
#include <vector>

using namespace pvtest;

namespace {

class PVPlaybackEngineLoading : public EngineTest {
protected:
    std::vector<std::string> namesOf(const PVPlaybackEngine::AudioItems& items) const {
        std::vector<std::string> names;
        for (const auto& item : items)
            if (auto test = std::dynamic_pointer_cast<TestAudioItem>(item)) names.push_back(test->name);
        return names;
    }
    TemporaryDirectory folder;
};

}  // namespace

TEST_F(PVPlaybackEngineLoading, WhereASoundIsWhenTheShowReachesIt) {
    // Checkpoints at 0, 3, 6, 16 and 18 s; a 20-s sound from slide 2 over three slides, in point 5 s.
    PackageBuilder builder(folder / "Show.pvs");
    for (double duration : {3.0, 3.0, 10.0, 2.0, 5.0}) builder.addSlide({duration});
    auto slides = builder.document()->slides();
    auto sound = builder.addTone(std::dynamic_pointer_cast<PVSlide>(slides[2]), {.seconds = 20.0}, 3);
    sound->setFadeinAutomatic(false);
    sound->setFadeinOffset(0);
    sound->setInPoint(5);
    useDocument(builder.document());
    makeEngine();
    auto item = platform::make<PVEngineAudioItem>(sound, nullptr, nullptr, 60.0, std::weak_ptr<PVPlaybackEngine>(), std::nullopt);

    struct Case {
        bool loops;
        long checkpoint;
        double position, looped;
    };
    const Case cases[] = {
        {false, 4, 17, 0},  // 12 s after the sound's start
        {true, 4, 7, 10},   // one whole loop of 10 s (out point 15) before
        {true, 3, 15, 0},   // exactly one loop after the start: not yet looped
        {false, 2, 5, 0},   // its own slide: the in point
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.loops << " at checkpoint " << c.checkpoint);
        sound->setLoops(c.loops);
        sound->setOutPoint(c.loops ? 15 : 20);
        double looped = -1;
        EXPECT_NEAR(engine->positionOfAudioItem(item, c.checkpoint, &looped), c.position, 1e-9);
        EXPECT_NEAR(looped, c.looped, 1e-9);
    }
    double looped = -1;
    EXPECT_EQ(engine->positionOfAudioItem(nullptr, 4, &looped), 0.0);
    EXPECT_EQ(looped, 0.0);
}

TEST_F(PVPlaybackEngineLoading, SoundsMoveThroughTheListsAsCheckpointsPass) {
    PackageBuilder builder(folder / "Show.pvs");
    auto first = builder.addSlide({5.0});
    auto second = builder.addSlide({5.0});
    builder.addSlide({5.0});
    auto across = builder.addTone(first, {.seconds = 20.0}, 2);
    auto own = builder.addTone(second, {.seconds = 20.0}, 1);
    useDocument(builder.document());
    script(across.get(), "across");
    script(own.get(), "own");
    makeEngine();
    play();
    EXPECT_EQ(namesOf(engine->preloadAudioItems()), std::vector<std::string>{"across"});
    frame();
    EXPECT_EQ(namesOf(engine->incomingAudioItems()), std::vector<std::string>{"across"});
    EXPECT_TRUE(engine->preloadAudioItems().empty());
    // The next slide is preloaded one transition (the first slide's cut: 1 s) after the checkpoint.
    framesUntilFrame(61);
    EXPECT_EQ(namesOf(engine->preloadAudioItems()), std::vector<std::string>{"own"}) << "across is not loaded twice";
    framesUntilFrame(301);
    EXPECT_EQ(namesOf(engine->currentAudioItems()), std::vector<std::string>{"across"});
    EXPECT_EQ(namesOf(engine->incomingAudioItems()), std::vector<std::string>{"own"});
    EXPECT_TRUE(engine->outgoingAudioItems().empty());
    framesUntilFrame(601);
    EXPECT_TRUE(engine->currentAudioItems().empty());
    EXPECT_EQ(namesOf(engine->outgoingAudioItems()), (std::vector<std::string>{"across", "own"}));
    // Both fade out over the next slide's transition (1 s) and stop at its end.
    framesUntilFrame(661);
    EXPECT_EQ(log.times("across stop"), std::vector<double>{frameTime(660)});
    EXPECT_EQ(log.times("own stop"), std::vector<double>{frameTime(660)});
    EXPECT_EQ(log.times("across start"), std::vector<double>{frameTime(0)});
    EXPECT_EQ(log.times("own start"), std::vector<double>{frameTime(300)});
}

TEST_F(PVPlaybackEngineLoading, AJumpDiscardsThePreloadTheTargetDoesNotUse) {
    PackageBuilder builder(folder / "Show.pvs");
    builder.addSlide({5.0});
    auto skipped = builder.addSlide({5.0});
    auto target = builder.addSlide({5.0});
    auto picture = builder.addPicture(skipped);
    auto sound = builder.addTone(skipped, {.seconds = 5.0});
    auto hidden = builder.addPicture(target);
    hidden->setHidden(true);
    useDocument(builder.document());
    script(picture.get(), "picture", Load::Held);
    script(sound.get(), "sound", Load::Held);
    script(hidden.get(), "hidden", Load::Held);
    makeEngine();
    play();
    framesUntilFrame(61);
    ASSERT_EQ(engine->madeFor<TestVisualItem>(picture.get()).size(), 1u);
    ASSERT_EQ(engine->madeFor<TestAudioItem>(sound.get()).size(), 1u);
    jumpToSlide(*engine, 2);
    engine->loadingQueue()->sync([] {});
    drainMainLoop();
    for (const EventLog::Event& event : log.events()) {
        if (event.name == "picture unload") {
            EXPECT_FALSE(event.onMainThread) << "on the loading queue";
        }
        if (event.name == "sound unload") {
            EXPECT_TRUE(event.onMainThread);
        }
    }
    EXPECT_EQ(log.count("picture unload"), 1u);
    EXPECT_EQ(log.count("sound unload"), 1u);
    // The target's only item is hidden: nothing to wait for.
    EXPECT_TRUE(engine->madeFor<TestVisualItem>(hidden.get()).empty());
    frame();
    EXPECT_EQ(engine->incomingSlideIndex(), 2);
}

TEST_F(PVPlaybackEngineLoading, ASoundPreloadedBeforeAJumpIsKeptOnceAndMovedToTheTarget) {
    // Checkpoints at 0, 5, 10, 15 and 20 s; a 20-s sound from slide 1 over three slides.
    PackageBuilder builder(folder / "Show.pvs");
    for (int i = 0; i < 5; ++i) builder.addSlide({5.0});
    auto sound = builder.addTone(std::dynamic_pointer_cast<PVSlide>(builder.document()->slides()[1]),
                                 {.seconds = 20.0}, 3);
    sound->setFadeinAutomatic(false);
    sound->setFadeinOffset(0);
    useDocument(builder.document());
    script(sound.get(), "sound");
    makeEngine();
    play();
    framesUntilFrame(61);
    ASSERT_EQ(engine->preloadSlideIndex(), 1);
    ASSERT_EQ(namesOf(engine->preloadAudioItems()), std::vector<std::string>{"sound"});
    // Slide 3 plays the sound too: the item loaded for slide 1 stays, 10 s into the sound.
    jumpToSlide(*engine, 3);
    engine->loadingQueue()->sync([] {});
    drainMainLoop();
    const auto made = engine->madeFor<TestAudioItem>(sound.get());
    ASSERT_EQ(made.size(), 1u) << "a second engine item would play the sound twice";
    EXPECT_EQ(namesOf(engine->preloadAudioItems()), std::vector<std::string>{"sound"});
    EXPECT_EQ(log.count("sound unload"), 0u);
    EXPECT_DOUBLE_EQ(made[0]->startPosition(), 10.0);
    EXPECT_EQ(made[0]->playerCalls.times("position"), std::vector<double>{10.0});
    frame();
    EXPECT_EQ(engine->incomingSlideIndex(), 3);
    EXPECT_EQ(namesOf(engine->incomingAudioItems()), std::vector<std::string>{"sound"});
}

TEST_F(PVPlaybackEngineLoading, AJumpBackFromTheLastSlideKeepsOneCopyOfAShowLongSound) {
    // A looping show of three 5-s slides under one sound: while slide 2 is incoming, slide 0's
    // preload makes the sound's copy for the next pass. Jumping back to slide 1 plays the present
    // copy on; the next pass's copy is dropped.
    PackageBuilder builder(folder / "Show.pvs");
    auto first = builder.addSlide({5.0});
    builder.addSlide({5.0});
    builder.addSlide({5.0});
    auto music = builder.addTone(first, {.seconds = 30.0}, 3);
    builder.document()->settings()->setLoops(true);
    useDocument(builder.document());
    script(music.get(), "music");
    makeEngine();
    play();
    ASSERT_TRUE(framesUntil([&] { return engine->madeFor<TestAudioItem>(music.get()).size() == 2; }, 1200));
    ASSERT_EQ(engine->incomingSlideIndex(), 2);
    const auto present = engine->madeFor<TestAudioItem>(music.get())[0];
    jumpToSlide(*engine, 1);
    engine->loadingQueue()->sync([] {});
    drainMainLoop();
    EXPECT_EQ(engine->madeFor<TestAudioItem>(music.get()).size(), 2u) << "no third copy";
    EXPECT_TRUE(engine->preloadAudioItems().empty());
    EXPECT_EQ(log.count("music unload"), 1u);
    ASSERT_TRUE(framesUntil([&] { return engine->incomingSlideIndex() == 1; }, 600));
    PVPlaybackEngine::AudioItems playing = engine->incomingAudioItems();
    for (const auto& item : engine->currentAudioItems()) playing.push_back(item);
    ASSERT_EQ(playing.size(), 1u);
    EXPECT_EQ(playing[0], present);
}

TEST_F(PVPlaybackEngineLoading, VisualPreloadsOutsideTheShowTwiceAndOfHiddenItems) {
    PackageBuilder builder(folder / "Show.pvs");
    auto shown = builder.addPicture(builder.addSlide({5.0}));
    auto hidden = builder.addPicture(builder.addSlide({5.0}));
    hidden->setHidden(true);
    useDocument(builder.document());
    script(shown.get(), "shown");
    script(hidden.get(), "hidden");
    makeEngine();
    struct Case {
        long index;
        std::optional<size_t> items;
    };
    for (const Case& c : {Case{-1, std::nullopt}, Case{2, std::nullopt}, Case{0, 1u}, Case{0, 1u}, Case{1, 0u}}) {
        SCOPED_TRACE(c.index);
        engine->preloadVisualItemsAtSlideIndex(c.index);
        std::optional<PVPlaybackEngine::VisualItems> items = engine->preloadVisualItems();
        ASSERT_EQ(items.has_value(), c.items.has_value());
        if (items) EXPECT_EQ(items->size(), *c.items);
    }
    engine->loadingQueue()->sync([] {});
    // The second preload of slide 0 let the first one go; the hidden picture never got an item.
    EXPECT_EQ(log.count("shown unload"), 2u);
    EXPECT_TRUE(engine->madeFor<TestVisualItem>(hidden.get()).empty());
}

// The loading queue is held while a preload is replaced: the discarded item's load, still waiting,
// does nothing, and its unload runs after it.
TEST_F(PVPlaybackEngineLoading, ALoadDiscardedBeforeItRunsDoesNothing) {
    PackageBuilder builder(folder / "Show.pvs");
    builder.addSlide({5.0});
    auto discarded = builder.addPicture(builder.addSlide({5.0}));
    auto kept = builder.addPicture(builder.addSlide({5.0}));
    useDocument(builder.document());
    script(discarded.get(), "discarded");
    script(kept.get(), "kept");
    makeEngine();
    std::promise<void> release;
    engine->loadingQueue()->async([held = release.get_future().share()] { held.wait(); });
    engine->preloadVisualItemsAtSlideIndex(1);
    engine->preloadVisualItemsAtSlideIndex(2);
    release.set_value();
    engine->loadingQueue()->sync([] {});
    EXPECT_EQ(log.count("discarded loaded"), 0u);
    EXPECT_EQ(log.count("discarded unload"), 1u);
    EXPECT_EQ(log.count("kept loaded"), 1u);
}

TEST_F(PVPlaybackEngineLoading, StaleTitlesAreRenderedWhenTheEngineIsMade) {
    struct Case {
        const char* name;
        bool hidden;
        bool filesWritable;
    };
    for (Case c : {Case{"written and dropped from memory", false, true}, Case{"hidden: left alone", true, true},
                   Case{"unwritable: kept in memory", false, false}}) {
        SCOPED_TRACE(c.name);
        TemporaryDirectory show;
        PackageBuilder builder(show / "Show.pvs");
        auto title = builder.addTitle(builder.addSlide({5.0}), "Hello");
        title->setCachedImageFileNeedsUpdate();
        title->setCachedImageNeedsUpdate();
        title->setHidden(c.hidden);
        if (!c.filesWritable) {
            std::filesystem::remove_all(builder.package() / "Files");
            std::ofstream(builder.package() / "Files") << "not a folder";
        }
        EngineFixture t;
        t.useDocument(builder.document());
        t.makeEngine();
        if (c.hidden) {
            EXPECT_TRUE(title->cachedImageFileNeedsUpdate());
            EXPECT_TRUE(title->cachedImageNeedsUpdate());
        } else if (c.filesWritable) {
            EXPECT_FALSE(title->cachedImageFileNeedsUpdate());
            EXPECT_TRUE(std::filesystem::is_regular_file(title->cachedImageFile()->path()));
            EXPECT_TRUE(title->cachedImageNeedsUpdate());
        } else {
            EXPECT_TRUE(title->cachedImageFileNeedsUpdate());
            EXPECT_FALSE(title->cachedImageNeedsUpdate());
        }
    }
}

TEST_F(PVPlaybackEngineLoading, AShowShrunkToItsScreenKeepsItsTitleFilesAsTheyAre) {
    // The player shrinks a stage larger than its screen; the titles are rendered again for that
    // stage, in memory only: the package's title image still matches the document stored beside it.
    PackageBuilder builder(folder / "Show.pvs");
    auto title = builder.addTitle(builder.addSlide({5.0}), "Hello");
    ASSERT_FALSE(builder.save());
    const std::string file = title->cachedImageFile()->path();
    const auto bytesOf = [](const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    };
    const std::string stored = bytesOf(file);
    const size_t storedWidth = title->cachedImage()->width();

    builder.document()->adjustStageSizeWithFactor(0.5);
    EngineFixture t;
    t.useDocument(builder.document());
    t.makeEngine();
    ASSERT_FALSE(title->cachedImageNeedsUpdate()) << "rendered for the shrunk stage";
    EXPECT_LT(title->cachedImage()->width(), storedWidth);
    EXPECT_EQ(title->cachedImageFile(), nullptr);
    EXPECT_EQ(bytesOf(file), stored);

    std::shared_ptr<platform::Error> error;
    auto reopened = PVDocument::makeWithContentsOfURL(platform::URL::fileURLWithPath(builder.package().string()),
                                                      kPictorelloSlideshowUTI, &error);
    ASSERT_TRUE(reopened) << (error ? error->localizedDescription() : "");
    auto slide = std::dynamic_pointer_cast<PVSlide>(reopened->slides()[0]);
    auto again = std::dynamic_pointer_cast<PVTitleItem>(slide->visualItems()[0]);
    ASSERT_TRUE(again);
    EXPECT_FALSE(again->cachedImageFileNeedsUpdate());
    EXPECT_EQ(again->cachedImage()->width(), storedWidth);
}
