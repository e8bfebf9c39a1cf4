// PVPlayer's information window: the show's page and the author's web and mail addresses, shown
// modally during termination.
#include <Player/PVPlayer.h>
#include <Player/PVPlayerWindows.h>

#include <PVCore/document/PVDocument.h>
#include <PVCore/model/PVSettings.h>

#include <Platform/app/Application.h>
#include <Platform/app/Button.h>
#include <Platform/app/HTMLPage.h>
#include <Platform/app/PageView.h>
#include <Platform/app/Window.h>
#include <Platform/app/Workspace.h>
#include <Platform/foundation/Bundle.h>
#include <Platform/foundation/RunLoop.h>
#include <VQFoundation/VQLog.h>

#include <fstream>
#include <sstream>

using platform::app::Application;

namespace {

// The page view takes what the button bar leaves of the height: 440 - 56 = 384.
constexpr double kWindowWidth = 560;
constexpr double kWindowHeight = 440;
constexpr double kButtonBarHeight = 56;
// Time for the page to be laid out before the window shows, and for an address to be handed over
// before the player quits.
constexpr double kPageLoadSeconds = 0.5;
constexpr double kHandOverSeconds = 1.0;

// An absent setting and an empty one count the same, so either leaves its button disabled.
bool isThere(const std::optional<std::string>& text) {
    return text && !text->empty();
}

// The page, or a one-line notice when it is too large or unreadable.
platform::app::HTMLPage readPage(const std::filesystem::path& path) {
    std::error_code error;
    // The overload with an error code does not throw. On failure it answers the largest uintmax_t
    // value, so the size means something only while the error is clear.
    auto size = std::filesystem::file_size(path, error);
    std::optional<platform::app::HTMLPage> page;
    // The size is tested before the file is opened, so a page over the limit is never loaded into
    // memory; one of exactly kMaxBytes is still read.
    if (!error && size <= platform::app::HTMLPage::kMaxBytes) {
        std::ifstream in(path, std::ios::binary);
        std::ostringstream html;
        html << in.rdbuf();
        // A file that could not be opened leaves the stream failed, and the page then stays empty
        // and gets the notice below.
        if (in) page = platform::app::HTMLPage::read(html.str());
    }
    if (!page) {
        VQLog("openAboutBox: %s: %s", path.c_str(), error ? error.message().c_str() : "too large or unreadable");
        page.emplace();
        // The error has to be tested here as well: the size of a file that is not there compares
        // greater than the limit and would otherwise be announced as too large.
        page->text = PVPlayerLocalizedString(!error && size > platform::app::HTMLPage::kMaxBytes ? "AboutPageTooLarge"
                                                                                   : "AboutPageMissing");
    }
    return *page;
}

}  // namespace

// The test is on the bare prefix "http", so an address that begins with "https" is also passed
// through unchanged.
std::string PVPlayer::webPageAddress(const std::string& url) {
    return url.starts_with("http") ? url : "http://" + url;
}

// The second argument differs between the parts: "@" is listed for the mail address, which needs
// it, and not for the subject. A subject "Sea & Sun" therefore carries its "&" as "%26".
std::string PVPlayer::contactAddress(const std::string& email, const std::string& subject) {
    // Each part escaped on its own, so that "&", "?" or "#" in either never adds a header.
    return "mailto:" + platform::app::Workspace::percentEscaped(email, "-._~@") +
           "?subject=" + platform::app::Workspace::percentEscaped(subject, "-._~");
}

