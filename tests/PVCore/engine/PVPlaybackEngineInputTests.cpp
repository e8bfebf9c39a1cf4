// The viewer's keys, clicks and jumps on a ten-slide show, frames stepped by the test.
#include "EngineTestSupport.h"

#include <PVCore/document/PVPlaybackToolbar.h>
#include <PVCore/model/PVChapter.h>
#include <PVCore/model/VQHotkey.h>

#include <Platform/app/Event.h>
#include <Platform/foundation/UserDefaults.h>

#include <tests/support/LogCapture.h>

using namespace pvtest;
using platform::app::KeyEvent;

namespace {

// Feeds key events, clicks and jumps to a playing engine and checks what each one leaves behind:
// the preload slot, the pending jump or stop, the pause, the overlays in the log. A show is set up
// first, then started and settled on a slide with an empty log, so whatever is read afterwards
// comes from the input alone. Input only leaves a request; the following frame carries it out,
// which is why requests are checked before a frame is stepped. Volume, hotkey and toolbar rows
// share one engine, while the key tables build a new show for each row.
constexpr uint64_t kOption = platform::app::kModifierOption;
constexpr uint64_t kCommand = platform::app::kModifierCommand;
constexpr uint64_t kShift = platform::app::kModifierShift;

const std::string kLeft = "\xEF\x9C\x82", kRight = "\xEF\x9C\x83";        // U+F702, U+F703
const std::string kPageUp = "\xEF\x9C\xAC", kPageDown = "\xEF\x9C\xAD";   // U+F72C, U+F72D

// Both character fields get the same text. The key code stays unknown unless given, since only the
// hotkey cases match by code.
KeyEvent key(const std::string& characters, uint64_t flags = 0, bool repeat = false,
             uint16_t keyCode = platform::app::kUnknownKeyCode) {
    return KeyEvent{characters, characters, keyCode, flags, repeat};
}

// Ten slides of 100 s (nothing passes by time while a case runs), chapters where asked.
class InputShow : public EngineFixture {
public:
    // The slides come first because a chapter is attached to a slide that must already exist.
    explicit InputShow(bool loops = false, std::vector<long> chapters = {}) {
        for (int i = 0; i < 10; ++i) addSlide(100);
        document->settings()->setLoops(loops);
        for (long index : chapters) chapterAt(index);
    }
    // Callers keep to 0 to 9. Position 10 stands for the end of the show and has no slide.
    std::shared_ptr<PVSlide> slide(long index) const {
        return std::dynamic_pointer_cast<PVSlide>(document->slides()[size_t(index)]);
    }
    // Links both ways: the chapter is made with its slide and the slide is told its chapter. The
    // chapter is returned so that a case can give it a hotkey.
    std::shared_ptr<PVChapter> chapterAt(long index) {
        auto chapter = PVChapter::chapterWithName("chapter " + std::to_string(index), document, slide(index));
        slide(index)->setChapter(chapter);
        return chapter;
    }
    // Plays and brings slide `index` in, its transition over and no jump pending.
    void start(long index) {
        // Callers finish the document (continue types, chapters, hotkeys) before this point. A
        // failed ASSERT here leaves only this helper, not the test that called it.
        makeEngine();
        play();
        ASSERT_TRUE(framesUntil([&] { return engine->incomingSlideIndex() == 0; }));
        if (index > 0) {
            engine->jumpToSlide(index);
            ASSERT_TRUE(framesUntil([&] { return engine->incomingSlideIndex() == index; }));
        }
        // 90 frames are 1.5 s at 60 Hz, longer than the 1 s transition and far short of the 100 s
        // a slide lasts.
        frames(90);
        ASSERT_FALSE(engine->requestJump());
        // Overlays and events of the start-up must not count as effects of the input under test.
        log.clear();
    }
    bool overlayShown(PVStatusOverlayType type) const { return log.count("overlay " + std::to_string(type)) > 0; }
};

}  // namespace

