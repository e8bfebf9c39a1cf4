#pragma once
// VQAppleRemoteObserver: the process's observer of the infrared remote. It reads the remote through
// platform::hid::RemoteReader, taking the devices for this process alone, and turns each button
// event into one call on its delegate naming the button, whether it went down and whether it is
// held. Nothing in the framework makes it; it is offered to the framework's clients.
//
// Main thread: the reader reports there, and start, stop and the delegate are used there. The reader
// is read and replaced atomically.
#include <Platform/foundation/Object.h>
#include <Platform/foundation/Synchronized.h>
#include <Platform/hid/RemoteReader.h>

#include <memory>

// The button codes the reader reports: the buttons, then the same buttons held.
enum PVRemoteButton : int {
    PVRemoteButtonPlus = 2,
    PVRemoteButtonMinus = 4,
    PVRemoteButtonMenu = 8,
    PVRemoteButtonPlay = 16,
    PVRemoteButtonRight = 32,
    PVRemoteButtonLeft = 64,
    PVRemoteButtonPlusHold = 128,
    PVRemoteButtonMinusHold = 256,
    PVRemoteButtonMenuHold = 512,
    PVRemoteButtonPlayHold = 1024,
    PVRemoteButtonRightHold = 2048,
    PVRemoteButtonLeftHold = 4096,
};

// Every method is called; the delegate answers all six.
class VQAppleRemoteObserverDelegate {
public:
    virtual ~VQAppleRemoteObserverDelegate() = default;
    virtual void didPressPlusButton(bool pressedDown, bool holding) = 0;
    virtual void didPressMinusButton(bool pressedDown, bool holding) = 0;
    virtual void didPressMenuButton(bool pressedDown, bool holding) = 0;
    virtual void didPressPlayButton(bool pressedDown, bool holding) = 0;
    virtual void didPressRightButton(bool pressedDown, bool holding) = 0;
    virtual void didPressLeftButton(bool pressedDown, bool holding) = 0;
};

class VQAppleRemoteObserver : public platform::Object, public platform::hid::RemoteReaderDelegate {
public:
    // The shared observer, made once; it observes from its creation on.
    static std::shared_ptr<VQAppleRemoteObserver> sharedObserver();
    // An observer of the given reader (none: a reader of the system's remotes), set up and
    // observing: the reader reports to it and takes its devices for this process alone.
    static std::shared_ptr<VQAppleRemoteObserver> observerWithRemote(std::shared_ptr<platform::hid::RemoteReader> remote);

    void startObserving();
    void stopObserving();

    std::shared_ptr<platform::hid::RemoteReader> appleRemote() const { return appleRemote_.load(); }
    void setAppleRemote(std::shared_ptr<platform::hid::RemoteReader> remote) { appleRemote_.store(std::move(remote)); }
    std::shared_ptr<VQAppleRemoteObserverDelegate> delegate() const { return delegate_.lock(); }
    void setDelegate(const std::shared_ptr<VQAppleRemoteObserverDelegate>& delegate) { delegate_ = delegate; }

    // The reader's report: one delegate call for codes of the table, none for others.
    void remoteButtonEvent(int buttonCode, bool pressedDown, platform::hid::RemoteReader& reader) override;

private:
    void setUpRemote();

    platform::Synchronized<std::shared_ptr<platform::hid::RemoteReader>> appleRemote_;
    std::weak_ptr<VQAppleRemoteObserverDelegate> delegate_;
};
