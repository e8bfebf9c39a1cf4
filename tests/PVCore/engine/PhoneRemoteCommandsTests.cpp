// The phone remote's commands on a real shared engine with the phone-remote option: a three-slide
// package, the engine driven frame by frame on a simulated clock, and a phone on loopback that
// sends commands and reads what the show tells it.
#include "EngineTestSupport.h"
#include "PhoneRemoteTestSupport.h"

#include <PVCore/document/PVImageIO.h>
#include <PVCore/model/PVChapter.h>

#include <Platform/foundation/UserDefaults.h>
#include <Platform/text/AttributedString.h>

#include <tests/support/ImageFixtures.h>
#include <tests/support/LogCapture.h>
#include <tests/support/PackageBuilder.h>
#include <tests/support/TestSupport.h>

#include <cmath>
#include <limits>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace pvtest;
using platform::Data;
using platform::Dictionary;
using platform::UserDefaults;
using platform::Value;

// Negative, so it can't be taken for a recorded slide index, and different from the -1 that the
// jump test sends.
constexpr long kNextSlide = -100;  // how PhoneEngine records jumpToNextSlide

// Sends for real and records the jumps it is asked for (not the ones a jump makes itself) before
// making them.
class PhoneEngine : public TestEngine {
public:
    // These overrides name PVPlaybackEngine directly, which skips the versions in TestEngine.
    // Forwarding to TestEngine instead could keep the messages from reaching the phone that the
    // tests read.
    void iPhoneSendPlay() override { PVPlaybackEngine::iPhoneSendPlay(); }
    void iPhoneSendPause() override { PVPlaybackEngine::iPhoneSendPause(); }
    void iPhoneSendStop() override { PVPlaybackEngine::iPhoneSendStop(); }
    void iPhoneSendDidPassCheckPointAtIndex(long index, double runningTime) override {
        PVPlaybackEngine::iPhoneSendDidPassCheckPointAtIndex(index, runningTime);
    }
    // The depth counter tells an outer call from a nested one: only a call that finds it at 0 is
    // recorded. If the base class's next-slide jump comes back through this override, the counter
    // is already 1, so one "next" command leaves just kNextSlide in the list. The decrement has to
    // follow the base call.
    void jumpToSlide(long index) override {
        if (jumpDepth_++ == 0) jumps.push_back(index);
        PVPlaybackEngine::jumpToSlide(index);
        --jumpDepth_;
    }
    void jumpToNextSlide() override {
        if (jumpDepth_++ == 0) jumps.push_back(kNextSlide);
        PVPlaybackEngine::jumpToNextSlide();
        --jumpDepth_;
    }
    std::vector<long> jumps;  // main thread only

private:
    int jumpDepth_ = 0;
};

// Builds a whole framed message with the command and one further key. The value keeps the type it
// is given, so a test can send a string, a NaN or an integer where the engine wants a real number.
Data messageWith(unsigned long command, const char* key, Value value) {
    Dictionary dictionary{{"command", Value(command)}};
    dictionary.set(key, std::move(value));
    return frame(PVPhoneRemoteMessage::payload(dictionary));
}

std::string stringOf(const Dictionary& message, const char* key) {
    const Value* value = message.find(key);
    return value && value->isString() ? value->asString() : "<none>";
}

// Each test starts with the show held at its first checkpoint and a phone that is linked but has
// not sent the connect command. Commands are already taken in that state, but the engine tells the
// phone nothing of its own until connect() has run.
class PhoneRemoteCommands : public testing::Test, public EngineFixture, public PhoneLinkFixture {
protected:
    void SetUp() override {
        // Stored before the engine is made; the status test expects to read this 0.5 back as the
        // volume.
        UserDefaults::standard().set(Value(0.5), "masterVolume");
        UserDefaults::standard().removeObjectForKey("PVPinCode");
        first = builder.addSlide({5.0});
        second = builder.addSlide({5.0});
        builder.addSlide({5.0});
        first->setNotes(platform::text::AttributedString::make("Welcome everyone"));
        first->setPreview(solidImage(64, 36, kRed));
        builder.addChapter(second, "Middle");
        useDocument(builder.document());
        makeEngine<PhoneEngine>(1.0, PVEngineOptionPhoneRemote);
        play();
        frames(3);
        openLink(document);
        phone = connectPhone();
    }
    void TearDown() override {
        // The phone goes before the link it is attached to. The defaults are shared by the whole
        // process, so the volume and the PIN code are put back here, or they would leak into the
        // next test.
        phone.reset();
        closeLink();
        UserDefaults::standard().set(Value(1.0), "masterVolume");
        UserDefaults::standard().removeObjectForKey("PVPinCode");
    }
    // The cast holds because SetUp makes the engine as a PhoneEngine; don't use it after a test
    // has reset the engine.
    PhoneEngine& phoneEngine() { return static_cast<PhoneEngine&>(*engine); }

