// The engine audio item with its real player on SDL's disk driver: the load between the model's
// points at the asked position, the answers with and without a player, volumes compared in
// thousandths, and loads that cannot give sound (counted as done, logged, silent).
#include <PVCore/engine/PVEngineAudioItem.h>
#include <PVCore/engine/VQAudioPlayer.h>
#include <PVCore/items/PVAudioItem.h>
#include <PVCore/items/PVSlide.h>
#include <PVCore/render/PVEngineAudioTransition.h>

#include <Platform/foundation/RunLoop.h>
#include <Platform/media/AudioMixer.h>

#include <tests/support/LogCapture.h>
#include <tests/support/MediaFixtures.h>
#include <tests/support/PackageBuilder.h>
#include <tests/support/ScopedEnvironment.h>
#include <tests/support/TestSupport.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

using platform::RunLoop;
using platform::media::AudioMixer;

namespace {

// Runs the items against the real mixer with SDL's disk driver, which writes the mix to a file, so
// the tests need no sound card.
class PVEngineAudioItemTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Both variables have to be in place before the device is opened, because SDL reads them
        // when it chooses and opens its driver.
        environment.set("SDL_AUDIODRIVER", "disk");
        environment.set("SDL_DISKAUDIOFILE", (dir / "mix.raw").string());
        ASSERT_TRUE(AudioMixer::shared()->openDevice());
    }
    // Runs before the members end, so the device is closed while the folder with its output file
    // still exists.
    void TearDown() override { AudioMixer::shared()->closeDevice(); }

    // The item gets no transitions and an engine reference that is already empty, so it must
    // answer on its own.
    std::shared_ptr<PVEngineAudioItem> itemFor(const std::shared_ptr<PVAudioItem>& sound) {
        return platform::make<PVEngineAudioItem>(sound, nullptr, nullptr, 60.0, std::weak_ptr<PVPlaybackEngine>(),
                                                 std::nullopt);
    }
    // The load as the engine runs it: on a thread of its own (the loading queue), never the main one.
    static void load(const std::shared_ptr<PVEngineAudioItem>& item) {
        // Joined at once, so what the load set on its own thread can be read afterwards. A
        // successful load may still need the main loop before isLoaded answers true, which is why
        // the tests run the loop next.
        std::thread([&] { item->load(); }).join();
    }
    static bool runUntil(const std::function<bool()>& condition, double seconds = 10) {
        return RunLoop::main().runUntil(condition, seconds);
    }

    // Declared first and so destroyed last: the environment is put back and the builder is gone
    // before the folder is removed.
    pvtest::TemporaryDirectory dir;
    pvtest::ScopedEnvironment environment;
    pvtest::PackageBuilder builder{dir / "Show.pvs"};
};

}  // namespace

// Follows one item through its life: unloaded with answers of 0, loaded at the asked position,
// started, stopped and unloaded to 0 again.
TEST_F(PVEngineAudioItemTest, LoadsItsPlayerAtTheAskedPositionAndAnswersZeroWithoutIt) {
    auto slide = builder.addSlide();
    auto sound = builder.addTone(slide, {.seconds = 2.0, .sampleRate = 44100});
    sound->setInPoint(0.5);
    sound->setOutPoint(1.5);
    auto item = itemFor(sound);
    EXPECT_FALSE(item->isLoaded());
    EXPECT_TRUE(item->isUnloaded());
    EXPECT_EQ(item->incomingAudioTransition()->movieFadeVolume(), 1.0);  // flat when none is given
    for (double value : {item->position(), item->loopedTime(), item->mediaDuration()}) EXPECT_EQ(value, 0.0);

    item->willLoad();
    // Set between willLoad and load, so the player is made at this position rather than at the in
    // point of 0.5.
    item->setStartPosition(1.0);
    load(item);
    ASSERT_TRUE(item->audioPlayer());
    EXPECT_FALSE(item->hasFailedToLoad());
    ASSERT_TRUE(runUntil([&] { return item->isLoaded(); }));
    EXPECT_NEAR(item->position(), 1.0, 1e-3);
    // The duration is that of the file, 2 seconds, and not the 1 second between the in and out
    // points.
    EXPECT_NEAR(item->mediaDuration(), 2.0, 1e-3);
    // Silent until the engine sets its first volume.
    EXPECT_EQ(item->audioPlayer()->volume(), 0.0);
    EXPECT_EQ(item->audioPlayer()->inPoint(), 0.5);
    EXPECT_EQ(item->audioPlayer()->outPoint(), 1.5);
    // Looped time is not the player's own count: the item reads back 3.0 while the player stands
    // at 4.0, so the item converts in both directions.
    item->setLoopedTime(3.0);
    EXPECT_EQ(item->loopedTime(), 3.0);
    EXPECT_NEAR(item->audioPlayer()->cumulativeTime(), 4.0, 1e-3);

    item->startAtTime(item->position());
    EXPECT_TRUE(item->isPlaying());
    EXPECT_EQ(item->startTime(), 1.0);
    item->stop();
    EXPECT_FALSE(item->isPlaying());
    EXPECT_TRUE(item->isStopped());
    item->unload();
    EXPECT_TRUE(item->isUnloaded());
    EXPECT_FALSE(item->isLoaded());
    // After the unload the answers return to 0 and do not keep the last values of the player.
    for (double value : {item->position(), item->loopedTime(), item->mediaDuration()}) EXPECT_EQ(value, 0.0);
}