void PVPlayer::openAboutBox() {
    using namespace platform::app;
    VQTrace(0, 3, "openAboutBox:");
    // Each condition that is not met returns without a window, and termination simply goes on. The
    // settings come from the document, so this has to run before the document is released.
    if (!document_) return;
    std::shared_ptr<PVSettings> settings = document_->settings();
    if (!settings || !settings->displayInfo()) return;
    std::filesystem::path page = bundleFolder_ / "html" / "about.html";
    if (bundleFolder_.empty() || !Application::isVideoRunning()) return;

    aboutWindow_ = Window::makeWithStyle(PVPlayerWindowFrame({kWindowWidth, kWindowHeight}),
                                         WindowStyle{.openGL = false, .closable = true});
    if (!aboutWindow_) return;
    aboutWindow_->setTitle(PVPlayerLocalizedString("AboutWindowTitle"));
    aboutWindow_->setBackgroundColor(platform::Color::rgb(0.93, 0.93, 0.93));
    // The player owns the window and its buttons, so a handler that held the player strongly would
    // close an ownership cycle and neither would be freed.
    auto weak = weak_from_this();
    aboutWindow_->setCloseRequestHandler([weak] {
        if (auto self = weak.lock()) self->quitPlayer();
    });
    auto content = std::make_shared<View>();
    aboutWindow_->setContentView(content);
    aboutWebView_ = std::make_shared<PageView>(platform::Rect::make(0, 0, kWindowWidth, kWindowHeight - kButtonBarHeight));
    content->addSubview(aboutWebView_);

    // The bar starts at 440 - 56 = 384, and 12 more puts the buttons at 396. At 32 high they end
    // at 428, which leaves the same 12 on the other side.
    double top = kWindowHeight - kButtonBarHeight + 12;
    aboutContactAuthorButton_ =
        std::make_shared<Button>(platform::Rect::make(16, top, 140, 32), PVPlayerLocalizedString("AboutContactAuthor"));
    aboutVisitWebPageButton_ =
        std::make_shared<Button>(platform::Rect::make(168, top, 140, 32), PVPlayerLocalizedString("AboutVisitWebPage"));
    // Starts at 560 - 116 = 444 and ends at 544, so its margin of 16 matches the one beside the
    // first button.
    auto quit = std::make_shared<Button>(platform::Rect::make(kWindowWidth - 116, top, 100, 32), PVPlayerLocalizedString("AboutQuit"),
                                         Button::Role::Default);
    aboutContactAuthorButton_->setAction([weak] {
        if (auto self = weak.lock()) self->contactAuthor();
    });
    aboutVisitWebPageButton_->setAction([weak] {
        if (auto self = weak.lock()) self->visitWebPage();
    });
    quit->setAction([weak] {
        if (auto self = weak.lock()) self->quitPlayer();
    });
    content->addSubview(aboutContactAuthorButton_);
    content->addSubview(aboutVisitWebPageButton_);
    content->addSubview(quit);
    aboutContactAuthorButton_->setEnabled(isThere(settings->email()));
    aboutVisitWebPageButton_->setEnabled(isThere(settings->url()));

    aboutWebView_->setPage(readPage(page));
    // The condition is never true, so the time limit is what ends this wait.
    Application::runUntil([] { return false; }, kPageLoadSeconds);
    // Links reach the player only once the page is there.
    aboutWebView_->setLinkHandler([weak](const std::string& url) {
        if (auto self = weak.lock()) self->decidePolicyForNavigation(url);
    });
    // Posted beforehand because the modal call below does not return until the window is done; the
    // hook then runs from inside its loop.
    if (aboutBoxShownHook_) platform::RunLoop::main().post(aboutBoxShownHook_);
    Application::runModalForWindow(aboutWindow_);
    // The button and link handlers only hide the window. It is closed here, after the modal loop
    // has returned, so no handler destroys the button it was called from.
    closeAboutBox();
}

void PVPlayer::closeAboutBox() {
    if (aboutWindow_) aboutWindow_->close();
    aboutWindow_.reset();
    aboutWebView_.reset();
    aboutContactAuthorButton_.reset();
    aboutVisitWebPageButton_.reset();
}

void PVPlayer::quitPlayer() {
    // The player is terminating already: ending the window lets it finish.
    Application::stopModal();
}

void PVPlayer::visitWebPage() {
    Application::stopModal();
    // Hidden at once, since openAndWait() below can keep this handler busy for another second.
    if (aboutWindow_) aboutWindow_->orderOut();
    std::optional<std::string> url = document_ ? document_->settings()->url() : std::nullopt;
    if (!isThere(url)) return;
    openAndWait(webPageAddress(*url));
}

void PVPlayer::contactAuthor() {
    Application::stopModal();
    if (aboutWindow_) aboutWindow_->orderOut();
    std::optional<std::string> email = document_ ? document_->settings()->email() : std::nullopt;
    if (!isThere(email)) return;
    // An address can only have come from the document, so the document is known to exist here.
    openAndWait(contactAddress(*email, document_->displayName()));
}

void PVPlayer::decidePolicyForNavigation(const std::string& url) {
    // The page stays as it is; the address goes to the desktop.
    Application::stopModal();
    if (aboutWindow_) aboutWindow_->orderOut();
    openAndWait(url);
}

void PVPlayer::openAndWait(const std::string& url) {
    if (!platform::app::Workspace::openURL(url)) return;
    // Events keep being handled during the wait. When the address was not accepted there is
    // nothing to hand over, and the return above skips the delay.
    Application::runUntil([] { return false; }, kHandOverSeconds);
}
