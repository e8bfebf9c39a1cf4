// pvplayer as a user runs it, on a virtual X server of the test's own (1024 x 768): what the screen
// shows, how the program ends and what it logs. Screenshots are polled every 250 ms with generous
// time-outs.
#include <tests/Player/PlayerSupport.h>
#include <tests/support/ImageFixtures.h>
#include <tests/support/PackageBuilder.h>
#include <tests/support/URLRecorder.h>

#include <PVCore/document/PVDocument.h>
#include <PVCore/model/PVColor.h>
#include <PVCore/model/PVSettings.h>

#include <gtest/gtest.h>
// After gtest: Xlib's macros break its headers.
#include <X11/Xlib.h>
#include <X11/extensions/Xfixes.h>

#include <csignal>
#include <cstdlib>
#include <fstream>
#include <map>
#include <regex>
#include <sstream>

using pvtest::ChildProcess;
using pvtest::readText;

namespace {

constexpr std::array<int, 3> kStageColour = {51, 102, 204};

// Every file of a folder with its bytes.
std::map<std::string, std::string> folderContents(const std::filesystem::path& folder) {
    std::map<std::string, std::string> contents;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(folder))
        if (entry.is_regular_file()) contents[entry.path().string()] = readText(entry.path());
    return contents;
}

class PlayerEndToEnd : public ::testing::Test {
protected:
    void SetUp() override {
        display = std::make_unique<pvtest::VirtualDisplay>(1024, 768);
        ASSERT_FALSE(display->name().empty()) << "Xvfb did not start";
    }

    // The show: two slides (1.5 s each unless asked), stage 640 x 480 of (0.2, 0.4, 0.8).
    std::filesystem::path makeShow(double slideSeconds = 1.5, const std::string& name = "Show.pvs") {
        std::filesystem::path package = home / name;
        EXPECT_TRUE(pvtest::saveTwoSlideShow(package, slideSeconds));
        return package;
    }
    std::map<std::string, std::string> environment() const {
        return pvtest::playerEnvironment(display->name(), home.path());
    }
    std::unique_ptr<ChildProcess> startPlayer(std::vector<std::string> arguments,
                                              std::map<std::string, std::string> changes = {},
                                              std::vector<std::string> prefix = {}) {
        std::vector<std::string> command = prefix;
        command.push_back(PV_PLAYER_PATH);
        command.insert(command.end(), arguments.begin(), arguments.end());
        auto env = environment();
        for (auto& [name, value] : changes) env[name] = value;
        // Under AddressSanitizer the player's own leak check is off: the GL driver it unloads with its
        // window leaves allocations no suppression can name, and these tests judge what it does.
        const char* asan = std::getenv("ASAN_OPTIONS");
        env["ASAN_OPTIONS"] = std::string(asan ? asan : "") + (asan && *asan ? ":" : "") + "detect_leaks=0";
        return std::make_unique<ChildProcess>(command, env, (home / "player-output.txt").string());
    }
    void writeDefaults(const std::string& dictionaryBody) const {
        std::filesystem::create_directories(home / "config");
        std::ofstream(home / "config" / "com.velqo.pvplayer.plist")
            << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">\n<dict>\n"
            << dictionaryBody << "</dict>\n</plist>\n";
    }
    std::string log() const { return readText(home / "data" / "Velqo" / "Pictorello" / "Logs" / "PictorelloPlayer.log"); }
    std::vector<std::string> errorLines() const {
        std::vector<std::string> lines;
        std::istringstream text(log());
        for (std::string line; std::getline(text, line);)
            if (line.find(" ERROR ") != std::string::npos) lines.push_back(line);
        return lines;
    }
    std::string output() const { return readText(home / "player-output.txt"); }

