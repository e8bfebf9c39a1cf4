#pragma once
// EvdevDevice: an input device under /dev/input read through libevdev, and the rule that picks the
// devices that are infrared remotes. Main thread for opening and closing; the remote reader's
// thread for reading.
//
// A remote is the kernel's Apple infrared receiver (USB 05ac:8240, 8241, 8242, 8243 or 1440) or any
// device under an rc-core receiver (sysfs "rc/rcN"), but never a device with letter keys: taking a
// keyboard for this process alone would shut the viewer out of Escape.
#include <Platform/hid/EventSource.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

struct libevdev;

namespace platform::hid {

// What the selection rule looks at.
struct DeviceDescription {
    uint16_t vendor = 0, product = 0;
    bool underRemoteReceiver = false;  // its sysfs path runs through rc/rcN
    bool hasLetterKeys = false;
};

bool isRemoteControlDevice(const DeviceDescription& device);

class EvdevDevice : public EventSource {
public:
    // The device at that path, or none (logged) when it cannot be opened or read.
    static std::unique_ptr<EvdevDevice> open(const std::string& path);
    // Every /dev/input/event* device (those in `folder`) that the rule takes for a remote; devices
    // that cannot be opened (no permission) are left out, logged.
    static std::vector<std::unique_ptr<EventSource>> remoteDevices(const std::string& folder = "/dev/input");

    ~EvdevDevice() override;
    EvdevDevice(const EvdevDevice&) = delete;
    EvdevDevice& operator=(const EvdevDevice&) = delete;

    DeviceDescription description() const { return description_; }

    int fileDescriptor() const override { return fd_; }
    Read next(input_event& event) override;
    bool isKeyDown(unsigned code) const override;
    bool setExclusive(bool exclusive) override;
    std::string name() const override { return path_ + " (" + deviceName_ + ")"; }

private:
    EvdevDevice(int fd, libevdev* device, std::string path);

    int fd_;
    libevdev* device_;
    std::string path_, deviceName_;
    DeviceDescription description_;
    bool syncing_ = false;
};

}  // namespace platform::hid
