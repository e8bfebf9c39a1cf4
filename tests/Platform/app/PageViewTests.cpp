// Links of a page clicked on the suite's virtual X server: web and mail addresses reach the
// desktop's default application (a recorder), a local file and a script are refused and logged,
// and the page stays as it was.
#include <Platform/app/Application.h>
#include <Platform/app/HTMLPage.h>
#include <Platform/app/PageView.h>
#include <Platform/app/Window.h>
#include <Platform/app/Workspace.h>

#include <tests/support/LogCapture.h>
#include <tests/support/URLRecorder.h>

#include <gtest/gtest.h>
// After gtest: Xlib's macros (None, Bool) break its headers.
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

#include <algorithm>

using platform::Rect;
using platform::app::Application;

TEST(PageViewTest, ClickedLinksGoToTheDesktopOnlyForWebAndMailAddresses) {
    pvtest::URLRecorder recorder;
    pvtest::LogCapture log;
    ASSERT_EQ(Application::initializeVideo(), 0);
    Display* display = XOpenDisplay(nullptr);
    ASSERT_NE(display, nullptr) << "the suite runs under xvfb-run";

    const char* html =
        "<h1>Links</h1><p><a href=\"http://example.org/a\">web</a></p><p><a href=\"mailto:a@b.c\">mail</a></p>"
        "<p><a href=\"file:///etc/passwd\">file</a></p><p><a href=\"javascript:x\">script</a></p>";
    std::optional<platform::app::HTMLPage> page = platform::app::HTMLPage::read(html);
    ASSERT_TRUE(page);
    auto window = platform::app::Window::makeWithStyle(Rect::make(200, 150, 400, 300),
                                                       platform::app::WindowStyle{.openGL = false});
    ASSERT_NE(window, nullptr);
    auto content = std::make_shared<platform::app::View>();
    window->setContentView(content);
    auto view = std::make_shared<platform::app::PageView>(Rect::make(0, 0, 400, 300));
    view->setPage(*page);
    std::vector<std::string> clicked;
    view->setLinkHandler([&](const std::string& url) {
        clicked.push_back(url);
        platform::app::Workspace::openURL(url);
    });
    content->addSubview(view);
    window->makeKeyAndOrderFront();
    Application::runUntil([] { return false; }, 0.5);

    for (const auto& range : page->ranges) {
        if (range.style != platform::app::HTMLPage::Style::Link) continue;
        std::vector<Rect> rects = view->rectsOfRange(range.start, range.end);
        ASSERT_EQ(rects.size(), 1u) << range.href;
        size_t before = clicked.size();
        // A click can be lost while the window is still being mapped: repeat until it lands.
        Application::runUntil(
            [&] {
                if (clicked.size() > before) return true;
                XTestFakeMotionEvent(display, 0, 200 + int(rects[0].midX()), 150 + int(rects[0].midY()), 0);
                XTestFakeButtonEvent(display, 1, True, 0);
                XTestFakeButtonEvent(display, 1, False, 0);
                XFlush(display);
                Application::runUntil([&] { return clicked.size() > before; }, 1);
                return clicked.size() > before;
            },
            30);
        ASSERT_EQ(clicked.size(), before + 1) << range.href;
        EXPECT_EQ(clicked.back(), range.href);
    }
    std::vector<std::string> opened = recorder.waitForAddresses(2);
    std::sort(opened.begin(), opened.end());
    EXPECT_EQ(opened, (std::vector<std::string>{"http://example.org/a", "mailto:a@b.c"}));
    EXPECT_EQ(log.count("refused to open"), 2u);
    EXPECT_EQ(view->page().text, page->text) << "the page never follows a link";
    window->close();
    XCloseDisplay(display);
}
