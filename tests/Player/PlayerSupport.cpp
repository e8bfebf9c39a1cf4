/*
 * Runs a player against a private X server and measures what it shows, plays and writes. A
 * VirtualDisplay launches its server through ChildProcess and learns the display name from a pipe;
 * that name then goes into the player's environment and into takeScreenshot. Waiting for a process
 * rests on pollUntil, which repeats a condition until it holds or time runs out. Recorded sound is
 * loaded whole and searched for tones, window by window. Failures to start a server or take a
 * picture come back as an empty name or an unfilled Screenshot, so callers must check before going
 * on.
 */
#include <tests/Player/PlayerSupport.h>
#include <tests/support/PackageBuilder.h>

#include <PVCore/document/PVDocument.h>
#include <PVCore/model/PVColor.h>
#include <PVCore/model/PVSettings.h>
#include <VQFoundation/VQFoundation.h>

#include <Platform/media/AudioMixer.h>

#include <cerrno>
#include <cmath>
#include <complex>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace pvtest {

namespace {

// Folds both ways of ending into one number, as shells do: exit code 3 stays 3, and death by
// SIGKILL (9) becomes 137.
int decodeStatus(int status) {
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
    return -1;
}

uint32_t bigEndian32(const unsigned char* bytes) {
    return uint32_t(bytes[0]) << 24 | uint32_t(bytes[1]) << 16 | uint32_t(bytes[2]) << 8 | uint32_t(bytes[3]);
}

// Scales a colour channel of any width to 0..255. With mask 0xf800 the shift is 11 and the maximum
// 31, so a full channel gives 31 * 255 / 31 = 255. The zero check must come first, since the loop
// below looks for a set bit.
int channel(uint32_t pixel, uint32_t mask) {
    if (!mask) return 0;
    int shift = 0;
    while (!((mask >> shift) & 1)) ++shift;
    uint32_t value = (pixel & mask) >> shift;
    uint32_t maximum = mask >> shift;
    return int(value * 255 / maximum);
}

}  // namespace

