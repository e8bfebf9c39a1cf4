#include <PVCore/engine/PVEngineMovieItem.h>

#include <PVCore/items/PVAudioPropertiesProtocol.h>
#include <PVCore/items/PVVisualItem.h>

namespace {

const PVAudioPropertiesProtocol* audioPropertiesOf(const std::shared_ptr<PVVisualItem>& item) {
    return dynamic_cast<const PVAudioPropertiesProtocol*>(item.get());
}

}  // namespace

PVEngineMovieItem::PVEngineMovieItem(std::shared_ptr<PVVisualItem> movieItem, double duration)
    : PVEngineVisualItem(duration), movieItem_(std::move(movieItem)) {}

bool PVEngineMovieItem::duckingEnabled() const {
    const PVAudioPropertiesProtocol* audio = audioPropertiesOf(movieItem_);
    return audio && audio->duckingEnabled();
}

double PVEngineMovieItem::duckingFactor() const {
    const PVAudioPropertiesProtocol* audio = audioPropertiesOf(movieItem_);
    return audio ? audio->duckingFactor() : 0.0;
}