    // Sends the bytes, then a PIN request, and waits for its answer: every message before it has
    // been taken and the engine steps it posted have run.
    void sendAndSettle(const Data& bytes) {
        // The count is taken before sending because the last message may already be an older PIN
        // answer; only a longer list that ends in command 1 proves that this request was answered.
        // Empty bytes are allowed and send the PIN request alone.
        const size_t before = phone->messages().size();
        phone->send(bytes + message(PVPhoneRemoteCommandPinCode));
        // A failed ASSERT leaves only this helper, so the calling test goes on to its own checks.
        ASSERT_TRUE(runLoopUntil([&] {
            auto messages = phone->messages();
            return messages.size() > before && PVPhoneRemoteMessage::command(messages.back(), nullptr) == 1u;
        }));
        drainMainLoop();
    }
    // What the show told the phone, the PIN answers of sendAndSettle left out.
    std::vector<Dictionary> told() {
        std::vector<Dictionary> told = phone->messages();
        // Command 1 is the PIN answer. With those removed, positions such as all[2] don't shift
        // with the number of sendAndSettle calls a test makes.
        std::erase_if(told, [](const Dictionary& m) { return PVPhoneRemoteMessage::command(m, nullptr) == 1u; });
        return told;
    }
    std::vector<unsigned long> toldCommands() {
        std::vector<unsigned long> commands;
        // A message without a readable command becomes 999, so it shows up as a mismatch in the
        // compared list instead of disappearing.
        for (const Dictionary& m : told()) commands.push_back(PVPhoneRemoteMessage::command(m, nullptr).value_or(999));
        return commands;
    }
    // Waits until the phone was told `count` messages and answers them.
    std::vector<Dictionary> awaitTold(size_t count) {
        // EXPECT is used because ASSERT can't be in a function that returns a value. After a
        // timeout the list may be shorter than `count`, so callers compare the commands with an
        // ASSERT before they index into it.
        EXPECT_TRUE(runLoopUntil([&] { return told().size() >= count; }));
        return told();
    }
    // The phone's connect; answers the status and upcoming-slide messages it gets.
    std::pair<Dictionary, Dictionary> connect() {
        // Only messages past this position count, so a second connect can't pick up the first
        // one's status. Messages from earlier steps, such as a pause (12), may still arrive first;
        // the search passes over them to the 3. The bound i + 1 makes it wait until the message
        // after the status is there too.
        const size_t before = told().size();
        phone->send(message(PVPhoneRemoteCommandConnect));
        EXPECT_TRUE(runLoopUntil([&] {
            auto all = told();
            for (size_t i = before; i + 1 < all.size(); ++i)
                if (PVPhoneRemoteMessage::command(all[i], nullptr) == 3u) return true;
            return false;
        }));
        EXPECT_TRUE(engine->iPhoneConnected());
        auto all = told();
        for (size_t i = before; i + 1 < all.size(); ++i)
            if (PVPhoneRemoteMessage::command(all[i], nullptr) == 3u) return {all[i], all[i + 1]};
        return {};
    }
    // Releases the held show and runs frames until the first slide is in.
    void releaseAndPassFirstCheckpoint() {
        sendAndSettle(message(PVPhoneRemoteCommandPlay));
        ASSERT_TRUE(framesUntil([&] { return engine->incomingSlideIndex() == 0; }, 1000));
        drainMainLoop();
    }

    // Declared before the builder, whose initializer uses it; members are destroyed in reverse, so
    // the directory also outlives the builder.
    TemporaryDirectory folder;
    PackageBuilder builder{folder / "Show.pvs"};
    std::shared_ptr<PVSlide> first, second;
    std::unique_ptr<Phone> phone;
};

