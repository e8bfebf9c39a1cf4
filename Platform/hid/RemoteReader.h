#pragma once
// RemoteReader: reads the buttons of infrared remotes and reports them on the main run loop.
//
// Button codes: plus 2, minus 4, menu 8, play 16, right 32, left 64. A press reports (code, down);
// a button still down 0.5 s later on the run loop's clock reports (code x 64, down) and, when
// released, (code x 64, up); a short press ends with (code, up). The kernel's key repeats only mean
// "still down". Reports go to the delegate only while listening.
//
// One thread polls the devices and a wake-up descriptor and posts what it reads to the main run
// loop; stopListening wakes and joins it. A missing device, a lack of permission, a failed grab, a
// device that goes away and lost events (keys found up afterwards are released) are logged, never
// fatal. Main thread only, apart from the reading thread inside.
#include <Platform/foundation/RunLoop.h>
#include <Platform/hid/EventSource.h>

#include <functional>
#include <map>
#include <memory>
#include <thread>
#include <vector>

namespace platform::hid {

class RemoteReader;

class RemoteReaderDelegate {
public:
    virtual ~RemoteReaderDelegate() = default;
    virtual void remoteButtonEvent(int buttonCode, bool pressedDown, RemoteReader& reader) = 0;
};

class RemoteReader {
public:
    using Sources = std::vector<std::unique_ptr<EventSource>>;
    // Opens the devices to read at each start of listening.
    using SourceProvider = std::function<Sources()>;

    // The button code of a kernel key code, or 0 for a key that is no remote button.
    static int buttonCodeForKey(unsigned keyCode);
    // Seconds a button stays down before it counts as held.
    static constexpr double kHoldDelay = 0.5;

    // Reads the infrared remotes among the input devices (EvdevDevice::remoteDevices) unless another
    // provider is given.
    explicit RemoteReader(std::weak_ptr<RemoteReaderDelegate> delegate, SourceProvider provider = {});
    ~RemoteReader();
    RemoteReader(const RemoteReader&) = delete;
    RemoteReader& operator=(const RemoteReader&) = delete;

    void setDelegate(std::weak_ptr<RemoteReaderDelegate> delegate) { delegate_ = std::move(delegate); }
    // Whether the devices are taken for this process alone while listening (applied at once to open
    // ones).
    void setExclusive(bool exclusive);
    bool isExclusive() const { return exclusive_; }

    void startListening();
    void stopListening();
    bool isListening() const { return listening_; }
    // The devices being read.
    size_t deviceCount() const { return sources_.size(); }

private:
    // What posted reports look at: the reader (cleared when it goes) and the listening session.
    struct Shared {
        RemoteReader* reader = nullptr;
        unsigned long session = 0;
    };
    struct Button {
        bool held = false;
        RunLoop::TimerId holdTimer = 0;
    };

    void readLoop(unsigned long session);
    void post(unsigned long session, int button, bool down);
    void buttonChanged(int button, bool down);
    void report(int code, bool down);
    void endPresses();

    std::weak_ptr<RemoteReaderDelegate> delegate_;
    SourceProvider provider_;
    bool exclusive_ = false;
    bool listening_ = false;
    Sources sources_;
    int wakeFd_ = -1;
    std::thread thread_;
    std::shared_ptr<Shared> shared_;
    std::map<int, Button> buttons_;  // the buttons down, main thread
};

}  // namespace platform::hid
