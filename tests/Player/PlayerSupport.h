#pragma once
// Helpers of the player's end-to-end tests: child processes with their own environment, a virtual X
// server of the test's own (Xvfb with -displayfd), screenshots of its root window through xwd, and
// polling with generous time-outs (the machine may be loaded); the show, environment and Xorg
// server the player runs with; checksum listings of folders, and the reading of what SDL's disk
// audio driver wrote.
#include <tests/support/TestSupport.h>

#include <array>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace pvtest {

// A child process; killed (SIGKILL) and reaped when the object goes.
class ChildProcess {
public:
    // Runs the program (found on PATH when it has no "/") with the environment changes (an empty
    // value removes the variable); its stdout and stderr go to a file.
    ChildProcess(const std::vector<std::string>& arguments, const std::map<std::string, std::string>& environment,
                 const std::string& outputFile = "/dev/null");
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    int pid() const { return pid_; }
    void signal(int number) const;
    // The exit status once it ended within the time-out (128 + n after signal n), else nothing.
    std::optional<int> waitForExit(double seconds);
    bool hasExited();

private:
    int pid_ = -1;
    std::optional<int> status_;
};

// An X server on a free display number it picks itself (-displayfd): Xvfb, or any server given by
// its command without the -displayfd option.
class VirtualDisplay {
public:
    VirtualDisplay(int width, int height);
    explicit VirtualDisplay(std::vector<std::string> serverCommand);
    ~VirtualDisplay();
    // ":<n>", empty when the server did not start.
    const std::string& name() const { return name_; }

private:
    std::unique_ptr<ChildProcess> server_;
    std::string name_;
};

// One screenshot of the root window.
struct Screenshot {
    int width = 0, height = 0;
    // (r, g, b) 0..255 at x from the left, y from the top.
    std::array<int, 3> pixel(int x, int y) const;
    bool ok() const { return width > 0; }

    int bitsPerPixel = 0, bytesPerLine = 0;
    bool msbFirst = false;
    uint32_t redMask = 0, greenMask = 0, blueMask = 0;
    std::vector<unsigned char> data;
};
// What `xwd -root -silent` shows on the display (failed: !ok()).
Screenshot takeScreenshot(const std::string& display);

// Polls every `interval` until the condition holds or the time-out passes.
bool pollUntil(const std::function<bool()>& condition, double timeoutSeconds, double interval = 0.25);

// The whole file as text; empty when it cannot be read.
std::string readText(const std::filesystem::path& path);

// Every file and link under the folder (by its path relative to the folder) with the MD5 digest of
// its bytes (a link: "-> " and its target), so two listings differ where anything was written,
// made or deleted.
std::map<std::string, std::string> checksumListing(const std::filesystem::path& folder);

// What SDL's disk audio driver wrote for the player (SDL_AUDIODRIVER=disk, SDL_DISKAUDIOFILE): the
// mix in the format the player's mixer opens its device with (32-bit floats, interleaved, at its
// rate and channel count). The driver writes one period each period of real time from the moment
// the device opens, so times in the file are real seconds since then, give or take the driver's
// pacing (a few per cent on a loaded machine).
class DiskAudio {
public:
    explicit DiskAudio(const std::filesystem::path& file);
    double seconds() const;
    // The amplitude of the sine of `frequency` Hz in the first channel over [start, start + length)
    // seconds (a window holding whole cycles keeps other tones out); 0 outside the file.
    double toneLevel(double frequency, double start, double length = 0.1) const;
    // The start of the first window of `length` from `from` on (stepping by `length`) whose tone
    // level makes `holds` true.
    std::optional<double> firstWindowWhere(double frequency, double from, const std::function<bool(double)>& holds,
                                           double length = 0.1) const;

private:
    std::vector<float> samples_;
};

// The show the player tests play, saved as the package: two slides of `slideSeconds`, stage
// 640 x 480 of (0.2, 0.4, 0.8) (51, 102, 204 on screen). False when it could not be written.
bool saveTwoSlideShow(const std::filesystem::path& package, double slideSeconds = 1.5);

// What a player (or a tool beside it) runs with: the display, no Wayland, the dummy audio
// driver, and its home, config and data folders inside `home`.
std::map<std::string, std::string> playerEnvironment(const std::string& display, const std::filesystem::path& home);

// Xorg on the dummy video driver with the configuration (written to home/dummy.conf, its log to
// home/Xorg.log); its name is empty where Xorg cannot start (it needs root).
std::unique_ptr<VirtualDisplay> startDummyXorg(const std::filesystem::path& home, const std::string& configuration);

}  // namespace pvtest