// The item holds the volume it last accepted and passes on a new one only if it differs after
// rounding to thousandths, which spares the player needless changes.
TEST_F(PVEngineAudioItemTest, VolumesReachThePlayerOnlyWhenTheyChangeInThousandths) {
    auto sound = builder.addTone(builder.addSlide(), {.seconds = 1.0});
    auto item = itemFor(sound);
    // Without a player the volume is remembered only.
    item->setCurrentVolume(0.25);
    EXPECT_EQ(item->currentVolume(), 0.25);
    item->willLoad();
    load(item);
    ASSERT_TRUE(runUntil([&] { return item->isLoaded(); }));
    struct Row {
        double asked, current, player;
    };
    // From 0.5, 0.5004 rounds to 500 thousandths and is ignored, even as the remembered value;
    // 0.5006 rounds to 501 and is taken as given, unrounded. Cutting off the digits would have
    // made both 500.
    const Row rows[] = {{0.5, 0.5, 0.5}, {0.5004, 0.5, 0.5}, {0.5006, 0.5006, 0.5006}, {0.0, 0.0, 0.0}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.asked);
        item->setCurrentVolume(row.asked);
        EXPECT_EQ(item->currentVolume(), row.current);
        EXPECT_NEAR(item->audioPlayer()->volume(), row.player, 1e-6);
    }
    // While unloading the volume is remembered and not sent.
    item->willUnload();
    item->setCurrentVolume(0.7);
    EXPECT_EQ(item->currentVolume(), 0.7);
    EXPECT_EQ(item->audioPlayer()->volume(), 0.0);
    item->unload();
}

// A failed load must end the loading state, or whoever waits for the item would wait for ever.
// Each case spoils the file in another way and expects its own reason in the log.
TEST_F(PVEngineAudioItemTest, LoadsThatCannotGiveSoundCountAsDoneAndAreLogged) {
    struct Case {
        const char* name;
        // Receives the path of the tone's file and damages or replaces what is there.
        std::function<void(const std::filesystem::path&)> spoil;
        const char* logged;
    };
    const Case cases[] = {
        {"missing", [](const std::filesystem::path& file) { std::filesystem::remove(file); }, "not found"},
        {"no decoder", [](const std::filesystem::path& file) { pvtest::writeWAV(file, {.seconds = 0.5, .formatTag = 0x7777}); },
         "because it is not playable!"},
        {"empty", [](const std::filesystem::path& file) { std::ofstream(file, std::ios::trunc).close(); },
         "Failed to load Key: playable"},
        {"folder",
         [](const std::filesystem::path& file) {
             std::filesystem::remove(file);
             // A folder under the file's name passes a test for existence but cannot be read as
             // sound, so it fails later than the missing file and with another message.
             std::filesystem::create_directory(file);
         },
         "Failed to load Key: playable"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto sound = builder.addTone(builder.addSlide(), {.seconds = 0.5});
        auto item = itemFor(sound);
        // Spoiled before any player reads it.
        c.spoil(item->filePath());
        // Begun after the spoiling, so the lines it holds come from the load alone.
        pvtest::LogCapture log;
        item->willLoad();
        load(item);
        // Checked straight after the load's thread ends, without turning the main loop: unlike
        // success, failure is settled on the loading thread.
        EXPECT_TRUE(item->hasFailedToLoad());
        EXPECT_FALSE(item->isLoading());
        EXPECT_FALSE(item->isLoaded());
        EXPECT_TRUE(item->isUnloaded());
        EXPECT_TRUE(log.contains(c.logged));
        EXPECT_TRUE(log.contains("did not load"));
        // An item that failed still takes volumes as one without a player does, so callers need
        // not ask first.
        item->setCurrentVolume(0.5);
        EXPECT_EQ(item->currentVolume(), 0.5);
    }
}

// These answers come from the model item, so none of them needs a load or a player.
TEST_F(PVEngineAudioItemTest, AnswersFromTheModelItem) {
    for (int i = 0; i < 5; ++i) builder.addSlide();
    auto slides = builder.document()->slides();
    // The last argument makes the sound last two slides. Starting on index 3 it covers 3 and 4,
    // and the loop below also asks for index 5, which lies behind the last slide.
    auto sound = builder.addTone(std::dynamic_pointer_cast<PVSlide>(slides[3]), {.seconds = 0.5}, 2);
    sound->setTag(PVAudioTrackEffects);
    auto item = itemFor(sound);
    EXPECT_EQ(item->slideIndex(), 3);
    for (long index = 0; index < 6; ++index) EXPECT_EQ(item->isSlideIndexInLifetime(index), index == 3 || index == 4) << index;
    EXPECT_EQ(item->duckingPriority(), 20.0);
    EXPECT_FALSE(item->isThreadSafe());

    // A narration without a file is loaded; music without one is not.
    sound->setFileRef(nullptr);
    sound->setTag(PVAudioTrackNarration);
    // A new engine item is made for each tag. With no file, a narration has nothing to wait for
    // and counts as loaded at once, while music still counts as not loaded.
    EXPECT_TRUE(itemFor(sound)->isLoaded());
    sound->setTag(PVAudioTrackMusic);
    EXPECT_FALSE(itemFor(sound)->isLoaded());
}