ChildProcess::ChildProcess(const std::vector<std::string>& arguments,
                           const std::map<std::string, std::string>& environment, const std::string& outputFile) {
    // Close-on-exec drops this descriptor in the new program, while the copies made by dup2 stay
    // open. If the file cannot be opened, the child keeps the parent's output streams.
    int output = open(outputFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    pid_ = fork();
    if (pid_ == 0) {
        for (const auto& [name, value] : environment) {
            // An empty value removes the variable rather than setting it to nothing; other
            // variables are inherited from the parent.
            if (value.empty()) unsetenv(name.c_str());
            else setenv(name.c_str(), value.c_str(), 1);
        }
        if (output >= 0) {
            dup2(output, 1);
            dup2(output, 2);
        }
        int null = open("/dev/null", O_RDONLY);
        if (null >= 0) dup2(null, 0);
        std::vector<char*> argv;
        for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
        argv.push_back(nullptr);
        // Returns only on failure. The child then leaves with 127, using _exit so that the
        // parent's exit handlers and buffered output are not run a second time.
        execvp(argv[0], argv.data());
        _exit(127);
    }
    if (output >= 0) close(output);
}

// A child still running is killed and then waited for, so that it does not stay behind as a
// zombie.
ChildProcess::~ChildProcess() {
    if (pid_ > 0 && !hasExited()) {
        kill(pid_, SIGKILL);
        waitForExit(30);
    }
}

void ChildProcess::signal(int number) const {
    if (pid_ > 0) kill(pid_, number);
}

// A successful waitpid reaps the child and can succeed only once, so the decoded status is kept
// and later calls answer from it.
bool ChildProcess::hasExited() {
    if (status_) return true;
    int status = 0;
    if (pid_ > 0 && waitpid(pid_, &status, WNOHANG) == pid_) status_ = decodeStatus(status);
    return status_.has_value();
}

// Empty if the child is still running when the time is up; it is not killed then.
std::optional<int> ChildProcess::waitForExit(double seconds) {
    pollUntil([&] { return hasExited(); }, seconds, 0.02);
    return status_;
}

VirtualDisplay::VirtualDisplay(int width, int height)
    : VirtualDisplay(std::vector<std::string>{"Xvfb", "-screen", "0",
                                              std::to_string(width) + "x" + std::to_string(height) + "x24",
                                              "-nolisten", "tcp", "-br", "-noreset"}) {}

// The server writes its chosen display number to the pipe's write end, which it inherits under the
// same descriptor number. Reading "99" and a newline gives the name ":99". The name stays empty if
// nothing arrives.
VirtualDisplay::VirtualDisplay(std::vector<std::string> serverCommand) {
    int fds[2];
    if (pipe(fds) != 0) return;
    serverCommand.push_back("-displayfd");
    serverCommand.push_back(std::to_string(fds[1]));
    server_ = std::make_unique<ChildProcess>(serverCommand, std::map<std::string, std::string>{});
    // The parent's copy must go, or the read below would never see end of file when the server
    // dies early.
    close(fds[1]);
    std::string number;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (std::chrono::steady_clock::now() < deadline) {
        pollfd descriptor{fds[0], POLLIN, 0};
        // Waiting in steps of 250 ms lets the loop notice the deadline while the server is silent.
        if (poll(&descriptor, 1, 250) <= 0) continue;
        char c;
        ssize_t got = read(fds[0], &c, 1);
        if (got <= 0 || c == '\n') break;
        number += c;
    }
    close(fds[0]);
    if (!number.empty()) name_ = ":" + number;
}

VirtualDisplay::~VirtualDisplay() {
    if (server_) {
        server_->signal(SIGTERM);
        server_->waitForExit(10);
    }
}

// Coordinates are not checked, so they must lie within the picture. Rows are bytesPerLine apart,
// which may exceed width times pixel size.
std::array<int, 3> Screenshot::pixel(int x, int y) const {
    size_t bytes = size_t(bitsPerPixel / 8);
    size_t at = size_t(y) * size_t(bytesPerLine) + size_t(x) * bytes;
    uint32_t value = 0;
    for (size_t i = 0; i < bytes; ++i) {
        uint32_t byte = data[at + i];
        value |= msbFirst ? byte << (8 * (bytes - 1 - i)) : byte << (8 * i);
    }
    return {channel(value, redMask), channel(value, greenMask), channel(value, blueMask)};
}

Screenshot takeScreenshot(const std::string& display) {
    Screenshot shot;
    std::string command = "xwd -root -silent -display " + display + " 2>/dev/null";
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) return shot;
    std::vector<unsigned char> bytes;
    unsigned char buffer[65536];
    size_t got;
    while ((got = fread(buffer, 1, sizeof buffer, pipe)) > 0) bytes.insert(bytes.end(), buffer, buffer + got);
    pclose(pipe);
    // The fields read below lie within the first 100 bytes, the fixed part of an xwd header.
    if (bytes.size() < 100) return shot;
    // The file header: big-endian 32-bit fields.
    auto field = [&](int index) { return bigEndian32(bytes.data() + 4 * index); };
    uint32_t headerSize = field(0), width = field(4), height = field(5), byteOrder = field(7);
    uint32_t bitsPerPixel = field(11), bytesPerLine = field(12), colours = field(19);
    // The pixels follow the header and a colour table of 12 bytes per entry: 256 entries move them
    // on by 3072 bytes.
    size_t offset = size_t(headerSize) + size_t(colours) * 12;
    if (bitsPerPixel != 24 && bitsPerPixel != 32) return shot;
    if (bytes.size() < offset + size_t(bytesPerLine) * height) return shot;
    shot.width = int(width);
    shot.height = int(height);
    shot.bitsPerPixel = int(bitsPerPixel);
    shot.bytesPerLine = int(bytesPerLine);
    shot.msbFirst = byteOrder == 1;
    shot.redMask = field(14);
    shot.greenMask = field(15);
    shot.blueMask = field(16);
    shot.data.assign(bytes.begin() + long(offset), bytes.end());
    return shot;
}

// The condition is tested before the clock, so it runs at least once even with a timeout of zero.
bool pollUntil(const std::function<bool()>& condition, double timeoutSeconds, double interval) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(timeoutSeconds);
    while (true) {
        if (condition()) return true;
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::duration<double>(interval));
    }
}

std::string readText(const std::filesystem::path& path) {
    std::ifstream file(path, std::ios::binary);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}

