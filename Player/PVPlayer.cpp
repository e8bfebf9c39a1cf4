/*
 * Takes one slideshow from launch to exit. run() opens the document and picks the screen, and the
 * completion of a fade then calls buildShow(), which makes the window, the view and the engine in
 * the order in which each needs the one before. From there the run loop drives everything: quit
 * requests and the engine's stop message meet in applicationShouldTerminate(), which either lets
 * the program end or stops the engine first. applicationWillTerminate() undoes the set-up even
 * when the launch ended early, so its steps have to cope with parts that were never made.
 */
#include <Player/PVPlayer.h>

#include <Player/PVPlayerPrefsController.h>

#include <PVCore/document/PVDocument.h>
#include <PVCore/model/PVSettings.h>
#include <PVCore/render/PVDisplay.h>
#include <PVCore/render/PVFullScreenWindow.h>
#include <PVCore/render/PVOpenGL.h>
#include <PVCore/render/PVStageView.h>
#include <PVCore/render/VQDisplayFade.h>
#include <VQFoundation/VQLog.h>

#include <Platform/app/Application.h>
#include <Platform/display/GammaRamp.h>
#include <Platform/foundation/Error.h>
#include <Platform/foundation/URL.h>
#include <Platform/foundation/UserDefaults.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <mutex>
#include <system_error>

using platform::app::Application;

namespace {

constexpr const char* kAlertTitle = "Pictorello Player";
// The user-defaults keys of the logging domains' levels, with the domains.
constexpr std::pair<const char*, int> kLogDomainLevelKeys[] = {
    {"PVUserEvents", 1},   {"PVLogMisc", 0},    {"PVLogModel", 2}, {"PVLogFileIO", 3},
    {"PVLogPlayback", 10}, {"PVLogOpenGL", 12}, {"PVLogAudio", 13}};

}  // namespace

// The window's responder: the stage view's key equivalents (Escape), then the application's Quit
// (Ctrl+Q), then the stage view's keys; clicks to the stage view.
class PVPlayer::StageResponder : public platform::app::Responder {
public:
    // The stage is held strongly, so the view lives as long as the window keeps this responder.
    // cleanup() therefore takes the responder off the window before it drops the view.
    StageResponder(std::shared_ptr<PVStageView> stage, std::weak_ptr<PVPlayer> player)
        : stage_(std::move(stage)), player_(std::move(player)) {}
    bool performKeyEquivalent(const platform::app::KeyEvent& event) override {
        if (stage_->performKeyEquivalent(event)) return true;
        bool quit = (event.modifierFlags & platform::app::kModifierControl) &&
                    (event.charactersIgnoringModifiers == "q" || event.charactersIgnoringModifiers == "Q");
        if (!quit) return false;
        if (auto player = player_.lock()) player->requestTermination();
        // The key counts as handled even when the player is gone, so it does not travel on to
        // keyDown().
        return true;
    }
    bool keyDown(const platform::app::KeyEvent& event) override { return stage_->keyDown(event); }
    void mouseDown(const platform::app::MouseEvent& event) override { stage_->mouseDown(event); }

private:
    std::shared_ptr<PVStageView> stage_;
    std::weak_ptr<PVPlayer> player_;
};

PVPlayer::PVPlayer(std::filesystem::path bundleFolder, std::optional<std::string> path)
    : bundleFolder_(std::move(bundleFolder)), path_(std::move(path)) {
    // Done in the constructor so that the fallback values are in place before a launch step reads
    // a default.
    registerDefaults();
}

PVPlayer::~PVPlayer() = default;

void PVPlayer::registerDefaults() {
    static std::once_flag registered;
    // The flag is static, so further players in the same process do not register again.
    std::call_once(registered, [] {
        PVPlaybackEngine::registerDefaults();
        platform::UserDefaults::standard().registerDefaults({{"PrefsKey_DisplayOverlays", platform::Value(true)},
                                                             {"syncToScreenRefreshRate", platform::Value(true)},
                                                             {"loadThreadSleep", platform::Value(10000)}});
    });
}

int PVPlayer::logStep(int status, const char* step) {
    // Successes are logged too. The file and line are those of this function, whichever step
    // called it, so the step's name is what tells entries apart. The status is handed back so that
    // calls can be chained.
    VQLogError(status, step, __FILE__, __LINE__);
    return status;
}

void PVPlayer::failLaunch(const char* step, int status) {
    std::fprintf(stderr, "pvplayer: %s failed (status %d)\n", step, status);
    failedStep_ = step;
    exitStatus_ = kExitFailed;
    // run() looks at this flag and skips the event loop, going straight to termination.
    launchEnded_ = true;
}

