/*
 * Reads and writes display gamma tables through a replaceable backend, by default RandR, and
 * remembers the first table read from each display so that it can be put back. writeGammaRamp
 * reads a display not yet known before changing it, and restoreAllGammaRamps writes the remembered
 * tables. The registry's mutex guards the backend pointer and those tables but is released before
 * the backend is called, as the backends do their own locking. A second backend keeps its tables
 * in memory and lists the writes with their times.
 */
#include <Platform/display/GammaRamp.h>

#include <Platform/display/X11Connection.h>
#include <Platform/foundation/Log.h>

#include <X11/extensions/Xrandr.h>

#include <algorithm>
#include <cmath>

namespace platform::display {

namespace {

// Gamma tables through RandR CRTC gamma: the display id is the RandR output.
class XRandRGammaBackend final : public GammaBackend {
public:
    int read(DisplayID displayID, GammaRamp& ramp) override {
        X11Connection* x = X11Connection::shared();
        if (!x) return kDisplayUnsupported;
        std::lock_guard guard(x->mutex);
        unsigned long crtc = crtcOf(*x, displayID);
        if (crtc == 0) return kDisplayBadParameter;
        XRRCrtcGamma* gamma = XRRGetCrtcGamma(x->display, crtc);
        // X errors arrive asynchronously, so the sync collects one caused by the request above
        // before the table is used.
        if (x->syncAndTakeError() != 0 || !gamma) {
            if (gamma) XRRFreeGamma(gamma);
            return kDisplayUnsupported;
        }
        int size = gamma->size;
        bool allZero = true;
        for (int i = 0; i < size && allZero; ++i) allZero = !gamma->red[i] && !gamma->green[i] && !gamma->blue[i];
        if (size < 2 || allZero) {
            // A table that shows black for every level is no real display's: the CRTC is virtual.
            XRRFreeGamma(gamma);
            return kDisplayUnsupported;
        }
        for (int i = 0; i < 256; ++i) {
            // The ramp has 256 levels but the CRTC's table may have another size, so the nearest
            // entry is taken: with 1024 entries, level 128 gives 128 * 1023 / 255, about 513.51,
            // and reads entry 514.
            int at = int(std::lround(i * double(size - 1) / 255.0));
            ramp.red[size_t(i)] = gamma->red[at] / 65535.f;
            ramp.green[size_t(i)] = gamma->green[at] / 65535.f;
            ramp.blue[size_t(i)] = gamma->blue[at] / 65535.f;
        }
        XRRFreeGamma(gamma);
        return kDisplaySuccess;
    }