    // The centre, the corners and the edges' middles (where a letterbox would be) show the colour.
    bool screenShows(const std::array<int, 3>& colour) const {
        pvtest::Screenshot shot = pvtest::takeScreenshot(display->name());
        if (!shot.ok()) return false;
        int w = shot.width - 1, h = shot.height - 1;
        for (auto [x, y] : std::vector<std::pair<int, int>>{
                 {w / 2, h / 2}, {0, 0}, {w, 0}, {0, h}, {w, h}, {w / 2, 0}, {w / 2, h}, {0, h / 2}, {w, h / 2}}) {
            std::array<int, 3> pixel = shot.pixel(x, y);
            for (size_t c = 0; c < 3; ++c)
                if (std::abs(pixel[c] - colour[c]) > 1) return false;
        }
        return true;
    }
    bool waitForStage(double seconds = 10) {
        return pvtest::pollUntil([&] { return screenShows(kStageColour); }, seconds);
    }
    // The on-screen rectangle (x, y, width, height) of the window with that title, once it shows.
    std::optional<std::array<int, 4>> waitForWindow(const std::string& title, double seconds = 30) const {
        std::optional<std::array<int, 4>> found;
        std::regex geometry("\"" + title + "\".*\\s(\\d+)x(\\d+)[-+]-?\\d+[-+]-?\\d+\\s+\\+(-?\\d+)\\+(-?\\d+)");
        pvtest::pollUntil(
            [&] {
                std::string tree = (home / "tree.txt").string();
                ChildProcess list({"xwininfo", "-root", "-tree"}, environment(), tree);
                if (list.waitForExit(30) != 0) return false;
                std::istringstream lines(readText(tree));
                std::smatch match;
                for (std::string line; std::getline(lines, line);)
                    if (std::regex_search(line, match, geometry))
                        found = {std::stoi(match[3]), std::stoi(match[4]), std::stoi(match[1]), std::stoi(match[2])};
                return found.has_value();
            },
            seconds);
        return found;
    }
    int click(int x, int y) const {
        return runTool({"xdotool", "mousemove", std::to_string(x), std::to_string(y), "click", "1"});
    }
    int runTool(std::vector<std::string> command) const {
        ChildProcess tool(command, environment());
        return tool.waitForExit(30).value_or(-1);
    }

    pvtest::TemporaryDirectory home;
    std::unique_ptr<pvtest::VirtualDisplay> display;
};

TEST_F(PlayerEndToEnd, PlaysTheShowFullScreenAndQuitsAfterIt) {
    std::filesystem::path show = makeShow();
    auto before = folderContents(show);
    auto player = startPlayer({show.string()});
    ASSERT_TRUE(waitForStage()) << output();
    auto shown = std::chrono::steady_clock::now();
    // The stage colour stays for the whole show: it goes only when the window closes at the end.
    auto secondsSince = [](auto start) {
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    };
    std::optional<double> gone;
    pvtest::pollUntil(
        [&] {
            if (player->hasExited()) return true;
            if (!gone && !screenShows(kStageColour) && !player->hasExited()) gone = secondsSince(shown);
            return false;
        },
        20);
    std::optional<int> status = player->waitForExit(1);
    double seconds = secondsSince(shown);
    ASSERT_EQ(status, 0) << output();
    if (gone) {
        EXPECT_GE(*gone, 3.0);
    }
    // Two slides of 1.5 s, the fade-out of 1 s and the display's restoring fades.
    EXPECT_GE(seconds, 3.5);
    EXPECT_LE(seconds, 12.0);
    EXPECT_TRUE(pvtest::pollUntil([&] { return screenShows({0, 0, 0}); }, 10));
    std::vector<std::string> errors = errorLines();
    ASSERT_EQ(errors.size(), 1u) << log();
    EXPECT_NE(errors[0].find("ERROR -43 in openEmbeddedPackage"), std::string::npos) << errors[0];
    EXPECT_EQ(folderContents(show), before);
}