TEST(PVPlaybackEngineInput, KeysAndJumpsActOnThePreloadSlotTheUpcomingTransitionAndThePause) {
    // Outside the range of real slots, which runs from 0 to 10, so it cannot be mistaken for a
    // target.
    const long kNoJump = -2;  // the preload slot stays as the frames left it
    struct Case {
        const char* name;
        bool loops;
        std::vector<long> chapters;
        long at;
        KeyEvent event;
        bool handled;
        long preload;          // kNoJump: no jump asked for
        // Going back uses the transition of the slide being left, reversed: from 4 to 3 it is
        // slide 4's. Going forward uses the target's own: from 3 to 4 it is again slide 4's.
        long transitionSlide;  // whose transition comes next (-1: not checked)
        bool reversed;
        PVStatusOverlayType overlay;
    };
    // With chapters at 0, 4 and 7, option right goes from 5 to 7; from 8 there is no later
    // chapter, so it goes to the end, 10, or to 0 when looping. Option left goes from 5 to 4, but
    // from 4 itself to 0, and to slide 0 even if no chapter starts there. Keys at either end of
    // the show count as handled though they move nothing, while held keys are not handled at all.
    const Case cases[] = {
        {"right arrow", false, {}, 3, key(kRight), true, 4, 4, false, PVStatusOverlayTypeSucc},
        {"left arrow", false, {}, 4, key(kLeft), true, 3, 4, true, PVStatusOverlayTypePrev},
        {"page down", false, {}, 3, key(kPageDown), true, 4, 4, false, PVStatusOverlayTypeSucc},
        {"page up", false, {}, 3, key(kPageUp), true, 2, 3, true, PVStatusOverlayTypePrev},
        {"left arrow at the start", false, {}, 0, key(kLeft), true, kNoJump, -1, false, PVStatusOverlayTypeNone},
        {"left arrow at the start, looping", true, {}, 0, key(kLeft), true, 9, 0, true, PVStatusOverlayTypePrev},
        {"right arrow at the end", false, {}, 9, key(kRight), true, kNoJump, -1, false, PVStatusOverlayTypeNone},
        {"right arrow at the end, looping", true, {}, 9, key(kRight), true, 0, 0, false, PVStatusOverlayTypeSucc},
        {"held right arrow", false, {}, 3, key(kRight, 0, true), false, kNoJump, -1, false, PVStatusOverlayTypeNone},
        {"held page up", false, {}, 3, key(kPageUp, 0, true), false, kNoJump, -1, false, PVStatusOverlayTypeNone},
        {"option right to the next chapter", false, {0, 4, 7}, 5, key(kRight, kOption), true, 7, -1, false,
         PVStatusOverlayTypeNone},
        {"option right past the last chapter", false, {0, 4, 7}, 8, key(kRight, kOption), true, 10, -1, false,
         PVStatusOverlayTypeNone},
        {"option right past the last chapter, looping", true, {0, 4, 7}, 8, key(kRight, kOption), true, 0, 0, false,
         PVStatusOverlayTypeNone},
        {"option right on the last slide", false, {0, 4, 7}, 9, key(kRight, kOption), true, kNoJump, -1, false,
         PVStatusOverlayTypeNone},
        {"option left to the chapter before", false, {0, 4}, 5, key(kLeft, kOption), true, 4, -1, false,
         PVStatusOverlayTypeNone},
        {"option left on a chapter's first slide", false, {0, 4}, 4, key(kLeft, kOption), true, 0, -1, false,
         PVStatusOverlayTypeNone},
        {"option left without a chapter before", false, {4}, 2, key(kLeft, kOption), true, 0, -1, false,
         PVStatusOverlayTypeNone},
        {"held option right", false, {0, 4, 7}, 5, key(kRight, kOption, true), false, kNoJump, -1, false,
         PVStatusOverlayTypeNone},
        {"a key of no use", false, {}, 3, key("x"), false, kNoJump, -1, false, PVStatusOverlayTypeNone},
        {"no characters", false, {}, 3, key(""), false, kNoJump, -1, false, PVStatusOverlayTypeNone},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        InputShow t(c.loops, c.chapters);
        t.start(c.at);
        // Read after the start and before the key, as playing has already moved the slot.
        const long before = t.engine->preloadSlideIndex();
        EXPECT_EQ(t.engine->handleKeyDown(c.event), c.handled);
        EXPECT_EQ(t.engine->requestJump(), c.preload != kNoJump);
        EXPECT_EQ(t.engine->preloadSlideIndex(), c.preload == kNoJump ? before : c.preload);
        if (c.transitionSlide >= 0) {
            // Checked before the next frame, while the transition is still the upcoming one.
            auto upcoming = t.engine->upcomingVisualTransition();
            ASSERT_TRUE(upcoming);
            EXPECT_EQ(upcoming->transitionItem(), t.slide(c.transitionSlide)->transitionItem());
            EXPECT_EQ(upcoming->reversed(), c.reversed);
        }
        // Both directions are checked in every row, so a row with no overlay proves that neither
        // appeared.
        for (PVStatusOverlayType type : {PVStatusOverlayTypePrev, PVStatusOverlayTypeSucc})
            EXPECT_EQ(t.overlayShown(type), type == c.overlay) << "overlay " << type;
        if (c.preload == kNoJump) continue;
        // The next frame brings the target in (the end of a show that does not loop fades out).
        t.frame();
        // One frame is enough because these slides have no items to load or to stop.
        EXPECT_EQ(t.engine->incomingSlideIndex(), c.preload);
        if (c.preload == 10) EXPECT_TRUE(t.engine->isInFadeOut());
    }
}