int PVPlayer::run() {
    // The handler holds the player weakly, which requires the player to be owned by a shared_ptr;
    // otherwise the pointer is empty and quit requests do nothing.
    Application::setQuitRequestHandler([weak = weak_from_this()] {
        if (auto player = weak.lock()) player->requestTermination();
    });
    applicationDidFinishLaunching();
    if (!launchEnded_) Application::run();
    // Runs after a failed launch as well, and the quit handler stays installed until it is over,
    // because the information window runs its own modal loop in there.
    applicationWillTerminate();
    Application::setQuitRequestHandler({});
    return exitStatus_;
}

// ---- Launch ----

void PVPlayer::applicationDidFinishLaunching() {
    auto& defaults = platform::UserDefaults::standard();
    for (auto [key, domain] : kLogDomainLevelKeys) VQLogSetDomainLevel(domain, int(defaults.integerForKey(key)));

    // Only kFileNotFound leads on to the command-line path; another failure of the embedded show
    // ends the launch.
    int s = logStep(openEmbeddedPackage(), "openEmbeddedPackage");
    if (s == kFileNotFound) {
        // The command-line path stands where the open panel would.
        if (!path_) {
            std::fprintf(stderr, "usage: pvplayer <show.pvs>\n");
            exitStatus_ = kExitUsage;
            launchEnded_ = true;
            return;
        }
        s = logStep(openDocumentWithPath(path_), "openDocument");
        if (s != kNoErr) return failLaunch("openDocument", s);
    } else if (s != kNoErr) {
        return failLaunch("openEmbeddedPackage", s);
    }
    showPrefs();
    // showPrefs() answers kNoErr in every case. Its outcome is in launchEnded_, set when the
    // chooser gave no screen, and in screen_, which is also empty when there are no screens.
    if (launchEnded_) return;
    if (!screen_) return failLaunch("showPrefs", kBadParameter);
    colorSpace_ = PVDisplay::colorSpaceForScreen(*screen_);
    if (!colorSpace_) return failLaunch("colorSpaceForScreen", kBadParameter);

    fade_ = VQDisplayFade::make(*screen_, document_->settings()->stageColor());
    // The show is built in the completion, when the screen has faded out, so the window appears
    // unseen. fade_ keeps the fade alive until buildShow() fades back in.
    fade_->fadeoutWithDuration(0.5, [weak = weak_from_this()] {
        if (auto player = weak.lock()) player->buildShow();
    });
}

int PVPlayer::openEmbeddedPackage() {
    // With an error code the queries do not throw; a path that cannot be examined counts as
    // absent. All three must be there, so a folder that merely holds the executable is not taken
    // for a show.
    std::error_code error;
    if (!std::filesystem::is_directory(bundleFolder_, error) ||
        !std::filesystem::is_directory(bundleFolder_ / "Files", error) ||
        !std::filesystem::is_regular_file(bundleFolder_ / "Slideshow.plist", error))
        return kFileNotFound;
    return logStep(openDocumentWithPath(bundleFolder_.string(), true), "openDocument:");
}

int PVPlayer::openDocumentWithPath(const std::optional<std::string>& path, bool embedded) {
    VQTrace(0, 3, "%s: inPath=%s", __PRETTY_FUNCTION__, path ? path->c_str() : "(null)");
    if (!path) return kBadParameter;
    std::error_code error;
    std::string type;
    if (std::filesystem::exists(*path, error)) {
        std::string extension = std::filesystem::path(*path).extension().string();
        // The comparison is case-sensitive, so ".PVS" is refused. The embedded folder is exempt
        // because it may have any name.
        if (!embedded && extension != ".app" && extension != ".pvs") {
            logStep(kBadParameter, "Get document UTI");
            document_.reset();
            return kBadParameter;
        }
        type = kPictorelloSlideshowUTI;
    }
    std::shared_ptr<platform::Error> readError;
    // A path that does not exist comes here too, with an empty type, so that the reader supplies
    // the error text shown in the alert.
    document_ = PVDocument::makeWithContentsOfURL(platform::URL::fileURLWithPath(*path), type, &readError);
    int status;
    if (readError) {
        Application::showAlert(kAlertTitle, readError->localizedDescription());
        status = logStep(kFileNotFound, "Alloc and init document");
    } else {
        logStep(kNoErr, "Alloc and init document");
        status = logStep(document_ ? kNoErr : kOpenFailed, "Open document");
    }
    // The status is tested first because only kNoErr guarantees a document to count slides in.
    if (status == kNoErr && document_->countOfSlides() == 0) {
        std::fprintf(stderr, "pvplayer: %s: the slideshow is empty\n", path->c_str());
        status = logStep(kBadParameter, "Slideshow is empty");
    }
    // A document that opened but has no slides is dropped too, so document_ is set only after
    // success.
    if (status != kNoErr) document_.reset();
    return status;
}