// Two slides of a still picture each: on the 1024 x 768 screen the 640 x 480 stage is shown at
// 1.6, so each picture lies where its transform puts it, scaled by 1.6 about the screen's centre.
TEST_F(PlayerEndToEnd, EachSlideShowsItsPictureWhereItsTransformPutsIt) {
    std::filesystem::path package = home / "Pictures.pvs";
    {
        pvtest::PackageBuilder show(package);
        show.stage(640, 480);
        show.document()->settings()->setBackgroundColor(PVColor::colorWithRed(0.2, 0.4, 0.8, 1.0));
        auto first = show.addSlide({.duration = 3, .transition = PVTransitionTypeCut, .transitionDuration = 0});
        show.addPicture(first, {.width = 200, .height = 200, .fromPosition = {-150, 0}, .toPosition = {-150, 0},
                                .fill = pvtest::kRed});
        auto second = show.addSlide({.duration = 3, .transition = PVTransitionTypeCut, .transitionDuration = 0});
        show.addPicture(second, {.width = 200, .height = 200, .fromPosition = {150, 100}, .toPosition = {150, 100},
                                 .fill = pvtest::kGreen});
        ASSERT_FALSE(show.save());
    }
    auto player = startPlayer({package.string()});
    // Screen points (y down) of the pictures' centres and of a point each slide leaves bare.
    auto shows = [&](std::vector<std::pair<std::pair<int, int>, std::array<int, 3>>> expected) {
        pvtest::Screenshot shot = pvtest::takeScreenshot(display->name());
        if (!shot.ok()) return false;
        for (const auto& [point, colour] : expected) {
            std::array<int, 3> pixel = shot.pixel(point.first, point.second);
            for (size_t c = 0; c < 3; ++c)
                if (std::abs(pixel[c] - colour[c]) > 2) return false;
        }
        return true;
    };
    const std::array<int, 3> red{255, 0, 0}, green{0, 255, 0};
    EXPECT_TRUE(pvtest::pollUntil(
        [&] { return shows({{{272, 384}, red}, {{272 - 150, 384 + 150}, red}, {{752, 224}, kStageColour}}); }, 15))
        << output();
    EXPECT_TRUE(pvtest::pollUntil(
        [&] { return shows({{{752, 224}, green}, {{752 + 150, 224 - 150}, green}, {{272, 384}, kStageColour}}); }, 15))
        << output();
    EXPECT_EQ(player->waitForExit(20), 0) << output();
}

TEST_F(PlayerEndToEnd, EscapeStopsALongSlideAndIsLoggedAsAUserEvent) {
    writeDefaults("<key>PVUserEvents</key><integer>3</integer>\n");
    auto player = startPlayer({makeShow(60).string()});
    ASSERT_TRUE(waitForStage()) << output();
    ASSERT_EQ(runTool({"xdotool", "key", "Escape"}), 0);
    EXPECT_EQ(player->waitForExit(20), 0) << output();
    EXPECT_NE(log().find("=== USER EVENT ==="), std::string::npos) << log();
}

TEST_F(PlayerEndToEnd, TerminationSignalsStopTheShow) {
    struct Case {
        int signal;
        int count;
    };
    // One request fades the show out; a second one ends the program at once.
    for (Case c : {Case{SIGTERM, 1}, Case{SIGTERM, 2}, Case{SIGINT, 1}, Case{SIGHUP, 1}}) {
        auto player = startPlayer({makeShow(60, "Show" + std::to_string(c.signal) + std::to_string(c.count) + ".pvs")});
        ASSERT_TRUE(waitForStage()) << output();
        for (int i = 0; i < c.count; ++i) player->signal(c.signal);
        EXPECT_EQ(player->waitForExit(20), 0) << "signal " << c.signal << " x" << c.count << ": " << output();
    }
}

