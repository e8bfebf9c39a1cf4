#include <PVCore/engine/PVEngineGenericItem.h>

#include <VQFoundation/VQLog.h>

PVEngineGenericItem::PVEngineGenericItem(double duration) : duration_(duration) {}

void PVEngineGenericItem::willLoad() {
    loadFailed_.store(false);
    isLoading_.store(true);
    isUnloading_.store(false);
}

void PVEngineGenericItem::load() {
    willLoad();
    didLoad();
}

void PVEngineGenericItem::didLoad() {
    isLoading_.store(false);
    isUnloading_.store(false);
}

void PVEngineGenericItem::didFailToLoad(const std::string& reason) {
    VQLog("%s %s did not load (%s); it is passed over", __PRETTY_FUNCTION__, description().c_str(), reason.c_str());
    loadFailed_.store(true);
    isLoading_.store(false);
}

void PVEngineGenericItem::startAtTime(double time) {
    didStartAtTime(time);
}

void PVEngineGenericItem::didStartAtTime(double time) {
    startTime_.store(time);
}

void PVEngineGenericItem::stop() {
    didStop();
}

void PVEngineGenericItem::didStop() {
    startTime_.store(-1);
}

void PVEngineGenericItem::willUnload() {
    isLoading_.store(false);
    isUnloading_.store(true);
}

void PVEngineGenericItem::unload() {
    willUnload();
    didUnload();
}

void PVEngineGenericItem::didUnload() {
    isLoading_.store(false);
    isUnloading_.store(false);
}
