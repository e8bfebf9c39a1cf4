// pvplayer: plays one slideshow full screen and quits.
//
//     pvplayer [<show.pvs>]
//
// A show embedded beside the executable (a "Files" folder and "Slideshow.plist") plays without
// an argument; otherwise the package named on the command line. SIGINT, SIGTERM and SIGHUP ask
// the player to quit like Ctrl+Q: the show fades out first.
#include <Player/PVPlayer.h>

#include <PVCore/render/PVOpenGL.h>
#include <VQFoundation/VQLog.h>

#include <Platform/app/Application.h>
#include <Platform/display/GammaGuard.h>
#include <Platform/display/GammaRamp.h>
#include <Platform/foundation/Bundle.h>
#include <Platform/foundation/RunLoop.h>
#include <Platform/foundation/UserDefaults.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <sys/resource.h>
#include <thread>
#include <unistd.h>

namespace {

constexpr const char* kBundleIdentifier = "com.velqo.pvplayer";

int gSignalPipe[2] = {-1, -1};

void onQuitSignal(int signal) {
    int saved = errno;
    unsigned char byte = static_cast<unsigned char>(signal);
    [[maybe_unused]] ssize_t written = write(gSignalPipe[1], &byte, 1);
    errno = saved;
}

// A thread waits on the pipe the handlers write to and hands each signal to the main loop as a
// quit request; it ends when the write end closes.
std::thread watchQuitSignals(std::weak_ptr<PVPlayer> player) {
    if (pipe2(gSignalPipe, O_CLOEXEC) != 0) {
        std::perror("pvplayer: signal pipe");
        return {};
    }
    struct sigaction action {};
    action.sa_handler = onQuitSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (int signal : {SIGINT, SIGTERM, SIGHUP}) sigaction(signal, &action, nullptr);
    return std::thread([player, readEnd = gSignalPipe[0]] {
        unsigned char byte;
        while (read(readEnd, &byte, 1) == 1) {
            platform::RunLoop::main().post([player] {
                if (auto strong = player.lock()) strong->requestTermination();
            });
        }
        close(readEnd);
    });
}

void stopWatchingQuitSignals(std::thread& watcher) {
    for (int signal : {SIGINT, SIGTERM, SIGHUP}) std::signal(signal, SIG_DFL);
    if (gSignalPipe[1] >= 0) close(gSignalPipe[1]);
    gSignalPipe[1] = -1;
    if (watcher.joinable()) watcher.join();
}

std::filesystem::path logFilePath() {
    const char* data = std::getenv("XDG_DATA_HOME");
    std::filesystem::path folder;
    if (data && *data) folder = data;
    else if (const char* home = std::getenv("HOME")) folder = std::filesystem::path(home) / ".local" / "share";
    else folder = ".";
    return folder / "Velqo" / "Pictorello" / "Logs" / "PictorelloPlayer.log";
}

void raiseOpenFileLimit() {
    rlimit limit{};
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0) return;
    limit.rlim_cur = limit.rlim_max;
    if (setrlimit(RLIMIT_NOFILE, &limit) != 0) std::perror("pvplayer: open-file limit");
}

std::filesystem::path executableFolder(const char* argv0) {
    std::error_code error;
    std::filesystem::path executable = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error) executable = std::filesystem::absolute(argv0, error);
    return executable.parent_path();
}

// 0, or 1 after the message: the player needs a real display, never SDL's offscreen stand-in.
int startVideo() {
    // The player's own handlers turn the quit signals into quit requests.
    setenv("SDL_NO_SIGNAL_HANDLERS", "1", 1);
    const char* asked = std::getenv("SDL_VIDEODRIVER");
    std::string error;
    if (platform::app::Application::initializeVideo() != 0) {
        error = platform::app::Application::lastVideoError();
    } else {
        std::string driver = platform::app::Application::videoDriverName();
        if ((driver == "offscreen" || driver == "dummy") && !(asked && driver == asked)) {
            error = "only the " + driver + " video driver is available";
            platform::app::Application::shutdownVideo();
        }
    }
    if (error.empty()) return 0;
    std::fprintf(stderr, "pvplayer: no display available (%s); run it in an X11 or Wayland session or under xvfb-run\n",
                 error.c_str());
    return 1;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc > 2 || (argc == 2 && (std::strcmp(argv[1], "-h") == 0 || std::strcmp(argv[1], "--help") == 0))) {
        std::fprintf(stderr, "usage: pvplayer [<show.pvs>]\n");
        return PVPlayer::kExitUsage;
    }
    // Before any thread exists: the guard puts the gamma tables back should the player crash.
    platform::display::GammaGuard::start();
    platform::Bundle::mainBundle()->setBundleIdentifier(kBundleIdentifier);
    platform::UserDefaults::setStandardIdentifier(kBundleIdentifier);
    VQLogOpen(logFilePath().string());
    raiseOpenFileLimit();

    if (startVideo() != 0) {
        platform::display::GammaGuard::finish();
        VQLogClose();
        return PVPlayer::kExitFailed;
    }
    PVOpenGL::prepare();

    std::optional<std::string> path;
    if (argc == 2) path = argv[1];
    auto player = std::make_shared<PVPlayer>(executableFolder(argv[0]), path);
    player->setLogFilePath(logFilePath().string());
    std::thread watcher = watchQuitSignals(player);
    int status = player->run();
    stopWatchingQuitSignals(watcher);
    player.reset();

    PVOpenGL::cleanup();
    platform::display::restoreAllGammaRamps();
    platform::display::GammaGuard::finish();
    platform::app::Application::shutdownVideo();
    VQLogClose();
    return status;
}