TEST_F(PlayerEndToEnd, TheCursorOverTheStageIsInvisible) {
    auto player = startPlayer({makeShow(60).string()});
    ASSERT_TRUE(waitForStage()) << output();
    Display* x = XOpenDisplay(display->name().c_str());
    ASSERT_TRUE(x);
    XFixesCursorImage* cursor = XFixesGetCursorImage(x);
    ASSERT_TRUE(cursor);
    unsigned long opaque = 0;
    for (size_t i = 0; i < size_t(cursor->width) * cursor->height; ++i) opaque += (cursor->pixels[i] >> 24) != 0;
    EXPECT_EQ(opaque, 0u);
    XFree(cursor);
    XCloseDisplay(x);
    player->signal(SIGTERM);
    player->signal(SIGTERM);
    EXPECT_EQ(player->waitForExit(20), 0);
}

TEST_F(PlayerEndToEnd, TheOpenFileLimitIsRaisedToItsHardLimit) {
    auto player = startPlayer({makeShow(60).string()}, {}, {"prlimit", "--nofile=256:4096"});
    ASSERT_TRUE(waitForStage()) << output();
    std::string limits = readText("/proc/" + std::to_string(player->pid()) + "/limits");
    std::istringstream lines(limits);
    std::string soft;
    for (std::string line; std::getline(lines, line);)
        if (line.rfind("Max open files", 0) == 0) std::istringstream(line.substr(14)) >> soft;
    EXPECT_EQ(soft, "4096") << limits;
    player->signal(SIGTERM);
    player->signal(SIGTERM);
    EXPECT_EQ(player->waitForExit(20), 0);
}

TEST_F(PlayerEndToEnd, AShowEmbeddedBesideTheProgramPlaysWithoutAnArgument) {
    std::filesystem::path show = makeShow();
    std::filesystem::copy_file(PV_PLAYER_PATH, show / "pvplayer");
    auto env = environment();
    env["ASAN_OPTIONS"] = "detect_leaks=0";
    ChildProcess player({(show / "pvplayer").string()}, env, (home / "player-output.txt").string());
    ASSERT_TRUE(waitForStage()) << output();
    EXPECT_EQ(player.waitForExit(30), 0) << output();
    EXPECT_TRUE(errorLines().empty()) << log();
}

TEST_F(PlayerEndToEnd, BadInputsEndWithoutAWindowAndLeaveThePackageAsItWas) {
    std::filesystem::path empty = home / "Empty.pvs";
    {
        pvtest::PackageBuilder show(empty);
        ASSERT_FALSE(show.save());
    }
    std::ofstream(home / "notes.txt") << "not a show";
    struct Case {
        std::vector<std::string> arguments;
        int status;
        std::string loggedStep;
    };
    const Case cases[] = {
        {{}, 2, ""},
        {{(home / "notes.txt").string()}, 1, "Get document UTI"},
        {{empty.string()}, 1, "Slideshow is empty"},
    };
    for (const Case& c : cases) {
        auto before = folderContents(home / "Empty.pvs");
        auto player = startPlayer(c.arguments);
        EXPECT_EQ(player->waitForExit(30), c.status) << output();
        if (!c.loggedStep.empty()) {
            EXPECT_NE(log().find(c.loggedStep), std::string::npos) << log();
        }
        EXPECT_EQ(folderContents(home / "Empty.pvs"), before);
    }
    EXPECT_TRUE(screenShows({0, 0, 0}));
}

TEST_F(PlayerEndToEnd, ACorruptShowIsReportedInABoxThenThePlayerEnds) {
    std::filesystem::path corrupt = home / "Corrupt.pvs";
    pvtest::PackageBuilder::writeRawPlist(corrupt, std::string("<?xml version=\"1.0\"?><plist><dict><key>"));
    auto before = folderContents(corrupt);
    auto player = startPlayer({corrupt.string()});
    // SDL names the box with a UTF-8 WM_NAME, which xdotool's name search does not read.
    std::string box;
    ASSERT_TRUE(pvtest::pollUntil(
        [&] {
            std::string tree = (home / "tree.txt").string();
            ChildProcess list({"xwininfo", "-root", "-tree"}, environment(), tree);
            if (list.waitForExit(30) != 0) return false;
            std::istringstream lines(readText(tree));
            for (std::string line; std::getline(lines, line);)
                if (line.find("\"Pictorello Player\"") != std::string::npos) std::istringstream(line) >> box;
            return !box.empty();
        },
        20))
        << output();
    // The box takes Return once it has the keyboard.
    pvtest::pollUntil(
        [&] {
            runTool({"xdotool", "windowfocus", "--sync", box, "key", "--window", box, "Return"});
            return player->waitForExit(1).has_value();
        },
        20);
    EXPECT_EQ(player->waitForExit(10), 1) << output();
    EXPECT_EQ(folderContents(corrupt), before);
}