TEST(PVPlaybackEngineInput, SpaceEscapeAndBPauseAndStopAndAClickPassesOnlyAClickSlide) {
    struct Case {
        const char* name;
        // What space does depends on these three: it stops a running show in a window, resumes a
        // paused one, and pauses in full screen or with the preview setting.
        bool startPaused, fullscreen, previewPauses;
        KeyEvent event;
        bool handled, paused, stopping;
    };
    const Case cases[] = {
        {"space while running", false, false, false, key(" "), true, false, true},
        {"space while paused", true, false, false, key(" "), true, false, false},
        {"space in full screen", false, true, false, key(" "), true, true, false},
        {"space with the preview behaviour", false, false, true, key(" "), true, true, false},
        {"held space", false, true, false, key(" ", 0, true), false, false, false},
        {"b", false, false, false, key("b"), true, true, false},
        {"b while paused", true, false, false, key("b"), true, false, false},
        {"held b", false, false, false, key("b", 0, true), false, false, false},
        {"escape", false, false, false, key("\x1b"), true, false, true},
        {"escape while paused resumes, then stops", true, false, false, key("\x1b"), true, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        InputShow t;
        t.start(2);
        // pause() toggles, so this single call leaves the show paused.
        if (c.startPaused) t.engine->pause();
        // The full-screen flag and the user default are shared by the whole process. They are set
        // just for the key press and reset before the checks, so no later row or test inherits
        // them.
        gPresentFullscreen.store(c.fullscreen);
        if (c.previewPauses) platform::UserDefaults::standard().set(platform::Value(1L), "spacebarPreviewBehaviour");
        EXPECT_EQ(t.engine->handleKeyDown(c.event), c.handled);
        gPresentFullscreen.store(false);
        platform::UserDefaults::standard().removeObjectForKey("spacebarPreviewBehaviour");
        EXPECT_EQ(t.engine->isPaused(), c.paused);
        // Escape on a paused show must clear the pause as well as ask for the stop.
        EXPECT_EQ(t.engine->requestStop(), c.stopping);
        if (!c.stopping) continue;
        t.frame();
        EXPECT_TRUE(t.engine->isInFadeOut());
    }

    // A click at a timed slide does nothing; at a click slide it passes, also while paused.
    InputShow t;
    // Set before the start, so the engine plays slide 3 as a click slide from the beginning.
    t.slide(3)->setAtomic_continueType(PVContinueTypeAtMouseclick);
    t.start(2);
    t.engine->handleMouseClick();
    EXPECT_FALSE(t.engine->requestJump());
    t.engine->jumpToSlide(3);
    ASSERT_TRUE(t.framesUntil([&] { return t.engine->incomingSlideIndex() == 3; }));
    t.frames(10);
    t.engine->pause();
    t.engine->handleMouseClick();
    // No frame is stepped after the click: the jump is pending while the pause stays on.
    EXPECT_TRUE(t.engine->requestJump());
    EXPECT_TRUE(t.engine->isPaused()) << "a click does not resume";
}

TEST(PVPlaybackEngineInput, TheVolumeKeysStepOnTheSquareRootAndRepeat) {
    struct Case {
        double from;
        const char* key;
        // The volume expected after each press in turn; presses after the first are sent as
        // repeats.
        std::vector<double> after;
    };
    // A step is 0.05 on the square root of the volume. From 1.0 the root goes to 0.95 and then
    // 0.90, giving 0.9025 and 0.81; from 0 one step up gives 0.05 squared, 0.0025. The root is
    // held between 0 and 1, so the outer steps change nothing.
    const Case cases[] = {
        {1.0, "-", {0.9025, 0.81}},
        {0.0, "-", {0.0}},
        {0.0, "+", {0.0025}},
        {1.0, "+", {1.0}},
    };
    InputShow t;
    t.start(0);
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.key) + " from " + std::to_string(c.from));
        t.engine->setMasterVolume(c.from);
        for (size_t i = 0; i < c.after.size(); ++i) {
            // Unlike the arrow keys, a held volume key keeps being handled.
            EXPECT_TRUE(t.engine->handleKeyDown(key(c.key, 0, i > 0)));
            EXPECT_NEAR(PVPlaybackEngine::masterVolume(), c.after[i], 1e-12);
        }
    }
    // The rows make five presses in all, and those at the limits show the overlay too.
    EXPECT_GE(t.log.count("overlay " + std::to_string(PVStatusOverlayTypeVolume)), 5u);
    // The volume belongs to the class, not to this engine, so it would carry over into later
    // tests.
    t.engine->setMasterVolume(1.0);
}

