#include <PVCore/engine/PVEngineAudioItem.h>

#include <PVCore/document/PVFileRef.h>
#include <PVCore/items/PVAudioItem.h>

#include <Platform/foundation/Types.h>

#include <VQFoundation/VQLog.h>

PVEngineAudioItem::PVEngineAudioItem(std::shared_ptr<PVAudioItem> audioItem, double frameRate,
                                     std::weak_ptr<PVPlaybackEngine> delegate, std::optional<std::string> audioDevice)
    : PVEngineGenericItem(0.0),
      audioItem_(std::move(audioItem)),
      videoFrameRate_(frameRate),
      delegate_(std::move(delegate)),
      audioDevice_(std::move(audioDevice)) {
    setThreadSafe(false);
}

void PVEngineAudioItem::load() {
    std::shared_ptr<PVFileRef> fileRef = audioItem_ ? audioItem_->fileRef() : nullptr;
    willLoad();
    if (fileRef && !fileRef->fileExists()) {
        VQLog("%s File %s not found", __PRETTY_FUNCTION__, fileRef->originalURL().path().c_str());
        didFailToLoad("its file is missing");
        return;
    }
    if (!fileRef || fileRef->path().empty()) {
        didFailToLoad("it has no file");
        return;
    }
    didFailToLoad("there is no audio player yet");
}

long PVEngineAudioItem::slideIndex() const {
    unsigned long first = platform::NotFound;
    if (audioItem_) audioItem_->getFirstSlideIndex(&first, nullptr);
    return first >= (unsigned long)platform::NotFound ? -1 : long(first);
}

long PVEngineAudioItem::length() const {
    return audioItem_ ? long(audioItem_->length()) : 0;
}

double PVEngineAudioItem::inPoint() const {
    return audioItem_ ? audioItem_->inPoint() : 0.0;
}

double PVEngineAudioItem::outPoint() const {
    return audioItem_ ? audioItem_->outPoint() : 0.0;
}

bool PVEngineAudioItem::loops() const {
    return audioItem_ && audioItem_->loops();
}

bool PVEngineAudioItem::isSlideIndexInLifetime(long index) const {
    long first = slideIndex();
    return first >= 0 && index >= first && index <= first + length() - 1;
}

bool PVEngineAudioItem::duckingEnabled() const {
    return audioItem_ && audioItem_->duckingEnabled();
}

double PVEngineAudioItem::duckingFactor() const {
    return audioItem_ ? audioItem_->duckingFactor() : 0.0;
}

double PVEngineAudioItem::duckingPriority() const {
    return audioItem_ ? double(audioItem_->tag()) : 0.0;
}

bool PVEngineAudioItem::isLoaded() const {
    return audioItem_ && audioItem_->tag() == PVAudioTrackNarration && !audioItem_->fileRef();
}
