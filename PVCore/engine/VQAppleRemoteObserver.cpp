/*
 * Joins a reader of the remote's buttons to a weakly held delegate. Setting up makes this object
 * the reader's delegate and asks for exclusive use, starting makes the reader listen, and a report
 * then passes through one switch to at most one delegate call. The factory keeps the order store,
 * set up, start, because setting up looks for a stored reader and starting does nothing without
 * one.
 */
#include <PVCore/engine/VQAppleRemoteObserver.h>

#include <Platform/foundation/DispatchOnce.h>

std::shared_ptr<VQAppleRemoteObserver> VQAppleRemoteObserver::sharedObserver() {
    static platform::DispatchOnce once;
    static std::shared_ptr<VQAppleRemoteObserver> shared;
    once.run([] { shared = observerWithRemote(nullptr); });
    return shared;
}

std::shared_ptr<VQAppleRemoteObserver> VQAppleRemoteObserver::observerWithRemote(
    std::shared_ptr<platform::hid::RemoteReader> remote) {
    auto observer = platform::make<VQAppleRemoteObserver>();
    observer->setAppleRemote(std::move(remote));
    observer->setUpRemote();
    observer->startObserving();
    return observer;
}

void VQAppleRemoteObserver::setUpRemote() {
    // Needs an object already owned by a shared_ptr, so this runs from the factory and cannot move
    // into a constructor.
    auto self = std::static_pointer_cast<VQAppleRemoteObserver>(shared_from_this());
    std::shared_ptr<platform::hid::RemoteReader> remote = appleRemote();
    if (!remote) {
        remote = std::make_shared<platform::hid::RemoteReader>(self);
        setAppleRemote(remote);
    } else {
        remote->setDelegate(self);
    }
    remote->setExclusive(true);
}

void VQAppleRemoteObserver::startObserving() {
    if (auto remote = appleRemote()) remote->startListening();
}

void VQAppleRemoteObserver::stopObserving() {
    if (auto remote = appleRemote()) remote->stopListening();
}

void VQAppleRemoteObserver::remoteButtonEvent(int buttonCode, bool pressedDown, platform::hid::RemoteReader&) {
    // Locked once, so the delegate stays alive through the call; without one the report is
    // dropped.
    std::shared_ptr<VQAppleRemoteObserverDelegate> target = delegate();
    if (!target) return;
    switch (buttonCode) {
        case PVRemoteButtonPlus: return target->didPressPlusButton(pressedDown, false);
        case PVRemoteButtonMinus: return target->didPressMinusButton(pressedDown, false);
        case PVRemoteButtonMenu: return target->didPressMenuButton(pressedDown, false);
        case PVRemoteButtonPlay: return target->didPressPlayButton(pressedDown, false);
        case PVRemoteButtonRight: return target->didPressRightButton(pressedDown, false);
        case PVRemoteButtonLeft: return target->didPressLeftButton(pressedDown, false);
        // A held code is the button's code times 64: 32 is the right button pressed, 2048 the same
        // button held, and both reach didPressRightButton.
        case PVRemoteButtonPlusHold: return target->didPressPlusButton(pressedDown, true);
        case PVRemoteButtonMinusHold: return target->didPressMinusButton(pressedDown, true);
        case PVRemoteButtonMenuHold: return target->didPressMenuButton(pressedDown, true);
        case PVRemoteButtonPlayHold: return target->didPressPlayButton(pressedDown, true);
        case PVRemoteButtonRightHold: return target->didPressRightButton(pressedDown, true);
        case PVRemoteButtonLeftHold: return target->didPressLeftButton(pressedDown, true);
        default: return;
    }
}