// Maps relative paths to contents, so two listings can be compared directly. Directories get no
// entry of their own, and a folder that cannot be opened gives an empty map.
std::map<std::string, std::string> checksumListing(const std::filesystem::path& folder) {
    std::map<std::string, std::string> listing;
    std::error_code error;
    for (auto entry = std::filesystem::recursive_directory_iterator(folder, error);
         entry != std::filesystem::recursive_directory_iterator(); entry.increment(error)) {
        std::string name = std::filesystem::relative(entry->path(), folder).string();
        // Links are tested first because is_regular_file follows them and would hash the target
        // instead.
        if (entry->is_symlink()) listing[name] = "-> " + std::filesystem::read_symlink(entry->path()).string();
        else if (entry->is_regular_file()) listing[name] = md5(readText(entry->path()));
    }
    return listing;
}

namespace {
constexpr int kAudioRate = platform::media::AudioMixer::kSampleRate;
constexpr size_t kAudioChannels = size_t(platform::media::AudioMixer::kChannels);
}  // namespace

DiskAudio::DiskAudio(const std::filesystem::path& file) {
    std::string bytes = readText(file);
    samples_.resize(bytes.size() / sizeof(float));
    // The file is taken as raw floats in the machine's own byte order; spare bytes at the end that
    // fill no float are dropped.
    std::memcpy(samples_.data(), bytes.data(), samples_.size() * sizeof(float));
}

double DiskAudio::seconds() const {
    return double(samples_.size() / kAudioChannels) / kAudioRate;
}

// Correlates the first channel with one frequency and returns the amplitude: a sine of amplitude
// 0.5 over whole periods gives about 0.5. A window that is empty or reaches outside the recording
// gives 0.
double DiskAudio::toneLevel(double frequency, double start, double length) const {
    const long first = std::lround(start * kAudioRate), count = std::lround(length * kAudioRate);
    const long frames = long(samples_.size() / kAudioChannels);
    if (first < 0 || count <= 0 || first + count > frames) return 0;
    std::complex<double> sum = 0;
    const double step = 2 * M_PI * frequency / kAudioRate;
    for (long i = 0; i < count; ++i)
        sum += double(samples_[size_t(first + i) * kAudioChannels]) * std::polar(1.0, -step * double(first + i));
    return 2 * std::abs(sum) / double(count);
}

std::optional<double> DiskAudio::firstWindowWhere(double frequency, double from,
                                                  const std::function<bool(double)>& holds, double length) const {
    // Windows lie end to end and must fit completely: 1.2 seconds in windows of 0.5 tests starts 0
    // and 0.5 only.
    for (double start = from; start + length <= seconds(); start += length)
        if (holds(toneLevel(frequency, start, length))) return start;
    return std::nullopt;
}

bool saveTwoSlideShow(const std::filesystem::path& package, double slideSeconds) {
    PackageBuilder show(package);
    show.stage(640, 480);
    // In 8 bits this is 51, 102, 204, the stage colour the screen chooser test looks for.
    show.document()->settings()->setBackgroundColor(PVColor::colorWithRed(0.2, 0.4, 0.8, 1.0));
    for (int i = 0; i < 2; ++i) show.addSlide({.duration = slideSeconds});
    return !show.save();
}

// ChildProcess unsets WAYLAND_DISPLAY because its value is empty. The home and XDG folders keep
// the player's files under the given directory.
std::map<std::string, std::string> playerEnvironment(const std::string& display, const std::filesystem::path& home) {
    return {{"DISPLAY", display},
            {"WAYLAND_DISPLAY", ""},
            {"SDL_AUDIODRIVER", "dummy"},
            {"HOME", home.string()},
            {"XDG_CONFIG_HOME", (home / "config").string()},
            {"XDG_DATA_HOME", (home / "data").string()}};
}

std::unique_ptr<VirtualDisplay> startDummyXorg(const std::filesystem::path& home, const std::string& configuration) {
    // The temporary stream closes at the end of this statement, so the configuration is written
    // out before the server starts.
    std::ofstream(home / "dummy.conf") << configuration;
    return std::make_unique<VirtualDisplay>(std::vector<std::string>{
        "Xorg", "-config", (home / "dummy.conf").string(), "-configdir", home.string(), "-logfile",
        (home / "Xorg.log").string(), "-noreset", "-nolisten", "tcp"});
}

}  // namespace pvtest