TEST_F(PlayerEndToEnd, WithoutADisplayThePlayerSaysSoAndEnds) {
    auto player = startPlayer({makeShow().string()}, {{"DISPLAY", ""}});
    EXPECT_EQ(player->waitForExit(5), 1);
    EXPECT_NE(output().find("pvplayer: no display available"), std::string::npos) << output();
}

// The information window after a show: its buttons hand the author's addresses to the desktop's
// default application (a recorder here), after which the player ends.
TEST_F(PlayerEndToEnd, TheInformationWindowOpensTheAuthorsAddressesAndEndsThePlayer) {
    pvtest::URLRecorder recorder(home / "data", home / "config");
    struct Case {
        std::optional<std::string> url;
        const char* button;  // what is clicked first
        std::vector<std::string> opened;
    };
    const Case cases[] = {
        {"example.org/show", "visit", {"http://example.org/show"}},
        {"example.org/show", "contact", {"mailto:author@example.org?subject=Tom%20%26%20Jerry%20Gr%C3%B6%C3%9Fe"}},
        // Without a web address its button is disabled: the click changes nothing, Quit ends.
        {std::nullopt, "visit", {}},
    };
    // Button centres in the window (560 x 440; buttons along its bottom).
    const std::map<std::string, std::pair<int, int>> buttons = {
        {"contact", {86, 412}}, {"visit", {238, 412}}, {"quit", {494, 412}}};
    size_t recorded = 0;
    int run = 0;
    for (const Case& c : cases) {
        std::filesystem::path package = home / ("run" + std::to_string(++run)) / "Tom & Jerry Größe.pvs";
        {
            pvtest::PackageBuilder show(package);
            show.stage(640, 480);
            auto settings = show.document()->settings();
            settings->setDisplayInfo(true);
            settings->setEmail("author@example.org");
            settings->setUrl(c.url);
            for (int i = 0; i < 2; ++i) show.addSlide({.duration = 0.5});
            ASSERT_FALSE(show.save());
        }
        auto player = startPlayer({package.string()});
        std::optional<std::array<int, 4>> window = waitForWindow("About this Slideshow");
        ASSERT_TRUE(window) << c.button << ": " << output();
        auto [x, y, width, height] = *window;
        EXPECT_EQ(width, 560);
        EXPECT_EQ(height, 440);
        // The page needs its half second before the window takes clicks; clicks repeat until one
        // lands (a disabled button never ends the window).
        auto [bx, by] = buttons.at(c.button);
        if (c.opened.empty()) {
            ASSERT_EQ(click(x + bx, y + by), 0);
            EXPECT_FALSE(player->waitForExit(3)) << "a disabled button ends nothing";
            auto [qx, qy] = buttons.at("quit");
            pvtest::pollUntil([&] { return click(x + qx, y + qy) == 0 && player->waitForExit(1).has_value(); }, 30);
        } else {
            pvtest::pollUntil([&] { return click(x + bx, y + by) == 0 && player->waitForExit(1).has_value(); }, 30);
        }
        EXPECT_EQ(player->waitForExit(20), 0) << c.button << ": " << output();
        recorded += c.opened.size();
        std::vector<std::string> opened = recorder.waitForAddresses(recorded);
        ASSERT_EQ(opened.size(), recorded) << c.button;
        for (size_t i = 0; i < c.opened.size(); ++i) EXPECT_EQ(opened[recorded - c.opened.size() + i], c.opened[i]);
    }
}

}  // namespace
