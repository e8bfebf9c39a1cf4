/*
 * Finds infrared remotes among the input devices and reads their events through libevdev. Listing
 * a folder opens each event device, whose constructor records the facts that the selection rule
 * needs; devices that fail the rule are closed again. Reading turns libevdev's status codes into
 * the few outcomes a caller handles, with `syncing_` carrying the recovery from lost events.
 */
#include <Platform/hid/EvdevDevice.h>

#include <Platform/foundation/Log.h>

#include <libevdev/libevdev.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <filesystem>

namespace platform::hid {

namespace {

constexpr uint16_t kAppleVendor = 0x05ac;
constexpr uint16_t kAppleInfraredReceivers[] = {0x8240, 0x8241, 0x8242, 0x8243, 0x1440};

// Asks what the device can send, not what is pressed; a single letter is enough.
bool hasLetterKeys(const libevdev* device) {
    for (unsigned code : {KEY_Q, KEY_W, KEY_E, KEY_R, KEY_T, KEY_Y, KEY_U, KEY_I, KEY_O, KEY_P, KEY_A, KEY_S, KEY_D,
                          KEY_F, KEY_G, KEY_H, KEY_J, KEY_K, KEY_L, KEY_Z, KEY_X, KEY_C, KEY_V, KEY_B, KEY_N, KEY_M})
        if (libevdev_has_event_code(device, EV_KEY, code)) return true;
    return false;
}

// Whether the input device's sysfs node hangs under an rc-core receiver (…/rc/rcN/…).
bool isUnderRemoteReceiver(const std::string& path) {
    std::error_code error;
    // For "/dev/input/event5" this is "/sys/class/input/event5/device", a link whose resolved path
    // shows the parent devices.
    std::filesystem::path node = "/sys/class/input" / std::filesystem::path(path).filename() / "device";
    std::string resolved = std::filesystem::canonical(node, error).string();
    if (error) return false;
    size_t at = resolved.find("/rc/rc");
    // "/rc/rc" has six characters, so `at + 6` is the character after it: ".../rc/rc0/input7"
    // passes, a path ending in "/rc/rc" does not.
    return at != std::string::npos && at + 6 < resolved.size() && std::isdigit(static_cast<unsigned char>(resolved[at + 6]));
}

}  // namespace

bool isRemoteControlDevice(const DeviceDescription& device) {
    if (device.hasLetterKeys) return false;
    if (device.underRemoteReceiver) return true;
    return device.vendor == kAppleVendor && std::find(std::begin(kAppleInfraredReceivers), std::end(kAppleInfraredReceivers),
                                                      device.product) != std::end(kAppleInfraredReceivers);
}

std::unique_ptr<EvdevDevice> EvdevDevice::open(const std::string& path) {
    // O_NONBLOCK lets `next()` report an empty queue instead of blocking the thread; O_CLOEXEC
    // keeps the descriptor out of programs this process starts.
    int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        logFormat("hid::EvdevDevice: %s cannot be opened: %s", path.c_str(), std::strerror(errno));
        return nullptr;
    }
    libevdev* device = nullptr;
    int status = libevdev_new_from_fd(fd, &device);
    if (status < 0) {
        logFormat("hid::EvdevDevice: %s is no input device: %s", path.c_str(), std::strerror(-status));
        // No object owns the descriptor yet, so it is closed here; after construction the
        // destructor does it.
        close(fd);
        return nullptr;
    }
    return std::unique_ptr<EvdevDevice>(new EvdevDevice(fd, device, path));
}

EvdevDevice::EvdevDevice(int fd, libevdev* device, std::string path)
    : fd_(fd), device_(device), path_(std::move(path)) {
    const char* name = libevdev_get_name(device_);
    deviceName_ = name ? name : "";
    description_.vendor = uint16_t(libevdev_get_id_vendor(device_));
    description_.product = uint16_t(libevdev_get_id_product(device_));
    description_.hasLetterKeys = hasLetterKeys(device_);
    description_.underRemoteReceiver = isUnderRemoteReceiver(path_);
}

EvdevDevice::~EvdevDevice() {
    // libevdev does not close the descriptor it was given, hence the separate close.
    libevdev_free(device_);
    close(fd_);
}

std::vector<std::unique_ptr<EventSource>> EvdevDevice::remoteDevices(const std::string& folder) {
    std::vector<std::string> paths;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(folder, error))
        if (entry.path().filename().string().rfind("event", 0) == 0) paths.push_back(entry.path().string());
    // A folder that cannot be opened yields no entries, so the result is then an empty list.
    if (error) logFormat("hid::EvdevDevice: %s cannot be listed: %s", folder.c_str(), error.message().c_str());
    // Directory order is unspecified; sorting makes the result repeatable. The order is by text,
    // so "event10" comes before "event2".
    std::sort(paths.begin(), paths.end());
    std::vector<std::unique_ptr<EventSource>> remotes;
    for (const std::string& path : paths) {
        std::unique_ptr<EvdevDevice> device = open(path);
        if (device && isRemoteControlDevice(device->description())) remotes.push_back(std::move(device));
    }
    return remotes;
}

// Returns at most one event per call, and `event` is meaningful only with Read::Event. After a
// loss, the first SYNC status sets `syncing_`, further reads drain the catch-up events, and the
// status that ends them (normally -EAGAIN) is answered as Dropped. The caller can then ask
// `isKeyDown()` for the state as it now stands.
EventSource::Read EvdevDevice::next(input_event& event) {
    for (;;) {
        int status = libevdev_next_event(device_, syncing_ ? LIBEVDEV_READ_FLAG_SYNC : LIBEVDEV_READ_FLAG_NORMAL, &event);
        // After a loss the events that bring the device's state up to date come first; the state is
        // what counts, so they are read through.
        if (status == LIBEVDEV_READ_STATUS_SYNC) {
            syncing_ = true;
            continue;
        }
        if (syncing_) {
            syncing_ = false;
            return Read::Dropped;
        }
        if (status == LIBEVDEV_READ_STATUS_SUCCESS) return Read::Event;
        if (status == -EAGAIN) return Read::Empty;
        // A signal interrupted the read; nothing is lost by trying again.
        if (status == -EINTR) continue;
        // -ENODEV means the device was unplugged, an ordinary end that is not logged. Other errors
        // are logged but end the reading in the same way.
        if (status != -ENODEV) logFormat("hid::EvdevDevice: %s cannot be read: %s", path_.c_str(), std::strerror(-status));
        return Read::Gone;
    }
}

bool EvdevDevice::isKeyDown(unsigned code) const {
    // This is libevdev's own record, brought up to date as `next()` reads, so events still waiting
    // in the queue do not show in it.
    return libevdev_get_event_value(device_, EV_KEY, code) != 0;
}

bool EvdevDevice::setExclusive(bool exclusive) {
    // While grabbed, the device delivers its events to this descriptor alone; closing the
    // descriptor also ends the grab.
    return libevdev_grab(device_, exclusive ? LIBEVDEV_GRAB : LIBEVDEV_UNGRAB) == 0;
}

}  // namespace platform::hid
