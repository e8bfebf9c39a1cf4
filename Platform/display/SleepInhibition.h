#pragma once
// Sleep inhibition: while any inhibition is held the screen saver and display sleep stay off (the
// playback engine's power assertions). Each begin answers an id to end it with.
//
// Thread-safe. The video system is told on the main thread: from another thread the change is
// posted to the main run loop. Before video starts only the count is kept; the application applies
// it when video starts.
#include <cstdint>
#include <string>

namespace platform::display {

class SleepInhibition {
public:
    // An id (never 0) for the new inhibition; `reason` is kept for logs.
    static uint32_t begin(const std::string& reason);
    // kDisplaySuccess, or kDisplayBadParameter for an id that is not held.
    static int end(uint32_t id);
    static size_t activeCount();
    // Main thread: tells the video system whether sleep is inhibited now.
    static void apply();
};

}  // namespace platform::display
