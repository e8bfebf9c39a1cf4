// The infrared-remote reader fed by a pipe of input events, the device rule, and (where the
// machine lets the tests make devices) virtual remotes and keyboards through uinput.
#include <Platform/foundation/Clock.h>
#include <Platform/foundation/RunLoop.h>
#include <Platform/hid/EvdevDevice.h>
#include <Platform/hid/RemoteReader.h>

#include <tests/support/LogCapture.h>
#include <tests/support/PipeEventSource.h>

#include <gtest/gtest.h>
#include <libevdev/libevdev-uinput.h>
#include <libevdev/libevdev.h>

#include <unistd.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

using platform::RunLoop;
using platform::hid::RemoteReader;
using pvtest::PipeEventSource;

namespace {

using Report = std::pair<int, bool>;

// Keeps (code, down) pairs in order of arrival. The vector has no lock: the tests look at it
// between or during runs of the main loop, which is what brings the reports in.
class RecordingDelegate : public platform::hid::RemoteReaderDelegate {
public:
    void remoteButtonEvent(int code, bool down, RemoteReader&) override { reports.push_back({code, down}); }
    std::vector<Report> reports;
};

class RemoteReaderTest : public testing::Test {
protected:
    // The main loop outlives each test, so its clock is saved here and put back in TearDown. The
    // manual clock stands at 0 until a test advances it, which keeps hold times independent of how
    // fast the machine is.
    void SetUp() override {
        previousClock = RunLoop::main().clock();
        RunLoop::main().setClock(clock);
        reader = std::make_unique<RemoteReader>(delegate, [this] {
            RemoteReader::Sources sources;
            auto source = std::make_unique<PipeEventSource>();
            // The reader owns the source; the fixture keeps only a plain pointer to feed it. The
            // pointer is null until this factory has run, so tests call startListening before they
            // touch pipe.
            pipe = source.get();
            sources.push_back(std::move(source));
            return sources;
        });
    }
    void TearDown() override {
        // The reader goes first, while the clock it worked with is still installed.
        reader.reset();
        RunLoop::main().setClock(previousClock);
    }
    // Runs the main loop until `count` reports came (10 s at most).
    bool reportsReach(size_t count) {
        return RunLoop::main().runUntil([&] { return delegate->reports.size() >= count; }, 10);
    }
    // Lets whatever the reader's thread has read so far arrive: the thread is stopped and joined.
    void settle() {
        reader->stopListening();
        // Pumps again until a pass finds nothing to do, since one pass may leave work queued.
        while (RunLoop::main().pump()) {
        }
    }

    std::shared_ptr<platform::ManualClock> clock = std::make_shared<platform::ManualClock>(0.0);
    std::shared_ptr<platform::Clock> previousClock;
    std::shared_ptr<RecordingDelegate> delegate = std::make_shared<RecordingDelegate>();
    std::unique_ptr<RemoteReader> reader;
    PipeEventSource* pipe = nullptr;
};

}  // namespace

TEST_F(RemoteReaderTest, ShortPressesReportBothEdgesOfTheirButton) {
    struct Case {
        unsigned key;
        int code;
    };
    // Several keys share a code: play/pause, play and enter all give 16. Codes are distinct bits,
    // from 2 for volume up to 64 for back.
    const Case cases[] = {
        {KEY_VOLUMEUP, 2},   {KEY_VOLUMEDOWN, 4},  {KEY_MENU, 8},         {KEY_PLAYPAUSE, 16},
        {KEY_PLAY, 16},      {KEY_ENTER, 16},      {KEY_FORWARD, 32},     {KEY_NEXTSONG, 32},
        {KEY_RIGHT, 32},     {KEY_BACK, 64},       {KEY_PREVIOUSSONG, 64}, {KEY_LEFT, 64},
    };
    reader->setExclusive(true);
    reader->startListening();
    ASSERT_EQ(reader->deviceCount(), 1u);
    EXPECT_TRUE(pipe->exclusive.load()) << "taken at the start";
    std::vector<Report> expected;
    for (const Case& c : cases) {
        // Five events per case yield two reports, the press and the release, so the 12 cases must
        // give exactly 24.
        pipe->key(KEY_A, 1);  // no remote button
        pipe->key(KEY_A, 0);
        pipe->key(c.key, 1);
        pipe->key(c.key, 2);  // a repeat only means "still down"
        pipe->key(c.key, 0);
        expected.push_back({c.code, true});
        expected.push_back({c.code, false});
    }
    ASSERT_TRUE(reportsReach(expected.size()));
    // The wait above ends at the expected count; comparing the whole list afterwards also catches
    // surplus or misordered reports.
    settle();
    EXPECT_EQ(delegate->reports, expected);
}

