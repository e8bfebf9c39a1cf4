#include <PVCore/engine/PVEngineMovieItem.h>

#include <PVCore/items/PVMovieItem.h>

PVEngineMovieItem::PVEngineMovieItem(std::shared_ptr<PVMovieItem> movieItem, double duration)
    : PVEngineVisualItem(duration), movieItem_(std::move(movieItem)) {}

bool PVEngineMovieItem::duckingEnabled() const {
    return movieItem_ && movieItem_->duckingEnabled();
}

double PVEngineMovieItem::duckingFactor() const {
    return movieItem_ ? movieItem_->duckingFactor() : 0.0;
}
