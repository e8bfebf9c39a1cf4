#pragma once
// Gamma ramps: a display's three 256-entry transfer tables (input level i / 255 -> output 0..1),
// read and written through X RandR CRTC gamma on the display services' own X connection, so that
// display fades can write them from background threads. All functions are thread-safe.
//
// Where a display has no gamma tables of its own (Xvfb reports an all-zero table of a virtual
// CRTC; SDL's offscreen driver has no X server) reads and writes answer kDisplayUnsupported and
// callers keep only the timing of a fade.
//
// The first ramp read from each display is remembered: restoreAllGammaRamps() writes those back,
// for the player's exit. A fatal-signal handler may call it as a last resort: it gives up when the
// registry is locked at that moment, but talking to the X server is not async-signal-safe.
//
// Tests install a RecordingGammaBackend in place of X with setGammaBackend.
#include <Platform/display/Screen.h>
#include <Platform/display/Status.h>
#include <Platform/foundation/Clock.h>

#include <array>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

namespace platform::display {

struct GammaRamp {
    std::array<float, 256> red{};
    std::array<float, 256> green{};
    std::array<float, 256> blue{};
    // The identity ramp, i / 255 in every channel.
    static GammaRamp identity();
    bool operator==(const GammaRamp&) const = default;
};

class GammaBackend {
public:
    virtual ~GammaBackend() = default;
    virtual int read(DisplayID displayID, GammaRamp& ramp) = 0;
    virtual int write(DisplayID displayID, const GammaRamp& ramp) = 0;
};

// kDisplaySuccess, kDisplayBadParameter for an unknown display, kDisplayUnsupported.
int readGammaRamp(DisplayID displayID, GammaRamp& ramp);
int writeGammaRamp(DisplayID displayID, const GammaRamp& ramp);
// Writes back the first ramp read from each display since the backend was installed.
void restoreAllGammaRamps();

// Installs a backend (nullptr: the X RandR one) and answers the one it replaces; the remembered
// ramps are forgotten.
std::shared_ptr<GammaBackend> setGammaBackend(std::shared_ptr<GammaBackend> backend);

// A backend for tests: displays with given ramps (or none: unsupported), every write recorded with
// the time of its clock.
class RecordingGammaBackend final : public GammaBackend {
public:
    struct Write {
        DisplayID displayID;
        GammaRamp ramp;
        double time;
    };
    explicit RecordingGammaBackend(std::shared_ptr<Clock> clock = Clock::system()) : clock_(std::move(clock)) {}

    void addDisplay(DisplayID displayID, const GammaRamp& ramp);
    int read(DisplayID displayID, GammaRamp& ramp) override;
    int write(DisplayID displayID, const GammaRamp& ramp) override;
    std::vector<Write> writes() const;
    // The ramp the display shows now.
    GammaRamp current(DisplayID displayID) const;

private:
    std::shared_ptr<Clock> clock_;
    mutable std::mutex mutex_;
    std::map<DisplayID, GammaRamp> displays_;
    std::vector<Write> writes_;
};

}  // namespace platform::display
