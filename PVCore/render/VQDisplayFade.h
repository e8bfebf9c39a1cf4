#pragma once
// VQDisplayFade: fades a whole display to a colour and back through its gamma tables, which it saves
// when it is made (a fade-out and a fade-in on one object return the display to those tables).
//
// With a completion block a fade runs its 0.01-s steps on the shared concurrent background queue
// and calls the block on the main queue after its last table write; without one it runs on the
// calling thread, which waits for its end. Two fades of one display at the same time interleave
// their writes: run them one after the other. Where the display has no gamma tables (Xvfb) a fade
// keeps only its timing (logged once when the object is made); the stage's own fade stands in.
//
// The clock paces the steps (a manual clock makes them run back to back in tests).
#include <Platform/display/GammaRamp.h>
#include <Platform/display/Screen.h>
#include <Platform/foundation/Clock.h>
#include <Platform/foundation/Color.h>

#include <functional>
#include <memory>
#include <mutex>

class VQDisplayFade : public std::enable_shared_from_this<VQDisplayFade> {
public:
    using CompletionBlock = std::function<void()>;

    // initWithScreen:color: — stores the screen and colour and saves the display's tables.
    static std::shared_ptr<VQDisplayFade> make(const platform::display::Screen& screen, const platform::Color& color,
                                               std::shared_ptr<platform::Clock> clock = platform::Clock::system());
    explicit VQDisplayFade(std::shared_ptr<platform::Clock> clock);

    // From the saved tables to the colour.
    void fadeoutWithDuration(double seconds, CompletionBlock completion = {});
    // From the colour back to the saved tables, which are written back as they were read at the end.
    void fadeinWithDuration(double seconds, CompletionBlock completion = {});

    platform::Color color() const;
    // Keeps the colour's RGB form (a colour without one counts as black, logged).
    void setColor(const platform::Color& color);
    platform::display::Screen screen() const;
    void setScreen(const platform::display::Screen& screen);
    uint32_t displayID() const;
    // Whether the display's tables could be read when the object was made.
    bool isGammaSupported() const;

    // The inner steps: runs one fade now or on the background queue, and one fade on this thread.
    void _fadeWithDuration(double seconds, double step, float startGamma, float direction, CompletionBlock completion);
    void __fadeWithDuration(double seconds, double step, float startGamma, float direction);

    static constexpr double kStepSeconds = 0.01;

private:
    void initWithScreen(const platform::display::Screen& screen, const platform::Color& color);

    const std::shared_ptr<platform::Clock> clock_;
    mutable std::mutex mutex_;
    platform::display::Screen screen_;
    platform::Color color_;
    float R_ = 0, G_ = 0, B_ = 0;
    uint32_t displayID_ = 0;
    platform::display::GammaRamp oldLut_;
    bool gammaSupported_ = false;
};