TEST_F(PhoneRemoteCommands, ThePinAnswerCarriesTheDigestOnlyForACodeOfFourCharacters) {
    struct Case {
        std::optional<std::string> code;
        std::string pincode;
    } cases[] = {
        {"1234", "81dc9bdb52d04dc20036dbd8313ed055"},
        {"123", "<none>"},
        {std::nullopt, "<none>"},
    };
    // Three characters count as no code at all. The answer's size confirms it: two entries,
    // command and pincode, for "1234", and the command alone for the other two cases.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.code.value_or("no code"));
        if (c.code) UserDefaults::standard().set(Value(*c.code), "PVPinCode");
        else UserDefaults::standard().removeObjectForKey("PVPinCode");
        sendAndSettle({});
        const Dictionary answer = phone->messages().back();
        EXPECT_EQ(stringOf(answer, "pincode"), c.pincode);
        EXPECT_EQ(answer.size(), c.code && c.code->size() >= 4 ? 2u : 1u);
    }
    EXPECT_TRUE(phone->commands() == (std::vector<unsigned long>{1, 1, 1}));
    EXPECT_FALSE(engine->iPhoneConnected());
}

TEST_F(PhoneRemoteCommands, ConnectingAnswersTheStatusAndTheUpcomingSlide) {
    // The show waits at its first checkpoint: state 2 with the first slide.
    auto [status, upcoming] = connect();
    EXPECT_EQ(PVPhoneRemoteMessage::command(status, nullptr), 3u);
    EXPECT_EQ(status.find("engineState")->integerValue(), 2);
    EXPECT_DOUBLE_EQ(status.find("volume")->doubleValue(), 0.5);
    EXPECT_EQ(stringOf(status, "notes"), "Welcome everyone");
    auto preview = PVImageIO::imageFromData(std::make_shared<Data>(status.find("image")->asData()));
    ASSERT_TRUE(preview);
    EXPECT_EQ(preview->width(), 64u);
    EXPECT_EQ(stringOf(status, "stageSize"), "{1920, 1080}");
    // The type is checked besides the value: a zero duration must still travel as a real, not as
    // an integer.
    EXPECT_TRUE(status.find("duration")->isReal());
    EXPECT_EQ(status.find("duration")->doubleValue(), 0.0);
    EXPECT_EQ(status.find("index")->integerValue(), 0);
    const platform::Array& chapters = status.find("chapters")->asArray();
    ASSERT_EQ(chapters.size(), 1u);
    EXPECT_EQ(chapters[0], builder.document()->chapters()->front()->plist());

    EXPECT_EQ(PVPhoneRemoteMessage::command(upcoming, nullptr), 6u);
    EXPECT_EQ(stringOf(upcoming, "notes"), "Welcome everyone");
    EXPECT_EQ(upcoming.find("image")->asData(), status.find("image")->asData());
    // The upcoming message carries the slide's own 5 s, while the status gives 0 before the first
    // checkpoint.
    EXPECT_DOUBLE_EQ(upcoming.find("duration")->doubleValue(), 5.0);
    EXPECT_EQ(upcoming.find("index")->integerValue(), 0);

    // Released, in at slide 0 and paused: state 4.
    releaseAndPassFirstCheckpoint();
    engine->pause();
    drainMainLoop();
    auto [pausedStatus, pausedUpcoming] = connect();
    EXPECT_EQ(pausedStatus.find("engineState")->integerValue(), 4);
    EXPECT_EQ(stringOf(pausedStatus, "notes"), "Welcome everyone");
    // The upcoming slide is the preloaded second one, without notes; its preview is rendered for it.
    EXPECT_EQ(pausedUpcoming.find("index")->integerValue(), 1);
    EXPECT_EQ(stringOf(pausedUpcoming, "notes"), "");
    EXPECT_TRUE(PVImageIO::imageFromData(std::make_shared<Data>(pausedUpcoming.find("image")->asData())));
}

TEST_F(PhoneRemoteCommands, TheEngineTellsAConnectedPhoneWhatTheShowDoes) {
    connect();
    releaseAndPassFirstCheckpoint();
    // pause() toggles: the first call pauses and sends 12, the second resumes and sends 11.
    engine->pause();
    engine->pause();
    drainMainLoop();
    // After the connect answers: the checkpoint, the next slide, the pause and the resume.
    auto all = awaitTold(6);
    ASSERT_EQ(toldCommands(), (std::vector<unsigned long>{3, 6, 7, 6, 12, 11}));
    EXPECT_EQ(all[2].find("index")->integerValue(), 0);
    EXPECT_TRUE(all[2].find("runningTime")->isReal());
    EXPECT_EQ(all[3].find("index")->integerValue(), 1);
    EXPECT_EQ(stringOf(all[3], "notes"), "");
    EXPECT_TRUE(PVImageIO::imageFromData(std::make_shared<Data>(all[3].find("image")->asData())));
}