int PVPlayer::showPrefs() {
    bool optionDown = PVPlayerPrefsController::isOptionKeyDown();
    std::vector<platform::display::Screen> screens = platform::display::screens();
    multipleScreens_ = screens.size() > 1;
    auto& defaults = platform::UserDefaults::standard();
    // A screen remembered from an earlier run may no longer be connected; the choice then falls
    // back to the main screen.
    if (defaults.boolForKey("ScreenHasBeenChosen") && !PVPlayerPrefsController::chosenScreenIsValid())
        PVPlayerPrefsController::chooseMainScreen();
    // The chooser is skipped only with a single screen and no Option key; the first screen in the
    // list stands in when no choice is available.
    if (!optionDown && !multipleScreens_) {
        screen_ = PVPlayerPrefsController::chosenScreen();
        if (!screen_ && !screens.empty()) screen_ = screens.front();
    } else {
        PVPlayerPrefsController::LogSettings log{logFilePath_, {}};
        for (auto [key, domain] : kLogDomainLevelKeys) log.levels.emplace_back(key, defaults.integerForKey(key));
        screen_ = std::make_shared<PVPlayerPrefsController>(std::move(log))->showModalWindow();
        if (!screen_) {
            // One screen with Option held: no chooser to show, the player quits.
            exitStatus_ = kExitShown;
            launchEnded_ = true;
        }
    }
    return kNoErr;
}

void PVPlayer::buildShow() {
    // A reference to the member, not a copy: the completion of the fade-in at the end reads
    // status_ after this method has returned.
    int& s = status_;
    s = logStep(hideCursor(), "hideCursor");
    if (s == kNoErr) s = logStep(adjustStageSize(), "adjustStageSize:");
    if (s == kNoErr) s = logStep(createStageView(), "createStageView:");
    std::shared_ptr<PVPlaybackEngine> engine;
    if (s == kNoErr) {
        std::shared_ptr<platform::gl::Context> context = stageView_->openGLContext();
        // The engine is made with the context current on this thread.
        context->lockAndMakeCurrent();
        double frameRate = frameRateForRefreshRate(PVDisplay::refreshRateForScreen(*screen_));
        // shared_from_this() throws std::bad_weak_ptr unless a shared_ptr owns the player.
        engine = PVPlaybackEngine::sharedEngineWithDocument(document_, shared_from_this(), screen_, std::nullopt,
                                                            stageView_, colorSpace_, frameRate, 1.0,
                                                            PVEngineOptionDefault);
        // Released before the display link starts: an EGL context is current on one thread only.
        context->unlock();
        s = logStep(createWindow(), "createWindow:andStageView:");
    }
    if (engine) {
        // The layers under and over every slide, decoded and uploaded before the show starts.
        engine->createBackgroundTexture();
        engine->createForegroundTexture(false);
    }
    if (s == kNoErr) s = logStep(startUsingRemote(), "startUsingRemote");
    if (engine) {
        int played = engine->playFromSlide(0, -1, true);
        // An earlier failure is kept; the result of playing is recorded only while the status is
        // still 0.
        if (played != kNoErr && s == kNoErr) s = played;
    } else if (s == kNoErr) {
        s = kOpenFailed;
    }
    // From here on a quit request has to stop the engine first, and the information window may
    // follow the show.
    didPlaySlideshow_ = true;
    fade_->fadeinWithDuration(0.05, [weak = weak_from_this()] {
        auto player = weak.lock();
        if (!player) return;
        player->fade_.reset();
        if (player->status_ != kNoErr) {
            VQLog("Failed to play slideshow...");
            std::fprintf(stderr, "pvplayer: Failed to play slideshow... (status %d)\n", player->status_);
            player->exitStatus_ = kExitFailed;
            // Posted so that the fade's completion returns before termination begins.
            platform::RunLoop::main().post([weak] {
                if (auto player = weak.lock()) player->requestTermination();
            });
        }
    });
}

int PVPlayer::hideCursor() {
    if (multipleScreens_) return kNoErr;  // hidden over the stage only, by the stage's own cursor
    Application::setCursorHidden(true);
    // Remembered so that showCursor() undoes only a hide made here; with several screens it stays
    // false.
    cursorIsHidden_ = true;
    return kNoErr;
}