    int write(DisplayID displayID, const GammaRamp& ramp) override {
        X11Connection* x = X11Connection::shared();
        if (!x) return kDisplayUnsupported;
        std::lock_guard guard(x->mutex);
        unsigned long crtc = crtcOf(*x, displayID);
        if (crtc == 0) return kDisplayBadParameter;
        int size = XRRGetCrtcGammaSize(x->display, crtc);
        // The sampling below divides by size - 1.
        if (size < 2) return kDisplayUnsupported;
        XRRCrtcGamma* gamma = XRRAllocGamma(size);
        if (!gamma) return kDisplayUnsupported;
        // Interpolates between the two nearest levels: for entry 512 of 1024, `at` is about
        // 127.62, so the value is table[127] plus 0.62 of the step to table[128]. At the last
        // entry `at` is 255, and the cap on `high` keeps the index inside the table.
        auto sample = [&](const std::array<float, 256>& table, int i) {
            double at = i * 255.0 / double(size - 1);
            auto low = size_t(std::floor(at));
            size_t high = std::min<size_t>(low + 1, 255);
            double value = table[low] + (table[high] - table[low]) * (at - double(low));
            return static_cast<unsigned short>(std::lround(std::clamp(value, 0.0, 1.0) * 65535.0));
        };
        for (int i = 0; i < size; ++i) {
            gamma->red[i] = sample(ramp.red, i);
            gamma->green[i] = sample(ramp.green, i);
            gamma->blue[i] = sample(ramp.blue, i);
        }
        XRRSetCrtcGamma(x->display, crtc, gamma);
        XRRFreeGamma(gamma);
        return x->syncAndTakeError() == 0 ? kDisplaySuccess : kDisplayUnsupported;
    }

private:
    // The caller holds x.mutex. A result of 0 makes both callers report kDisplayBadParameter.
    static unsigned long crtcOf(X11Connection& x, DisplayID displayID) {
        for (const X11Output& output : x.outputs())
            if (output.output == displayID) return output.crtc;
        return 0;
    }
};

struct Registry {
    std::mutex mutex;
    std::shared_ptr<GammaBackend> backend = std::make_shared<XRandRGammaBackend>();
    std::map<DisplayID, GammaRamp> originals;
};

Registry& registry() {
    static Registry* instance = new Registry();  // used by signal handlers at exit: never destroyed
    return *instance;
}

// Hands out a shared pointer, so a backend swapped out meanwhile lives until the caller's use of
// it is over.
std::shared_ptr<GammaBackend> currentBackend() {
    std::lock_guard guard(registry().mutex);
    return registry().backend;
}

}  // namespace

GammaRamp GammaRamp::identity() {
    GammaRamp ramp;
    for (size_t i = 0; i < 256; ++i) ramp.red[i] = ramp.green[i] = ramp.blue[i] = float(i) / 255.f;
    return ramp;
}

int readGammaRamp(DisplayID displayID, GammaRamp& ramp) {
    auto backend = currentBackend();
    int status = backend->read(displayID, ramp);
    if (status == kDisplaySuccess) {
        std::lock_guard guard(registry().mutex);
        // emplace keeps the first table seen, so a read after a change does not replace the
        // original. The comparison leaves out a table from a backend that was replaced during the
        // read.
        if (registry().backend == backend) registry().originals.emplace(displayID, ramp);
    }
    return status;
}

int writeGammaRamp(DisplayID displayID, const GammaRamp& ramp) {
    bool known = false;
    {
        std::lock_guard guard(registry().mutex);
        known = registry().originals.count(displayID) > 0;
    }
    if (!known) {
        // Remember what the display showed before the first change.
        GammaRamp original;
        // readGammaRamp stores the table in the registry as a side effect. If it fails, nothing is
        // remembered and the write below is still tried.
        readGammaRamp(displayID, original);
    }
    return currentBackend()->write(displayID, ramp);
}

void restoreAllGammaRamps() {
    Registry& r = registry();
    // Does not wait: when the mutex is taken, nothing is restored.
    std::unique_lock guard(r.mutex, std::try_to_lock);
    if (!guard.owns_lock()) return;
    std::shared_ptr<GammaBackend> backend = r.backend;
    std::map<DisplayID, GammaRamp> originals = r.originals;
    guard.unlock();
    for (const auto& [displayID, ramp] : originals) backend->write(displayID, ramp);
}

std::shared_ptr<GammaBackend> setGammaBackend(std::shared_ptr<GammaBackend> backend) {
    if (!backend) backend = std::make_shared<XRandRGammaBackend>();
    std::lock_guard guard(registry().mutex);
    // The remembered tables came from the old backend and must not be written through the new one.
    registry().originals.clear();
    // After the swap the parameter holds the previous backend, which the caller gets back and can
    // set again later.
    std::swap(registry().backend, backend);
    return backend;
}

void RecordingGammaBackend::addDisplay(DisplayID displayID, const GammaRamp& ramp) {
    std::lock_guard guard(mutex_);
    displays_[displayID] = ramp;
}

int RecordingGammaBackend::read(DisplayID displayID, GammaRamp& ramp) {
    std::lock_guard guard(mutex_);
    auto it = displays_.find(displayID);
    if (it == displays_.end()) return kDisplayUnsupported;
    ramp = it->second;
    return kDisplaySuccess;
}

int RecordingGammaBackend::write(DisplayID displayID, const GammaRamp& ramp) {
    std::lock_guard guard(mutex_);
    auto it = displays_.find(displayID);
    // Displays have to be added first; a write to an unknown one fails and is not recorded.
    if (it == displays_.end()) return kDisplayUnsupported;
    it->second = ramp;
    writes_.push_back({displayID, ramp, clock_->now()});
    return kDisplaySuccess;
}

std::vector<RecordingGammaBackend::Write> RecordingGammaBackend::writes() const {
    std::lock_guard guard(mutex_);
    return writes_;
}

GammaRamp RecordingGammaBackend::current(DisplayID displayID) const {
    std::lock_guard guard(mutex_);
    auto it = displays_.find(displayID);
    return it == displays_.end() ? GammaRamp{} : it->second;
}

}  // namespace platform::display