TEST_F(PhoneRemoteCommands, VolumesAreClampedAndWhatIsNoNumberChangesNothing) {
    // The order of the cases matters, because each one starts from the volume the last one left.
    // NaN and the string expect the 0.25 stored before them, so a refusal shows as no change. A
    // missing volume reads as 0, which is visible only because the case before it stored 1.0.
    struct Case {
        const char* name;
        Data bytes;
        double stored;
    } cases[] = {
        {"1.7", messageWith(8, "volume", Value(1.7)), 1.0},
        {"0.25", messageWith(8, "volume", Value(0.25)), 0.25},
        {"NaN", messageWith(8, "volume", Value(std::nan(""))), 0.25},
        {"the string 0.5", messageWith(8, "volume", Value("0.5")), 0.25},
        {"-0.2", messageWith(8, "volume", Value(-0.2)), 0.0},
        {"integer 1", messageWith(8, "volume", Value(1)), 1.0},
        {"missing", message(8), 0.0},
    };
    // Hides the fixture's own log, which is why the overlay check below goes through this->log.
    LogCapture log;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        sendAndSettle(c.bytes);
        EXPECT_EQ(PVPlaybackEngine::masterVolume(), c.stored);
    }
    EXPECT_TRUE(log.contains("refused a volume that is not a number"));
    EXPECT_TRUE(log.contains("\"volume\" is string, no number"));
    // The phone's volume shows no overlay.
    EXPECT_EQ(this->log.count("overlay " + std::to_string(PVStatusOverlayTypeVolume)), 0u);
}

TEST_F(PhoneRemoteCommands, JumpIndexesAreClampedOrRefusedAndActWithoutAConnect) {
    // With three slides the upper limit is 3, one past the last index 2, so 99, 1e300 and 2^64 - 1
    // all end there. Negative and non-finite numbers and strings are refused, but a missing index
    // counts as 0 and does jump.
    struct Case {
        const char* name;
        Data bytes;
        std::vector<long> jumps;
    } cases[] = {
        {"1", messageWith(9, "index", Value(1)), {1}},
        {"99", messageWith(9, "index", Value(99)), {3}},
        {"1e300", messageWith(9, "index", Value(1e300)), {3}},
        {"2^64 - 1", messageWith(9, "index", Value(std::numeric_limits<unsigned long>::max())), {3}},
        {"-1", messageWith(9, "index", Value(-1)), {}},
        {"NaN", messageWith(9, "index", Value(std::nan(""))), {}},
        {"infinity", messageWith(9, "index", Value(std::numeric_limits<double>::infinity())), {}},
        {"the string 2", messageWith(9, "index", Value("2")), {}},
        {"missing", message(9), {0}},
        {"next", message(10), {kNextSlide}},
    };
    LogCapture log;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Cleared for each case, so the list holds only what this message caused; the engine
        // itself keeps its position from case to case.
        phoneEngine().jumps.clear();
        sendAndSettle(c.bytes);
        EXPECT_EQ(phoneEngine().jumps, c.jumps);
    }
    EXPECT_TRUE(log.contains("refused a jump to slide -1"));
    EXPECT_TRUE(log.contains("\"index\" is string, no number"));
    EXPECT_FALSE(engine->iPhoneConnected());
    // Without a connect the engine tells the phone nothing.
    EXPECT_TRUE(told().empty());
}

TEST_F(PhoneRemoteCommands, AnUnusedCommandIsOnlyRecorded) {
    // Sent without sendAndSettle, whose PIN answer would break the check that the phone received
    // nothing at all.
    phone->send(message(4));
    ASSERT_TRUE(runLoopUntil([&] { return document->iPhoneLastCommand() == 4; }));
    drainMainLoop();
    EXPECT_TRUE(phoneEngine().jumps.empty());
    EXPECT_EQ(engine->iPhoneEngineState(), PVPhoneRemoteEngineStateWaiting);
    EXPECT_TRUE(phone->messages().empty());
}