int PVPlayer::adjustStageSize() {
    std::shared_ptr<PVSettings> settings = document_->settings();
    // Only shrinking is applied. A stage that already fits gives 1 and the document is left alone.
    double factor = stageShrinkFactor(screen_->bounds.size, settings->stageSize());
    if (factor < 1) document_->adjustStageSizeWithFactor(factor);
    return kNoErr;
}

int PVPlayer::createStageView() {
    platform::Rect frame = platform::Rect::make(0, 0, screen_->bounds.size.width, screen_->bounds.size.height);
    // The window comes first because the view draws with the window's context.
    window_ = PVFullScreenWindow::makeWithContentRect(frame, *screen_);
    if (!window_) {
        PVStageView::alertIncompatibleGraphics();
        return kBadParameter;
    }
    stageView_ = platform::make<PVStageView>(frame, document_);
    if (!stageView_) return kBadParameter;
    stageView_->setOpenGLContext(window_->context());
    return kNoErr;
}

int PVPlayer::createWindow() {
    // Set before the window is tested; cleanup() clears it on every path.
    gPresentFullscreen.store(true);
    if (!window_) return kBadParameter;
    window_->setLevel(platform::app::WindowLevel::ScreenSaver);
    window_->setBackgroundColor(document_->settings()->stageColor());
    window_->setFirstResponder(std::make_shared<StageResponder>(stageView_, weak_from_this()));
    // Weak, so the window's draw handler does not keep the view and its GL objects alive.
    window_->setDrawHandler([weak = std::weak_ptr<PVStageView>(stageView_)] {
        if (auto stage = weak.lock()) stage->drawRect();
    });
    stageView_->resetCursorRects();
    window_->makeKeyAndOrderFront();
    // The system UI stays out of the show: every key goes to the window until cleanup.
    window_->setKeyboardGrab(true);
    return logStep(kNoErr, "SetSystemUIMode");
}

int PVPlayer::startUsingRemote() {
    if (!remote_) {
        // The reader is given the player weakly as its delegate, so it does not keep its owner
        // alive.
        remote_ = std::make_unique<platform::hid::RemoteReader>(weak_from_this());
        remote_->setExclusive(true);
        remote_->startListening();
    }
    usingRemote_ = true;
    return kNoErr;
}

void PVPlayer::stopUsingRemote() {
    // Listening ends before the reader is destroyed. Without a reader this does nothing, so it can
    // run after a launch that never reached the remote.
    if (remote_) remote_->stopListening();
    remote_.reset();
    usingRemote_ = false;
}

void PVPlayer::remoteButtonEvent(int code, bool pressedDown, platform::hid::RemoteReader&) {
    remoteButton(code, pressedDown);
}

void PVPlayer::remoteButton(int code, bool pressedDown) {
    VQTrace(kVQLogDomainUserEvents, 3, "=== USER EVENT ===   %s: inEvent=%d  inState=%d", __PRETTY_FUNCTION__, code,
            int(pressedDown));
    if (!document_) {
        VQLog("%s: _document is nil...", __PRETTY_FUNCTION__);
        Application::beep();
        return;
    }
    std::shared_ptr<PVPlaybackEngine> engine = PVPlaybackEngine::sharedInstance();
    // Acting on release alone makes one press one action. The engine can be gone as well, since
    // applicationWillTerminate() releases it before it stops the remote.
    if (pressedDown || !engine) return;
    constexpr double kVolumeFactor = 1.25;
    switch (code) {
        // Steps are factors, not amounts: 0.5 goes up to 0.625 or down to 0.4, and 0.9 would
        // become 1.125 and is held at 1.
        case 2: engine->setMasterVolume(std::clamp(PVPlaybackEngine::masterVolume() * kVolumeFactor, 0.0, 1.0)); break;
        case 4: engine->setMasterVolume(std::clamp(PVPlaybackEngine::masterVolume() / kVolumeFactor, 0.0, 1.0)); break;
        case 32: engine->jumpToNextSlide(); break;
        case 64: engine->jumpToPreviousSlide(); break;
        case 8:
            // pause() toggles, so calling it on a paused show resumes it before the stop.
            if (engine->isPaused()) engine->pause();
            engine->stop();
            break;
        case 16: engine->pause(); break;
        default: break;
    }
}

void PVPlayer::showCursor() {
    if (!cursorIsHidden_) return;
    Application::setCursorHidden(false);
    cursorIsHidden_ = false;
}

