// pvplayer as a user runs it, on a virtual X server of the test's own (1024 x 768): what the screen
// shows, how the program ends and what it logs. Screenshots are polled every 250 ms with generous
// time-outs.
#include <tests/Player/PlayerSupport.h>
#include <tests/support/ImageFixtures.h>
#include <tests/support/PackageBuilder.h>
#include <tests/support/URLRecorder.h>

#include <PVCore/document/PVDocument.h>
#include <PVCore/document/PVMediaFileRef.h>
#include <PVCore/model/PVColor.h>
#include <PVCore/model/PVSettings.h>

#include <Platform/image/ImageSource.h>

#include <gtest/gtest.h>
// After gtest: Xlib's macros break its headers.
#include <X11/Xlib.h>
#include <X11/extensions/Xfixes.h>

#include <algorithm>
#include <climits>
#include <cmath>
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
constexpr int kScreenWidth = 1024, kScreenHeight = 768;
using Colour = std::array<int, 3>;
using ScreenPoints = std::vector<std::pair<std::pair<int, int>, Colour>>;

class PlayerEndToEnd : public ::testing::Test {
protected:
    void SetUp() override {
        display = std::make_unique<pvtest::VirtualDisplay>(kScreenWidth, kScreenHeight);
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
        const int w = kScreenWidth - 1, h = kScreenHeight - 1;
        ScreenPoints points;
        for (auto [x, y] : std::vector<std::pair<int, int>>{
                 {w / 2, h / 2}, {0, 0}, {w, 0}, {0, h}, {w, h}, {w / 2, 0}, {w / 2, h}, {0, h / 2}, {w, h / 2}})
            points.push_back({{x, y}, colour});
        return screenShowsAt(points, 1);
    }
    // Each screen point (x, y from the top left) shows its colour, within `tolerance` a channel.
    bool screenShowsAt(const ScreenPoints& expected, int tolerance = 2) const {
        pvtest::Screenshot shot = pvtest::takeScreenshot(display->name());
        if (!shot.ok()) return false;
        for (const auto& [point, colour] : expected) {
            std::array<int, 3> pixel = shot.pixel(point.first, point.second);
            for (size_t c = 0; c < 3; ++c)
                if (std::abs(pixel[c] - colour[c]) > tolerance) return false;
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
    int key(const std::string& keys) const { return runTool({"xdotool", "key", keys}); }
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
    auto before = pvtest::checksumListing(show);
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
    EXPECT_EQ(pvtest::checksumListing(show), before);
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
    // The pictures' centres, their corners and a point each slide leaves bare.
    const std::array<int, 3> red{255, 0, 0}, green{0, 255, 0};
    EXPECT_TRUE(pvtest::pollUntil(
        [&] {
            return screenShowsAt({{{272, 384}, red}, {{272 - 150, 384 + 150}, red}, {{752, 224}, kStageColour}});
        },
        15))
        << output();
    EXPECT_TRUE(pvtest::pollUntil(
        [&] {
            return screenShowsAt({{{752, 224}, green}, {{752 + 150, 224 - 150}, green}, {{272, 384}, kStageColour}});
        },
        15))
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
        auto before = pvtest::checksumListing(home / "Empty.pvs");
        auto player = startPlayer(c.arguments);
        EXPECT_EQ(player->waitForExit(30), c.status) << output();
        if (!c.loggedStep.empty()) {
            EXPECT_NE(log().find(c.loggedStep), std::string::npos) << log();
        }
        EXPECT_EQ(pvtest::checksumListing(home / "Empty.pvs"), before);
    }
    EXPECT_TRUE(screenShows({0, 0, 0}));
}

TEST_F(PlayerEndToEnd, ACorruptShowIsReportedInABoxThenThePlayerEnds) {
    std::filesystem::path corrupt = home / "Corrupt.pvs";
    pvtest::PackageBuilder::writeRawPlist(corrupt, std::string("<?xml version=\"1.0\"?><plist><dict><key>"));
    auto before = pvtest::checksumListing(corrupt);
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
    EXPECT_NE(output().find("pvplayer: openDocument failed"), std::string::npos) << output();
    EXPECT_NE(log().find("ERROR -43 in Alloc and init document"), std::string::npos) << log();
    EXPECT_EQ(pvtest::checksumListing(corrupt), before);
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

// A white title over a dark picture, placed at stage (0, 100): on screen its letters stand where
// its own rendered image puts them (that image centred on screen (512, 224) at 1.6 screen pixels
// a stage point), letter-shaped rather than a block, with the picture round them.
TEST_F(PlayerEndToEnd, ATitleShowsItsLettersWhereItsImagePutsThem) {
    std::filesystem::path package = home / "Title.pvs";
    // The box round the title image's letters, in stage points from the image's centre.
    double imageLeft = 0, imageTop = 0, imageRight = 0, imageBottom = 0;
    {
        pvtest::PackageBuilder show(package);
        show.stage(640, 480);
        auto slide = show.addSlide({.duration = 4, .transition = PVTransitionTypeCut, .transitionDuration = 0});
        show.addPicture(slide, {.width = 640, .height = 480, .fill = pvtest::Pixel{255, 0, 0, 128}});
        auto title = show.addTitle(slide, "PLAYER", 72, {0, 100});
        ASSERT_FALSE(show.save());
        auto image = platform::image::ImageSource::make(pvtest::readFile(title->cachedImageFile()->path()))->image(0);
        ASSERT_TRUE(image);
        const double scale = title->cachedImageScale();
        const double width = double(image->width()), height = double(image->height());
        imageLeft = imageTop = 1e9, imageRight = imageBottom = -1e9;
        for (size_t y = 0; y < image->height(); ++y)
            for (size_t x = 0; x < image->width(); ++x)
                if (pvtest::pixelAt(*image, x, y)[0] > 128) {
                    imageLeft = std::min(imageLeft, (double(x) - width / 2) / scale);
                    imageRight = std::max(imageRight, (double(x) + 1 - width / 2) / scale);
                    imageTop = std::min(imageTop, (double(y) - height / 2) / scale);
                    imageBottom = std::max(imageBottom, (double(y) + 1 - height / 2) / scale);
                }
        ASSERT_LT(imageLeft, imageRight) << "the title's image shows no letters";
    }
    auto player = startPlayer({package.string()});
    // The white pixels of a shot: how many, and the box round them.
    struct Letters {
        long count = 0;
        int left = INT_MAX, top = INT_MAX, right = -1, bottom = -1;
    };
    auto letters = [](const pvtest::Screenshot& shot) {
        Letters found;
        for (int y = 0; y < shot.height; ++y)
            for (int x = 0; x < shot.width; ++x) {
                std::array<int, 3> pixel = shot.pixel(x, y);
                if (std::min({pixel[0], pixel[1], pixel[2]}) <= 128) continue;
                ++found.count;
                found.left = std::min(found.left, x), found.right = std::max(found.right, x + 1);
                found.top = std::min(found.top, y), found.bottom = std::max(found.bottom, y + 1);
            }
        return found;
    };
    const Colour dark{0, 0, 128};
    Letters title;
    ASSERT_TRUE(pvtest::pollUntil(
        [&] {
            if (!screenShowsAt({{{2, 2}, dark}, {{1021, 765}, dark}, {{512, 600}, dark}})) return false;
            title = letters(pvtest::takeScreenshot(display->name()));
            return title.count > 0;
        },
        20))
        << output();
    constexpr double kScreenScale = 1.6;
    EXPECT_NEAR(title.left, 512 + kScreenScale * imageLeft, 4);
    EXPECT_NEAR(title.right, 512 + kScreenScale * imageRight, 4);
    EXPECT_NEAR(title.top, 224 + kScreenScale * imageTop, 4);
    EXPECT_NEAR(title.bottom, 224 + kScreenScale * imageBottom, 4);
    double covered = double(title.count) / (double(title.right - title.left) * (title.bottom - title.top));
    EXPECT_GT(covered, 0.15);
    EXPECT_LT(covered, 0.85);
    EXPECT_EQ(player->waitForExit(30), 0) << output();
}

// The viewer's keys on three long slides (red; green by a slow dissolve; blue by a cut): Right
// jumps on, Space pauses (the dissolve holds half-way, both pictures blended) and resumes, Left
// jumps back, and Ctrl+Q fades the show out and ends the player long before the slides would.
TEST_F(PlayerEndToEnd, KeysJumpPauseAndQuit) {
    std::filesystem::path package = home / "Keys.pvs";
    {
        pvtest::PackageBuilder show(package);
        show.stage(640, 480);
        show.document()->settings()->setBackgroundColor(PVColor::colorWithRed(0.2, 0.4, 0.8, 1.0));
        const std::pair<pvtest::Pixel, pvtest::SlideSpec> slides[] = {
            {pvtest::kRed, {.duration = 60, .transition = PVTransitionTypeCut, .transitionDuration = 0}},
            {pvtest::kGreen, {.duration = 60, .transition = PVTransitionTypeDissolve, .transitionDuration = 8}},
            {pvtest::kBlue, {.duration = 60, .transition = PVTransitionTypeCut, .transitionDuration = 0}},
        };
        for (const auto& [fill, spec] : slides)
            show.addPicture(show.addSlide(spec), {.width = 640, .height = 480, .fill = fill});
        ASSERT_FALSE(show.save());
    }
    auto everywhere = [](Colour colour) {
        return ScreenPoints{{{512, 384}, colour}, {{40, 40}, colour}, {{984, 728}, colour}};
    };
    // How far the dissolve from red to green has come, when the screen shows one blend of the two
    // everywhere (the fractions of red and green, and of every point, agree).
    auto dissolved = [&]() -> std::optional<double> {
        pvtest::Screenshot shot = pvtest::takeScreenshot(display->name());
        if (!shot.ok()) return std::nullopt;
        std::vector<double> fractions;
        for (const auto& [point, unused] : everywhere({})) {
            std::array<int, 3> pixel = shot.pixel(point.first, point.second);
            double ofRed = 1 - pixel[0] / 255.0, ofGreen = pixel[1] / 255.0;
            if (std::abs(ofRed - ofGreen) > 0.03 || pixel[2] > 3) return std::nullopt;
            fractions.push_back((ofRed + ofGreen) / 2);
        }
        auto [low, high] = std::minmax_element(fractions.begin(), fractions.end());
        if (*high - *low > 0.03) return std::nullopt;
        return fractions.front();
    };
    auto player = startPlayer({package.string()});
    ASSERT_TRUE(pvtest::pollUntil([&] { return screenShowsAt(everywhere({255, 0, 0})); }, 20)) << output();
    ASSERT_EQ(key("Right"), 0);
    ASSERT_TRUE(pvtest::pollUntil([&] { return dissolved().value_or(0) >= 0.3; }, 20)) << output();
    ASSERT_EQ(key("space"), 0);
    // Paused: two shots half a second apart show the same blend, and it holds for a further second
    // and a half.
    std::optional<double> held, previous;
    ASSERT_TRUE(pvtest::pollUntil(
        [&] {
            std::optional<double> now = dissolved();
            bool same = now && previous && std::abs(*now - *previous) < 0.01;
            previous = now;
            if (same) held = now;
            return same;
        },
        10, 0.5))
        << output();
    EXPECT_GE(*held, 0.3);
    EXPECT_LE(*held, 0.9);
    for (int i = 0; i < 3; ++i) {
        std::optional<double> now;
        pvtest::pollUntil([&] { return (now = dissolved()).has_value(); }, 0.5, 0.5);
        ASSERT_TRUE(now);
        EXPECT_NEAR(*now, *held, 0.01);
    }
    ASSERT_EQ(key("space"), 0);
    EXPECT_TRUE(pvtest::pollUntil([&] { return screenShowsAt(everywhere({0, 255, 0})); }, 20)) << output();
    ASSERT_EQ(key("Right"), 0);
    EXPECT_TRUE(pvtest::pollUntil([&] { return screenShowsAt(everywhere({0, 0, 255})); }, 20)) << output();
    ASSERT_EQ(key("Left"), 0);
    EXPECT_TRUE(pvtest::pollUntil([&] { return screenShowsAt(everywhere({0, 255, 0})); }, 20)) << output();
    ASSERT_EQ(key("ctrl+q"), 0);
    EXPECT_EQ(player->waitForExit(20), 0) << output();
}

// The sound of a show as SDL's disk driver records it: music (440 Hz) from the second slide over
// three slides, with a fade-in and a fade-out of 2 s each, and a narration (1000 Hz) on the third
// slide that ducks it by half. Times are judged from what the file itself shows: the fades are
// set by the engine's clock, so the straight lines fitted through them place the second and the
// fifth slide's starts in the file (the sound's own start comes a moment later, once its player
// runs), and their distance gives the file's pace against the show's, so a loaded machine that
// writes the file a little slow moves nothing.
TEST_F(PlayerEndToEnd, TheMusicFadesInDucksUnderTheNarrationAndFadesOut) {
    constexpr double kMusic = 440, kNarration = 1000, kSlide = 3, kFade = 2;
    constexpr double kMusicLevel = 0.5, kNarrationLevel = 0.4;
    std::filesystem::path package = home / "Sound.pvs";
    {
        pvtest::PackageBuilder show(package);
        show.stage(640, 480);
        std::vector<std::shared_ptr<PVSlide>> slides;
        for (double seconds : {2.0, kSlide, kSlide, kSlide, kSlide})
            slides.push_back(
                show.addSlide({.duration = seconds, .transition = PVTransitionTypeCut, .transitionDuration = 0}));
        auto music = show.addTone(slides[1], {.seconds = 20, .sampleRate = 48000, .floatSamples = true,
                                              .frequency = kMusic, .amplitude = kMusicLevel},
                                  3);
        music->setTag(PVAudioTrackMusic);
        music->setLoops(false);
        music->setFadeinAutomatic(false);
        music->setFadeinOffset(0);
        music->setFadeinDuration(kFade);
        music->setFadeoutAutomatic(false);
        music->setFadeoutOffset(0);
        music->setFadeoutDuration(kFade);
        auto narration = show.addTone(slides[2], {.seconds = 5, .sampleRate = 48000, .floatSamples = true,
                                                  .frequency = kNarration, .amplitude = kNarrationLevel});
        narration->setTag(PVAudioTrackNarration);
        narration->setLoops(false);
        narration->setDuckingEnabled(true);
        narration->setDuckingFactor(0.5);
        ASSERT_FALSE(show.save());
    }
    pvtest::TemporaryDirectory recording;
    std::filesystem::path file = recording / "mix.raw";
    auto player = startPlayer({package.string()}, {{"SDL_AUDIODRIVER", "disk"}, {"SDL_DISKAUDIOFILE", file.string()}});
    ASSERT_EQ(player->waitForExit(60), 0) << output();
    pvtest::DiskAudio mix(file);

    // The median level of 0.1-s windows over a steady span (a late period here or there counts for
    // nothing).
    auto steadyLevel = [&](double frequency, double from, double to) {
        std::vector<double> levels;
        for (double t = from; t + 0.1 <= to; t += 0.1) levels.push_back(mix.toneLevel(frequency, t));
        if (levels.empty()) return 0.0;
        std::nth_element(levels.begin(), levels.begin() + long(levels.size() / 2), levels.end());
        return levels[levels.size() / 2];
    };
    std::optional<double> narrationStart =
        mix.firstWindowWhere(kNarration, 0, [](double l) { return l > kNarrationLevel / 2; });
    ASSERT_TRUE(narrationStart) << mix.seconds() << " s recorded";
    std::optional<double> narrationEnd =
        mix.firstWindowWhere(kNarration, *narrationStart, [](double l) { return l < kNarrationLevel / 2; });
    ASSERT_TRUE(narrationEnd);
    const double full = steadyLevel(kMusic, *narrationStart - 0.8, *narrationStart - 0.1);
    EXPECT_NEAR(full, kMusicLevel, 0.03);

    // The audio player plays a volume v at a gain of v^1.6 (its volume curve): the music's volume
    // in a window is (level / full)^(1 / 1.6). A fade is the straight line through the volumes of
    // its windows between 0.1 and 0.9: where it starts (volume 0 for a fade-in, 1 for a
    // fade-out), how long it takes and how far the worst window lies off it.
    struct Fade {
        double start = 0, length = 0, worstMiss = 1;
    };
    auto fade = [&](double from, double to) {
        std::vector<std::pair<double, double>> points;
        for (double t = from; t + 0.1 <= to; t += 0.1) {
            double volume = std::pow(mix.toneLevel(kMusic, t) / full, 1 / 1.6);
            if (volume > 0.1 && volume < 0.9) points.emplace_back(t + 0.05, volume);
        }
        Fade found;
        if (points.size() < 5) return found;
        double n = double(points.size()), st = 0, sv = 0, stt = 0, stv = 0;
        for (auto [t, v] : points) st += t, sv += v, stt += t * t, stv += t * v;
        const double slope = (n * stv - st * sv) / (n * stt - st * st), offset = (sv - slope * st) / n;
        found.length = 1 / std::abs(slope);
        found.start = ((slope > 0 ? 0 : 1) - offset) / slope;
        found.worstMiss = 0;
        for (auto [t, v] : points) found.worstMiss = std::max(found.worstMiss, std::abs(v - (offset + slope * t)));
        return found;
    };
    const Fade in = fade(0, *narrationStart), out = fade(*narrationEnd + 0.5, mix.seconds());
    // The volume moves once a frame, so a frame late on a busy machine holds it for a while and its
    // windows lie off the line; a fade that jumps instead of gliding misses it by about 0.5.
    constexpr double kFadeMiss = 0.25;
    EXPECT_LT(in.worstMiss, kFadeMiss);
    // No burst before the fade-in: the sound starts from silence.
    for (double t = 0; t + 0.1 <= in.start + 0.15; t += 0.1)
        EXPECT_LT(mix.toneLevel(kMusic, t), full * std::pow(0.15, 1.6)) << "at " << t << " s";
    EXPECT_LT(out.worstMiss, kFadeMiss);
    // Three slides from the fade-in's start to the fade-out's.
    const double pace = (out.start - in.start) / (3 * kSlide);
    ASSERT_GT(pace, 0.85);
    ASSERT_LT(pace, 1.05);
    EXPECT_NEAR(in.length, kFade * pace, 0.3);
    EXPECT_NEAR(out.length, kFade * pace, 0.3);
    // Nothing before the music's slide; the narration from its own slide to the next one.
    EXPECT_LT(steadyLevel(kMusic, 0, in.start - 0.1), 0.005);
    EXPECT_LT(steadyLevel(kNarration, 0, *narrationStart - 0.2), 0.005);
    EXPECT_GT(*narrationStart, in.start + kSlide * pace - 0.15);
    EXPECT_LT(*narrationStart, in.start + kSlide * pace + 0.5);
    EXPECT_NEAR(*narrationEnd, in.start + 2 * kSlide * pace, 0.3);

    // Under the narration the music is ducked, its volume times (1 - 0.5)^1.6, and the narration
    // is not; on the fourth slide the music is back at its level; after its fade-out, silence.
    const double ducked = steadyLevel(kMusic, *narrationStart + 0.6, *narrationEnd - 0.3);
    EXPECT_NEAR(ducked / full, std::pow(std::pow(0.5, 1.6), 1.6), 0.04);
    EXPECT_NEAR(steadyLevel(kNarration, *narrationStart + 0.6, *narrationEnd - 0.3), kNarrationLevel, 0.03);
    EXPECT_NEAR(steadyLevel(kMusic, *narrationEnd + 0.6, out.start - 0.3), full, 0.03);
    EXPECT_LT(steadyLevel(kMusic, out.start + out.length + 0.3, mix.seconds()), 0.005);
}

// A show whose media are missing, cut short or hostile, run as a user would, with the player's
// folders in its home: each bad item is left out (logged) and the rest plays to the end; in the
// home only the player's log changes (nothing written, made or deleted through the document's
// names). A picture's and a title's file names that climb out of the package name files beside
// it in the home.
TEST_F(PlayerEndToEnd, AShowWithBadMediaPlaysTheRestAndTouchesNothingOutsideItsPackage) {
    const std::filesystem::path user = home / "user";
    const std::filesystem::path package = user / "Shows" / "Bad.pvs";
    std::filesystem::create_directories(user / "Documents");
    pvtest::writeFile(user / "Decoy.jpg", pvtest::encodeJPEG(*pvtest::solidImage(64, 64, pvtest::kRed)));
    std::ofstream(user / "Documents" / "notes.txt") << "the user's own file";
    std::ofstream(user / "Title.png") << "not the title";
    {
        pvtest::PackageBuilder show(package);
        show.stage(640, 480);
        show.document()->settings()->setBackgroundColor(PVColor::colorWithRed(0.2, 0.4, 0.8, 1.0));
        auto slide = [&] {
            return show.addSlide({.duration = 1.5, .transition = PVTransitionTypeCut, .transitionDuration = 0});
        };
        auto picture = [&](const std::shared_ptr<PVSlide>& on, pvtest::Pixel fill = pvtest::kWhite) {
            return show.addPicture(on, {.width = 640, .height = 480, .fill = fill})->fileRef();
        };
        // One slide of each picture no reader can show (missing, cut short, empty, of a huge size).
        pvtest::TemporaryDirectory unshowable;
        std::vector<std::pair<std::shared_ptr<PVFileRef>, std::filesystem::path>> replaced;
        for (const std::string& file : pvtest::writeUnshowablePictures(unshowable.path()))
            replaced.emplace_back(picture(slide()), file);
        auto hostile = slide();
        auto climbing = std::dynamic_pointer_cast<PVMediaFileRef>(picture(hostile));
        auto title = show.addTitle(hostile, "Bad", 72)->cachedImageFile();
        auto truncatedMovie = show.addMovie(hostile, {.seconds = 2})->fileRef();
        auto garbageSound = show.addTone(hostile, {.seconds = 2})->fileRef();
        picture(slide(), pvtest::kGreen);
        ASSERT_FALSE(show.save());
        ASSERT_TRUE(climbing && title);

        for (const auto& [ref, file] : replaced) {
            std::filesystem::remove(ref->path());
            if (std::filesystem::exists(file)) std::filesystem::copy_file(file, ref->path());
        }
        std::filesystem::resize_file(truncatedMovie->path(), std::filesystem::file_size(truncatedMovie->path()) / 3);
        // A WAV header that claims 2 GB of 32-channel samples, then noise.
        std::string sound = "RIFF\xff\xff\xff\x7fWAVEfmt ";
        sound += std::string("\x10\0\0\0\x01\0\x20\0\x44\xac\0\0\0\0\0\x7f\x40\0\x10\0", 20) + "data\xff\xff\xff\x7f";
        for (int i = 0; i < 4096; ++i) sound += char(i * 37);
        std::ofstream(garbageSound->path(), std::ios::binary | std::ios::trunc) << sound;
        // The picture's and the title's file names lead out of the package; the title's own file
        // is gone, so a player that wrote it anew would write outside.
        std::filesystem::remove(title->path());
        std::string plist = readText(package / "Slideshow.plist");
        for (const auto& [name, climbed] : {std::pair{climbing->shadowFilename(), std::string("../../../Decoy.jpg")},
                                            std::pair{title->shadowFilename(), std::string("../../../Title.png")}}) {
            size_t at = plist.find("<string>" + name + "</string>");
            ASSERT_NE(at, std::string::npos) << name;
            plist.replace(at + 8, name.size(), climbed);
        }
        pvtest::PackageBuilder::writeRawPlist(package, plist);
    }
    // Outside the package: what the home holds, but for the GL driver's and fontconfig's caches
    // (theirs, not the player's).
    const std::string packageName = "Shows/Bad.pvs/";
    auto homeListing = [&] {
        auto listing = pvtest::checksumListing(user);
        std::erase_if(listing, [&](const auto& entry) {
            for (const std::string& skipped : {packageName, std::string(".cache/mesa_shader_cache"),
                                               std::string(".cache/fontconfig")})
                if (entry.first.rfind(skipped, 0) == 0) return true;
            return false;
        });
        return listing;
    };
    auto before = homeListing();
    const auto packageBefore = pvtest::checksumListing(package);
    auto player = startPlayer({package.string()}, {{"HOME", user.string()},
                                                   {"XDG_CONFIG_HOME", ""},
                                                   {"XDG_DATA_HOME", ""},
                                                   {"XDG_CACHE_HOME", ""}});
    EXPECT_TRUE(pvtest::pollUntil(
        [&] { return screenShowsAt({{{512, 384}, {0, 255, 0}}, {{40, 40}, {0, 255, 0}}, {{984, 728}, {0, 255, 0}}}); },
        30))
        << output();
    ASSERT_EQ(player->waitForExit(30), 0) << output();

    const std::string logName = ".local/share/Velqo/Pictorello/Logs/PictorelloPlayer.log";
    auto after = homeListing();
    ASSERT_EQ(after.count(logName), 1u) << output();
    const std::string log = readText(user / logName);
    after.erase(logName);
    EXPECT_EQ(after, before) << log;
    // The bad items are reported; the climbing name is refused rather than followed.
    EXPECT_NE(log.find("\"../../../Decoy.jpg\""), std::string::npos) << log;
    EXPECT_NE(log.find("passed over"), std::string::npos) << log;
    // In the package the title's missing image is rendered anew under a name of its own, in
    // "Files"; nothing else changes.
    auto packageAfter = pvtest::checksumListing(package);
    std::vector<std::string> added;
    for (const auto& [name, digest] : packageAfter)
        if (!packageBefore.count(name)) added.push_back(name);
    ASSERT_EQ(added.size(), 1u);
    EXPECT_EQ(added[0].rfind("Files/title-", 0), 0u) << added[0];
    packageAfter.erase(added[0]);
    EXPECT_EQ(packageAfter, packageBefore);
}

}  // namespace
