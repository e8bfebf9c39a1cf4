/*
 * Fades a whole display to a colour and back by rewriting its gamma tables. initWithScreen saves
 * the ramp in force, and each step blends that saved ramp with the colour according to the time
 * passed. The public fades differ only in start value and direction; they block the caller without
 * a completion and run on the background queue with one. mutex_ guards the fields and is released
 * before the stepping starts.
 */
#include <PVCore/render/VQDisplayFade.h>

#include <PVCore/model/PVBackgroundQueue.h>
#include <PVCore/render/PVDisplay.h>

#include <VQFoundation/VQLog.h>

#include <algorithm>

std::shared_ptr<VQDisplayFade> VQDisplayFade::make(const platform::display::Screen& screen, const platform::Color& color,
                                                   std::shared_ptr<platform::Clock> clock) {
    // Must be owned by a shared pointer, because a fade calls shared_from_this.
    auto fade = std::make_shared<VQDisplayFade>(std::move(clock));
    fade->initWithScreen(screen, color);
    return fade;
}

VQDisplayFade::VQDisplayFade(std::shared_ptr<platform::Clock> clock)
    : clock_(clock ? std::move(clock) : platform::Clock::system()) {}

void VQDisplayFade::initWithScreen(const platform::display::Screen& screen, const platform::Color& color) {
    // The screen comes first because the ramp is read from the display it selects. Both setters
    // lock mutex_ themselves, so the lock is taken only after them.
    setScreen(screen);
    setColor(color);
    platform::display::GammaRamp saved;
    int status = platform::display::readGammaRamp(displayID(), saved);
    std::lock_guard guard(mutex_);
    // This ramp is what fades blend from and return to, so it has to be read while the display
    // looks normal.
    oldLut_ = saved;
    gammaSupported_ = status == platform::display::kDisplaySuccess;
    if (!gammaSupported_)
        VQLog("%s: display %u has no gamma tables (status %d); its fades keep only their timing", __PRETTY_FUNCTION__,
              displayID_, status);
}

platform::Color VQDisplayFade::color() const {
    std::lock_guard guard(mutex_);
    return color_;
}

void VQDisplayFade::setColor(const platform::Color& color) {
    std::optional<platform::Color::RGBA> rgba = color.rgba();
    if (!rgba) VQLog("%s: %s has no RGB form; fading to black", __PRETTY_FUNCTION__, color.description().c_str());
    platform::Color::RGBA c = rgba.value_or(platform::Color::RGBA{});
    std::lock_guard guard(mutex_);
    color_ = platform::Color::rgb(c.red, c.green, c.blue, c.alpha);
    // Alpha stays in color_ but plays no part in the blend.
    R_ = float(c.red);
    G_ = float(c.green);
    B_ = float(c.blue);
}

platform::display::Screen VQDisplayFade::screen() const {
    std::lock_guard guard(mutex_);
    return screen_;
}

void VQDisplayFade::setScreen(const platform::display::Screen& screen) {
    std::lock_guard guard(mutex_);
    screen_ = screen;
    displayID_ = PVDisplay::displayForScreen(screen);
}

uint32_t VQDisplayFade::displayID() const {
    std::lock_guard guard(mutex_);
    return displayID_;
}

bool VQDisplayFade::isGammaSupported() const {
    std::lock_guard guard(mutex_);
    return gammaSupported_;
}

void VQDisplayFade::fadeoutWithDuration(double seconds, CompletionBlock completion) {
    // The share of the saved ramp runs from 1 to 0: a quarter of the way through it is 0.25 x -1 +
    // 1 = 0.75.
    _fadeWithDuration(seconds, kStepSeconds, 1.0f, -1.0f, std::move(completion));
}

void VQDisplayFade::fadeinWithDuration(double seconds, CompletionBlock completion) {
    _fadeWithDuration(seconds, kStepSeconds, 0.0f, 1.0f, std::move(completion));
}

void VQDisplayFade::_fadeWithDuration(double seconds, double step, float startGamma, float direction,
                                      CompletionBlock completion) {
    // Capturing self keeps the object alive until a background fade has ended.
    auto run = [self = shared_from_this(), seconds, step, startGamma, direction] {
        self->__fadeWithDuration(seconds, step, startGamma, direction);
        // A fade in ends by writing back the saved ramp itself; a fade out leaves the display at
        // the colour. isGammaSupported locks mutex_, so it is called before the lock below.
        if (direction > 0 && self->isGammaSupported()) {
            platform::display::GammaRamp saved;
            uint32_t display = 0;
            {
                std::lock_guard guard(self->mutex_);
                saved = self->oldLut_;
                display = self->displayID_;
            }
            platform::display::writeGammaRamp(display, saved);
        }
    };
    // The caller's thread is held here for the whole duration.
    if (!completion) {
        run();
        return;
    }
    PVBackgroundQueue::dispatchAsync([run, completion = std::move(completion)] {
        run();
        // Queued after run returns, so the completion follows the last ramp write.
        dispatch_async_main_queue(completion);
    });
}

void VQDisplayFade::__fadeWithDuration(double seconds, double step, float startGamma, float direction) {
    platform::display::GammaRamp saved, table;
    float R, G, B;
    uint32_t display;
    bool supported;
    {
        std::lock_guard guard(mutex_);
        // Copied once, so a colour set during a fade takes effect only with the next one.
        saved = oldLut_;
        R = R_, G = G_, B = B_;
        display = displayID_;
        supported = gammaSupported_;
    }
    const double t0 = clock_->now();
    const double end = t0 + seconds;
    double t = t0;
    do {
        t = clock_->now();
        // Progress comes from the clock, not a step count, so late wake-ups make the fade coarser
        // but not longer by their sum. A duration of 0 goes straight to the end state.
        float f = seconds > 0 ? std::clamp(float((t - t0) / seconds), 0.0f, 1.0f) : 1.0f;
        float k = f * direction + startGamma;
        for (size_t i = 0; i < 256; ++i) {
            // A saved 0.8 with k = 0.75 becomes 0.6 towards red 0, or 0.85 towards red 1.
            table.red[i] = saved.red[i] * k + R * (1 - k);
            table.green[i] = saved.green[i] * k + G * (1 - k);
            table.blue[i] = saved.blue[i] * k + B * (1 - k);
        }
        // Without gamma tables the loop still sleeps through its steps, so a completion comes at
        // the usual time.
        if (supported) platform::display::writeGammaRamp(display, table);
        if (step > 0) clock_->sleepUntil(clock_->now() + step);
    } while (end >= t);
}