TEST_F(RemoteReaderTest, AButtonDownForHalfASecondIsHeldAndItsReleaseEndsTheHold) {
    reader->startListening();
    pipe->key(KEY_PLAYPAUSE, 1);
    // Waits for the press to be reported at time 0 before the clock moves, so that the hold is
    // measured from there.
    ASSERT_TRUE(reportsReach(1));
    clock->advance(0.4);
    pipe->key(KEY_PLAYPAUSE, 2);
    // The condition is never true, so the loop runs for its full time and gives a premature hold
    // report the chance to show up.
    RunLoop::main().runUntil([] { return false; }, 0.05);
    EXPECT_EQ(delegate->reports.size(), 1u) << "not held yet at 0.4 s";
    // The clock now stands at 0.6, past the half second. The hold arrives as its own code, 1024,
    // with no new key event, and the release then ends 1024 and not 16.
    clock->advance(0.2);
    ASSERT_TRUE(reportsReach(2));
    pipe->key(KEY_PLAYPAUSE, 0);
    ASSERT_TRUE(reportsReach(3));
    settle();
    EXPECT_EQ(delegate->reports, (std::vector<Report>{{16, true}, {1024, true}, {1024, false}}));
}

TEST_F(RemoteReaderTest, NothingIsReportedWithoutADelegateOrAfterStop) {
    reader->setDelegate({});
    reader->startListening();
    pipe->key(KEY_MENU, 1);
    pipe->key(KEY_MENU, 0);
    settle();
    EXPECT_TRUE(delegate->reports.empty());

    reader->setDelegate(delegate);
    reader->startListening();
    // Unlike the other tests, this one does not run the loop between the press and the stop, so a
    // report may already be under way when listening ends. The clock then passes the half second,
    // which would fire a hold timer left behind.
    pipe->key(KEY_MENU, 1);
    // What the thread read before the stop never reaches the delegate, nor does a hold timer.
    reader->stopListening();
    clock->advance(1);
    RunLoop::main().runUntil([] { return false; }, 0.05);
    EXPECT_TRUE(delegate->reports.empty());
}

TEST_F(RemoteReaderTest, LostEventsReleaseTheKeysFoundUpAndAVanishedDeviceIsLoggedNotFatal) {
    pvtest::LogCapture log;
    reader->startListening();
    pipe->key(KEY_VOLUMEUP, 1);
    pipe->key(KEY_MENU, 1);
    // The clock is not advanced in this test, so no hold report can be mistaken for one of the
    // releases counted below.
    ASSERT_TRUE(reportsReach(2));
    // Names the keys still down after the loss, and has to be set before the reader's thread meets
    // SYN_DROPPED. Volume up is not among them, so code 2 is released; menu stays down until the
    // device goes, which releases code 8.
    pipe->downAfterLoss = {KEY_MENU};
    pipe->send(EV_SYN, SYN_DROPPED, 0);
    ASSERT_TRUE(reportsReach(3));
    EXPECT_EQ(delegate->reports[2], (Report{2, false}));
    pipe->closeWriteEnd();  // the device goes: the button still down is released
    ASSERT_TRUE(reportsReach(4));
    EXPECT_EQ(delegate->reports[3], (Report{8, false}));
    EXPECT_TRUE(log.contains("lost events"));
    EXPECT_TRUE(log.contains("went away"));
    settle();
}

