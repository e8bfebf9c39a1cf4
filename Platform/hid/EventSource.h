#pragma once
// EventSource: one input device as the remote reader sees it: a descriptor to poll and the key
// events read from it in the kernel's `struct input_event` form. The reader's thread alone reads it;
// a source is made and destroyed on the main thread.
#include <linux/input.h>

#include <string>

namespace platform::hid {

class EventSource {
public:
    enum class Read {
        Event,    // `event` holds the next event
        Empty,    // nothing more for now
        Dropped,  // events were lost; the source's key state is current again (see isKeyDown)
        Gone,     // the device went away (ENODEV) or the descriptor ended
    };

    virtual ~EventSource() = default;
    // The descriptor that becomes readable when events wait.
    virtual int fileDescriptor() const = 0;
    // The next event without blocking.
    virtual Read next(input_event& event) = 0;
    // Whether the key is down as far as the source knows (after Dropped, its resynced state).
    virtual bool isKeyDown(unsigned code) const = 0;
    // Takes (or gives back) the device for this process alone; false when that failed.
    virtual bool setExclusive(bool exclusive) = 0;
    // For log lines.
    virtual std::string name() const = 0;
};

}  // namespace platform::hid