TEST(PVPlaybackEngineInput, ChapterHotkeysMatchKeyCodeAndFlagsExactlyAndTheLastMatchWins) {
    InputShow t;
    const long kThree = 0x14;
    // Slide 2 differs from the other two only by shift, which tests the exact match of flags;
    // slides 5 and 7 share one hotkey, which tests that the later one wins.
    t.chapterAt(2)->setHotkey(VQHotkey::hotkeyWithKeyCode(kThree, kCommand | kShift));
    t.chapterAt(5)->setHotkey(VQHotkey::hotkeyWithKeyCode(kThree, kCommand));
    t.chapterAt(7)->setHotkey(VQHotkey::hotkeyWithKeyCode(kThree, kCommand));
    t.start(0);
    struct Case {
        uint64_t flags;
        uint16_t keyCode;
        bool handled;
        long preload;
    };
    // The order of the rows matters: no frame is stepped between them, so the two unmatched rows
    // expect the 2 that the second row left in the slot.
    const Case cases[] = {
        {kCommand | 0x8, 0x14, true, 7},          // device-dependent low bits do not count
        {kCommand | kShift, 0x14, true, 2},
        {kCommand | kOption, 0x14, false, 2},     // no hotkey: nothing moves
        {kCommand, 0x15, false, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.flags);
        // The character is the same in every row, so only the flags and the key code decide.
        EXPECT_EQ(t.engine->handleKeyDown(key("3", c.flags, false, c.keyCode)), c.handled);
        EXPECT_EQ(t.engine->preloadSlideIndex(), c.preload);
    }
}