void PVPlayer::cleanup() {
    // The engine goes first: its display link draws through the window's context.
    PVPlaybackEngine::releaseSharedInstance();
    // The view releases its GL objects while the window's context still exists.
    if (window_) {
        // The responder holds the view strongly; left in place it would keep the view alive past
        // the reset below, until the window goes.
        window_->setFirstResponder(nullptr);
        window_->setDrawHandler({});
    }
    stageView_.reset();
    if (window_) {
        window_->setKeyboardGrab(false);
        window_->close();
    }
    // Callers that still need the screen must use it before cleanup(), as
    // applicationWillTerminate() does for its fade.
    screen_.reset();
    window_.reset();
    gPresentFullscreen.store(false);
    logStep(kNoErr, "SetSystemUIMode");
}

// ---- Termination ----

void PVPlayer::requestTermination() {
    // The flag is never cleared, so a viewer who asks again is not held up by a show that is still
    // fading out.
    if (terminationRequested_) return terminateNow();
    terminationRequested_ = true;
    if (applicationShouldTerminate()) return terminateNow();
    // The engine has been told to stop. Normally engineDidStopPlaying() ends the program; this
    // timer does so if that message has not led there within 5 seconds.
    stopTimer_ = platform::RunLoop::main().scheduleTimer(kStopPatienceSeconds, false, [weak = weak_from_this()] {
        if (auto player = weak.lock()) player->terminateNow();
    });
}

bool PVPlayer::applicationShouldTerminate() {
    std::shared_ptr<PVPlaybackEngine> engine = PVPlaybackEngine::sharedInstance();
    // With no show started, no engine, or a finished one, there is nothing to wait for. Otherwise
    // the call itself starts the stop, so it is more than a query.
    if (!didPlaySlideshow_ || !engine || engine->isFinished()) return true;
    if (engine->isPaused()) engine->pause();
    engine->stop();
    return false;
}

void PVPlayer::terminateNow() {
    if (stopTimer_) platform::RunLoop::main().cancelTimer(stopTimer_);
    // Cleared so that a second call does not cancel a timer that is already gone.
    stopTimer_ = 0;
    if (terminate_) terminate_(exitStatus_);
    else Application::terminate(exitStatus_);
}

void PVPlayer::engineDidStopPlaying(PVPlaybackEngine&, const std::shared_ptr<PVDocument>&) {
    // Posted so that the engine's own call has returned before termination releases it. By then a
    // finished engine makes applicationShouldTerminate() answer true, whether the show ran out or
    // was stopped.
    platform::RunLoop::main().post([weak = weak_from_this()] {
        auto player = weak.lock();
        if (player && player->applicationShouldTerminate()) player->terminateNow();
    });
}

void PVPlayer::applicationWillTerminate() {
    if (screen_) {
        // Made before cleanup(), which resets screen_. A launch sets the screen only after a
        // document has opened, so the settings are there to read.
        auto fade = VQDisplayFade::make(*screen_, document_->settings()->stageColor());
        fade->fadeoutWithDuration(0.05);
        cleanup();
        stopUsingRemote();
        showCursor();
        // The screen comes back only after the window has closed and the cursor is restored, so
        // the viewer does not see the steps between.
        fade->fadeinWithDuration(0.5);
    } else {
        cleanup();
        stopUsingRemote();
        showCursor();
    }
    // Whatever a fade left on the displays goes back to what they showed at launch.
    platform::display::restoreAllGammaRamps();
    // The window needs a restored display and the document's settings, so it comes after the
    // clean-up and before the document is released.
    if (didPlaySlideshow_) openAboutBox();
    document_.reset();
}

// ---- Rules ----

double PVPlayer::frameRateForRefreshRate(double hertz) {
    // Written as a negation so that NaN falls back to 60 as well as zero and negative rates. A
    // rate of 59.94 gives floor(60.44) = 60.
    if (!(hertz > 0)) return 60.0;
    return std::floor(hertz + 0.5);
}

double PVPlayer::stageShrinkFactor(platform::Size screen, platform::Size stage) {
    // A stage without a positive width and height is left unscaled, which also avoids dividing by
    // zero.
    if (!(stage.width > 0) || !(stage.height > 0)) return 1;
    // The tighter side decides, so the whole stage fits in proportion: 2560 by 1600 on a 1920 by
    // 1080 screen gives min(0.75, 0.675) = 0.675, hence 1728 by 1080.
    double factor = std::min(screen.width / stage.width, screen.height / stage.height);
    return factor < 1 ? factor : 1;
}