TEST_F(PhoneRemoteCommands, PlayAndPauseActOnlyWhenTheyChangeSomething) {
    connect();
    releaseAndPassFirstCheckpoint();
    ASSERT_EQ(engine->iPhoneEngineState(), PVPhoneRemoteEngineStatePlaying);
    // Play while playing changes nothing; pause twice pauses once; play resumes.
    sendAndSettle(message(PVPhoneRemoteCommandPlay));
    EXPECT_EQ(engine->iPhoneEngineState(), PVPhoneRemoteEngineStatePlaying);
    // Since engine->pause() toggles, passing both commands straight to it would resume the show;
    // the second must be dropped because the engine is already paused.
    sendAndSettle(message(PVPhoneRemoteCommandPause) + message(PVPhoneRemoteCommandPause));
    EXPECT_TRUE(engine->isPaused());
    sendAndSettle(message(PVPhoneRemoteCommandPlay));
    EXPECT_FALSE(engine->isPaused());
    // Four commands are sent after the connect answers and the checkpoint, but only one 12 and one
    // 11 may follow.
    const std::vector<unsigned long> expected{3, 6, 7, 6, 12, 11};
    EXPECT_TRUE(runLoopUntil([&] { return toldCommands().size() >= expected.size(); }));
    // Lets a surplus message that is still queued arrive before the exact comparison.
    drainMainLoop();
    EXPECT_EQ(toldCommands(), expected);
}

TEST_F(PhoneRemoteCommands, StopWhilePausedResumesFadesOutAndEndsTheLinkAfterOurStop) {
    connect();
    releaseAndPassFirstCheckpoint();
    sendAndSettle(message(PVPhoneRemoteCommandPause));
    ASSERT_TRUE(engine->isPaused());
    // The stop has to undo the pause first, which is why an 11 comes between the 12 and the final
    // 13. The fade-out then advances only as frames are run.
    sendAndSettle(message(PVPhoneRemoteCommandStop));
    EXPECT_FALSE(engine->isPaused());
    EXPECT_TRUE(engine->requestStop());
    ASSERT_TRUE(framesUntil([&] { return engine->isInFadeOut(); }, 100));
    ASSERT_TRUE(framesUntil([&] { return engine->isStoppingDisplayLink(); }, 1000));
    ASSERT_TRUE(runLoopUntil([&] { return linkEnded(); }));
    EXPECT_FALSE(engine->iPhoneConnected());
    // The link has already ended here, so the phone first takes in what is left to read; otherwise
    // the closing 13 could be missing from the list.
    ASSERT_TRUE(runLoopUntil([&] { return phone->drain(); }));
    EXPECT_EQ(toldCommands(), (std::vector<unsigned long>{3, 6, 7, 6, 12, 11, 13}));
}

TEST_F(PhoneRemoteCommands, WhenThePhoneHangsUpTheEngineStopsTelling) {
    connect();
    // A send asked for just before the hang-up runs after the link has ended: it goes nowhere.
    engine->iPhoneSendPause();
    phone->hangUp();
    ASSERT_TRUE(runLoopUntil([&] { return linkEnded(); }));
    // Runs the pause send that was queued before the hang-up, now that the link is gone.
    drainMainLoop();
    EXPECT_FALSE(engine->iPhoneConnected());
    EXPECT_FALSE(controller->dataSocket());
}

TEST_F(PhoneRemoteCommands, SendsFromAnotherThreadGoOutOnTheMainThreadInTheirOrder) {
    connect();
    std::thread link([&] {
        engine->iPhoneSendDidPassCheckPointAtIndex(2, 10.5);
        engine->iPhoneSendUpcomingSlideData(second);
        engine->iPhoneSendMasterVolume(0.75);
    });
    // The main loop doesn't run while this thread waits, so the sends must queue their work and
    // return; one that waited for the main thread would hang here. All three are queued before
    // awaitTold starts running the loop.
    link.join();
    auto all = awaitTold(5);
    ASSERT_EQ(toldCommands(), (std::vector<unsigned long>{3, 6, 7, 6, 8}));
    EXPECT_EQ(all[2].find("index")->integerValue(), 2);
    EXPECT_DOUBLE_EQ(all[2].find("runningTime")->doubleValue(), 10.5);
    EXPECT_EQ(all[3].find("index")->integerValue(), 1);
    EXPECT_DOUBLE_EQ(all[4].find("volume")->doubleValue(), 0.75);
}

TEST_F(PhoneRemoteCommands, StepsPostedForAnEngineThatIsGoneDoNothing) {
    // Both calls only post steps, and the main loop is not run before the engine is gone.
    engine->iPhoneReceiveStop();
    engine->iPhoneSendPlay();
    // The shared instance and the fixture each hold the engine, so both must let go before the
    // posted steps run.
    PVPlaybackEngine::releaseSharedInstance();
    engine.reset();
    drainMainLoop();
    // A few more turns give a stray message time to reach the phone before the list is checked.
    for (int turn = 0; turn < 5; ++turn) platform::RunLoop::main().pump();
    EXPECT_TRUE(phone->messages().empty());
}

}  // namespace
