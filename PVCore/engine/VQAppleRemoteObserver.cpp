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
    using Method = void (VQAppleRemoteObserverDelegate::*)(bool, bool);
    static constexpr Method kMethods[] = {
        &VQAppleRemoteObserverDelegate::didPressPlusButton,  &VQAppleRemoteObserverDelegate::didPressMinusButton,
        &VQAppleRemoteObserverDelegate::didPressMenuButton,  &VQAppleRemoteObserverDelegate::didPressPlayButton,
        &VQAppleRemoteObserverDelegate::didPressRightButton, &VQAppleRemoteObserverDelegate::didPressLeftButton,
    };
    std::shared_ptr<VQAppleRemoteObserverDelegate> target = delegate();
    if (!target) return;
    for (int i = 0; i < 6; ++i) {
        if (buttonCode == (PVRemoteButtonPlus << i)) return (target.get()->*kMethods[i])(pressedDown, false);
        if (buttonCode == (PVRemoteButtonPlusHold << i)) return (target.get()->*kMethods[i])(pressedDown, true);
    }
}