TEST(RemoteDevices, OnlyAppleReceiversAndRemoteReceiverDevicesWithoutLetterKeysAreRemotes) {
    using platform::hid::DeviceDescription;
    struct Case {
        DeviceDescription device;
        bool remote;
    };
    // The fields are vendor, product, under a remote receiver, and has letter keys. Products
    // 0x8240 to 0x8243 and 0x1440 count only with vendor 0x05ac, and 0x8244 lies just past the
    // range. Being under a remote receiver is enough without any ids, while letter keys rule a
    // device out in both cases.
    const Case cases[] = {
        {{0x05ac, 0x8240, false, false}, true},  {{0x05ac, 0x8241, false, false}, true},
        {{0x05ac, 0x8242, false, false}, true},  {{0x05ac, 0x8243, false, false}, true},
        {{0x05ac, 0x1440, false, false}, true},  {{0x05ac, 0x8244, false, false}, false},
        {{0x05ac, 0x0250, false, false}, false}, {{0x0471, 0x8242, false, false}, false},
        {{0x0000, 0x0000, true, false}, true},   {{0x05ac, 0x8242, false, true}, false},
        {{0x0000, 0x0000, true, true}, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(platform::hid::isRemoteControlDevice(c.device), c.remote)
            << std::hex << c.device.vendor << ":" << c.device.product << " rc " << c.device.underRemoteReceiver
            << " letters " << c.device.hasLetterKeys;
}

namespace {

// A virtual input device made through uinput; none where the machine does not allow it.
std::unique_ptr<libevdev_uinput, void (*)(libevdev_uinput*)> makeVirtualDevice(const char* name, uint16_t product,
                                                                            const std::vector<unsigned>& keys) {
    libevdev* device = libevdev_new();
    libevdev_set_name(device, name);
    libevdev_set_id_bustype(device, BUS_USB);
    libevdev_set_id_vendor(device, 0x05ac);
    libevdev_set_id_product(device, product);
    libevdev_enable_event_type(device, EV_KEY);
    for (unsigned key : keys) libevdev_enable_event_code(device, EV_KEY, key, nullptr);
    libevdev_uinput* made = nullptr;
    // In managed mode libevdev opens and closes the uinput descriptor itself. The keys must be
    // enabled before this call, as the new device takes its abilities from the description.
    int status = libevdev_uinput_create_from_device(device, LIBEVDEV_UINPUT_OPEN_MANAGED, &made);
    // The description is only a template and is freed whether or not the device was made.
    libevdev_free(device);
    // A failure gives an empty pointer, for which the deleter is not called.
    return {status == 0 ? made : nullptr, libevdev_uinput_destroy};
}

}  // namespace

TEST(RemoteDevices, AVirtualAppleReceiverIsFoundTakenAndReadAndAVirtualKeyboardIsNot) {
    if (access("/dev/uinput", W_OK) != 0) GTEST_SKIP() << "no writable /dev/uinput: virtual devices cannot be made here";
    auto remote = makeVirtualDevice("test infrared receiver", 0x8242, {KEY_PLAYPAUSE, KEY_MENU, KEY_VOLUMEUP});
    // Carries the same vendor and product as the remote, so only its letter keys can keep it out.
    auto keyboard = makeVirtualDevice("test keyboard", 0x8242, {KEY_A, KEY_Q, KEY_Z, KEY_ESC, KEY_PLAYPAUSE});
    ASSERT_TRUE(remote && keyboard);
    std::string remoteNode = libevdev_uinput_get_devnode(remote.get());
    std::string keyboardNode = libevdev_uinput_get_devnode(keyboard.get());

    auto delegate = std::make_shared<RecordingDelegate>();
    std::vector<std::string> found;
    RemoteReader reader(delegate, [&] {
        RemoteReader::Sources sources;
        // The machine may have real remotes as well. Only the two virtual devices are passed on,
        // so real ones are neither taken exclusively nor able to add reports.
        for (auto& source : platform::hid::EvdevDevice::remoteDevices()) {
            auto* device = static_cast<platform::hid::EvdevDevice*>(source.get());
            std::string name = device->name();
            // rfind with position 0 tests whether the name begins with the device node's path.
            if (name.rfind(remoteNode, 0) == 0 || name.rfind(keyboardNode, 0) == 0) {
                found.push_back(name);
                sources.push_back(std::move(source));
            }
        }
        return sources;
    });
    reader.setExclusive(true);
    reader.startListening();
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].rfind(remoteNode, 0), 0u);
    libevdev_uinput_write_event(remote.get(), EV_KEY, KEY_MENU, 1);
    // Input events are delivered in packets, and SYN_REPORT closes one; without it the key change
    // would not be passed on to readers.
    libevdev_uinput_write_event(remote.get(), EV_SYN, SYN_REPORT, 0);
    libevdev_uinput_write_event(remote.get(), EV_KEY, KEY_MENU, 0);
    libevdev_uinput_write_event(remote.get(), EV_SYN, SYN_REPORT, 0);
    ASSERT_TRUE(RunLoop::main().runUntil([&] { return delegate->reports.size() >= 2; }, 10));
    EXPECT_EQ(delegate->reports, (std::vector<Report>{{8, true}, {8, false}}));
    reader.stopListening();
}
