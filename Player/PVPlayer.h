#pragma once
// PVPlayer: the player application: opens one show (the one embedded beside the executable, else the
// package named on the command line), covers the chosen screen with a full-screen window holding the
// stage view, makes the shared playback engine and plays the show; when the engine has stopped (end
// of show, Escape, a quit request) it restores the display and the cursor and the program ends.
//
// Every launch step returns a classic status (0 success) that goes to VQLogError with the step's
// name; a step runs only while the status is 0. A quit request (Ctrl+Q, the window closed, SIGINT,
// SIGTERM, SIGHUP) during the show stops the engine, which fades out and then ends the program; a
// second request, or no stop 5 s after the first, ends it at once.
//
// Main thread only: the launch, the fades' completions, the engine's stop message and the quit
// requests all run there.
#include <PVCore/engine/PVPlaybackEngine.h>

#include <Platform/app/Event.h>
#include <Platform/app/Window.h>
#include <Platform/display/Screen.h>
#include <Platform/foundation/Geometry.h>
#include <Platform/foundation/RunLoop.h>
#include <Platform/hid/RemoteReader.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

class PVDocument;
namespace platform::app {
class Button;
class PageView;
}  // namespace platform::app
class PVFullScreenWindow;
class PVStageView;
class VQDisplayFade;

class PVPlayer : public PVPlaybackEngineDelegate,
                 public platform::hid::RemoteReaderDelegate,
                 public std::enable_shared_from_this<PVPlayer> {
public:
    // Statuses of the steps.
    static constexpr int kNoErr = 0;
    static constexpr int kFileNotFound = -43;
    static constexpr int kBadParameter = -50;
    static constexpr int kOpenFailed = -23;
    static constexpr int kAborted = -27;
    static constexpr int kUserCanceled = -128;

    // Exit statuses of the program.
    static constexpr int kExitShown = 0;
    static constexpr int kExitFailed = 1;
    static constexpr int kExitUsage = 2;

    // Seconds a stopping engine has to end its show before a quit request ends the program anyway.
    static constexpr double kStopPatienceSeconds = 5.0;

    // `bundleFolder`: where an embedded show is looked for (the executable's folder); `path`: the
    // package named on the command line, if any.
    PVPlayer(std::filesystem::path bundleFolder, std::optional<std::string> path);
    ~PVPlayer() override;

    // Registers the engine's and the player's user defaults (once).
    static void registerDefaults();

    // The launch, the loop and the termination; answers the program's exit status.
    int run();

    // ---- Launch steps ----
    void applicationDidFinishLaunching();
    int openEmbeddedPackage();
    // `embedded`: the player's own folder, read like a package whatever its name.
    int openDocumentWithPath(const std::optional<std::string>& path, bool embedded = false);
    int showPrefs();
    int hideCursor();
    int adjustStageSize();
    int createStageView();
    int createWindow();
    int startUsingRemote();
    void stopUsingRemote();
    void showCursor();
    void cleanup();

    // ---- Termination ----
    // A quit request from the viewer or the system.
    void requestTermination();
    // Whether the program may end now; otherwise the show is being stopped.
    bool applicationShouldTerminate();
    void applicationWillTerminate();
    void engineDidStopPlaying(PVPlaybackEngine& engine, const std::shared_ptr<PVDocument>& document) override;

    // ---- The infrared remote ----
    // A button's release acts: plus and minus step the master volume by 1.25 times, right and left
    // jump, menu stops (resuming a paused show first), play toggles the pause. Presses and held
    // buttons do nothing.
    void remoteButton(int code, bool pressedDown);
    void remoteButtonEvent(int code, bool pressedDown, platform::hid::RemoteReader& reader) override;

    // ---- Information window (after a show, when its settings ask for it) ----
    // Shows the page "html/about.html" of the player's folder with the author's buttons, modally
    // and centred on the first screen; returns when a button, a link or the close box ended it.
    void openAboutBox();
    void quitPlayer();
    void visitWebPage();
    void contactAuthor();
    // A link clicked in the page: opened with the default application (web and mail addresses
    // only), never followed by the page.
    void decidePolicyForNavigation(const std::string& url);
    // The addresses the buttons open: the web address with "http://" in front unless it begins
    // with "http"; the mail address and subject each percent-escaped as UTF-8.
    static std::string webPageAddress(const std::string& url);
    static std::string contactAddress(const std::string& email, const std::string& subject);
    // For tests: the window while it is open (its page view, its buttons), and a hook run once
    // the window runs modally.
    const std::shared_ptr<platform::app::Window>& aboutWindow() const { return aboutWindow_; }
    void setAboutBoxShownHookForTesting(std::function<void()> hook) { aboutBoxShownHook_ = std::move(hook); }

    // ---- Rules, for tests ----
    // The engine's frame rate for a screen's refresh rate: floor(rate + 0.5), 60 for none.
    static double frameRateForRefreshRate(double hertz);
    // The factor a stage is shrunk by to fit the screen (1: it fits and stays).
    static double stageShrinkFactor(platform::Size screen, platform::Size stage);

    // For tests: what ends the loop (Application::terminate unless replaced), and a show as if
    // started.
    void setTerminateForTesting(std::function<void(int)> terminate) { terminate_ = std::move(terminate); }
    void setDidPlaySlideshowForTesting(bool played) { didPlaySlideshow_ = played; }

    // The log file, as the chooser's logging page shows it.
    void setLogFilePath(std::string path) { logFilePath_ = std::move(path); }

    const std::shared_ptr<PVDocument>& document() const { return document_; }
    bool didPlaySlideshow() const { return didPlaySlideshow_; }
    int exitStatus() const { return exitStatus_; }
    // The step that ended the launch, empty while none did.
    const std::string& failedStep() const { return failedStep_; }

private:
    class StageResponder;

    int logStep(int status, const char* step);
    void failLaunch(const char* step, int status);
    void buildShow();
    void terminateNow();

    const std::filesystem::path bundleFolder_;
    const std::optional<std::string> path_;
    std::string logFilePath_;

    std::shared_ptr<PVDocument> document_;
    std::optional<platform::display::Screen> screen_;
    std::shared_ptr<PVFullScreenWindow> window_;
    std::shared_ptr<PVStageView> stageView_;
    std::shared_ptr<const platform::image::ColorSpace> colorSpace_;
    std::shared_ptr<VQDisplayFade> fade_;
    std::unique_ptr<platform::hid::RemoteReader> remote_;
    bool usingRemote_ = false;
    bool cursorIsHidden_ = false;
    bool multipleScreens_ = false;
    bool didPlaySlideshow_ = false;
    int status_ = kNoErr;
    int exitStatus_ = kExitShown;
    std::string failedStep_;
    bool launchEnded_ = false;
    bool terminationRequested_ = false;
    platform::RunLoop::TimerId stopTimer_ = 0;
    std::function<void(int)> terminate_;

    std::shared_ptr<platform::app::Window> aboutWindow_;
    std::shared_ptr<platform::app::PageView> aboutWebView_;
    std::shared_ptr<platform::app::Button> aboutContactAuthorButton_;
    std::shared_ptr<platform::app::Button> aboutVisitWebPageButton_;
    std::function<void()> aboutBoxShownHook_;
    void closeAboutBox();
    void openAndWait(const std::string& url);
};