TEST(PVPlaybackEngineInput, JumpsRefuseANegativeIndexAndHoldALargeOneToTheEnd) {
    InputShow t;
    t.start(3);
    const long before = t.engine->preloadSlideIndex();
    // Must exist before the refused jump, whose message it is to catch.
    LogCapture captured;
    t.engine->jumpToSlide(-1);
    EXPECT_EQ(t.engine->preloadSlideIndex(), before);
    EXPECT_FALSE(t.engine->requestJump());
    EXPECT_TRUE(captured.contains("refused slide index -1"));
    t.engine->jumpToSlide(1000000);
    // Ten slides make 10 the position after the last one, where a show that does not loop ends.
    EXPECT_EQ(t.engine->preloadSlideIndex(), 10);
    EXPECT_TRUE(t.engine->requestJump());
    t.frame();
    EXPECT_EQ(t.engine->incomingSlideIndex(), 10);
    EXPECT_TRUE(t.engine->isInFadeOut());
}

namespace {

// Stands in for a real button by writing its press to the log. It holds the log by reference, so
// the log must outlive any press.
class Button : public PVToolbarButton {
public:
    Button(EventLog& log, std::string name) : log_(log), name_(std::move(name)) {}
    void performClick() override { log_.record("press " + name_); }

private:
    EventLog& log_;
    std::string name_;
};

// Its four buttons write to one log, so a test can tell which was pressed and that no other was.
class RecordingToolbar : public PVPlaybackToolbar {
public:
    explicit RecordingToolbar(EventLog& log)
        : pause_(std::make_shared<Button>(log, "pause")), stop_(std::make_shared<Button>(log, "stop")),
          prev_(std::make_shared<Button>(log, "prev")), succ_(std::make_shared<Button>(log, "succ")) {}
    std::shared_ptr<PVToolbarButton> pauseButton() const override { return pause_; }
    std::shared_ptr<PVToolbarButton> stopButton() const override { return stop_; }
    std::shared_ptr<PVToolbarButton> prevButton() const override { return prev_; }
    std::shared_ptr<PVToolbarButton> succButton() const override { return succ_; }

private:
    std::shared_ptr<PVToolbarButton> pause_, stop_, prev_, succ_;
};

// Hands the engine a toolbar through the document. Both fields are open so that a test can change
// them while the show plays.
class HostDocument : public PVDocument {
public:
    std::shared_ptr<PVPlaybackToolbar> toolbar;
    bool closing = false;
    std::shared_ptr<PVPlaybackToolbar> toolbarController() const override { return toolbar; }
    bool isClosing() const override { return closing; }
};

}  // namespace

TEST(PVPlaybackEngineInput, AHostToolbarGetsTheButtonPressesInsteadOfTheEngine) {
    struct Case {
        KeyEvent event;
        const char* press;
    };
    const Case cases[] = {
        {key(" "), "press stop"},       {key("b"), "press pause"},     {key("\x1b"), "press stop"},
        {key(kPageUp), "press prev"},   {key(kLeft), "press prev"},    {key(kPageDown), "press succ"},
        {key(kRight), "press succ"},
    };
    // The plain fixture is used because the slides must go into the host document, which is put in
    // place before they are added.
    EngineFixture t;
    auto host = PVDocument::make<HostDocument>();
    host->settings()->setWidth(1920);
    host->settings()->setHeight(1080);
    t.useDocument(host);
    for (int i = 0; i < 10; ++i) t.addSlide(100);
    host->toolbar = std::make_shared<RecordingToolbar>(t.log);
    t.makeEngine();
    t.play();
    t.frames(90);
    // One engine serves all rows, which works because a press sent to the toolbar leaves the
    // engine's own state as it was.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.press);
        t.log.clear();
        EXPECT_TRUE(t.engine->handleKeyDown(c.event));
        // The whole log is compared, so an overlay or a second press would fail the row.
        EXPECT_EQ(t.log.names(), std::vector<std::string>{c.press});
        EXPECT_FALSE(t.engine->isPaused());
        EXPECT_FALSE(t.engine->requestStop());
        EXPECT_FALSE(t.engine->requestJump());
    }
    // A closing document's toolbar is not used.
    host->closing = true;
    t.log.clear();
    EXPECT_TRUE(t.engine->handleKeyDown(key("b")));
    EXPECT_EQ(t.log.count("press pause"), 0u);
    EXPECT_TRUE(t.engine->isPaused());
}
