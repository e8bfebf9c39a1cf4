/*
 * Opens a movie in a player and, while started, uploads the frame due at the player's clock on
 * each render. createBitmap sets the player up before publishing it in player_. The other methods
 * take their own shared pointer from there, so a disposal on another thread cannot destroy the
 * player in the middle of a call, and they do without one when it is null.
 */
#include <PVCore/render/PVTextureTilesForMoviePlayback.h>

#include <PVCore/render/PVRenderStatus.h>
#include <VQFoundation/VQLog.h>

#include <cmath>

PVTextureTilesForMoviePlayback::~PVTextureTilesForMoviePlayback() { disposeBitmap(); }

int32_t PVTextureTilesForMoviePlayback::createBitmap() {
    auto player = std::make_shared<platform::media::MoviePlayer>();
    if (player->open(path(), inPoint())) {
        const auto& track = *player->asset()->firstVideoTrack();
        setMovieSize(track.naturalSize);
        setLogicalSize(track.naturalSize.width, track.naturalSize.height);
        setPhysicalSize(track.naturalSize.width, track.naturalSize.height);
        // Entries 0 and 1 of the matrix give the angle, negated and in degrees: (0, 1) gives -90.
        const double offset = -std::atan2(track.displayMatrix[1], track.displayMatrix[0]) * 180 / M_PI;
        // For an unturned movie the negation yields -0.0, which compares equal to 0 and is stored
        // as plain 0.
        setRotationOffset(offset == 0 ? 0 : offset);
        // Named with the base class because volume() here would ask whatever player is still in
        // player_, not the stored setting.
        player->setVolume(float(PVTextureTilesForMovie::volume()));
    } else {
        VQLog("%s: %s does not play: %s", __PRETTY_FUNCTION__, path().c_str(),
              player->error() ? player->error()->localizedDescription().c_str() : "unknown");
    }
    player_.store(std::move(player));
    prepared_.store(true);
    return kPVRenderNoError;
}

bool PVTextureTilesForMoviePlayback::bitmapIsLoaded() const {
    auto p = player();
    return prepared_.load() && p && p->isReadyToPlay();
}

int32_t PVTextureTilesForMoviePlayback::disposeBitmap() {
    // The exchange hands the pointer to one caller only, so two disposals cannot both close the
    // same player.
    if (auto p = player_.exchange(nullptr)) p->close();
    return kPVRenderNoError;
}

void PVTextureTilesForMoviePlayback::start() {
    if (auto p = player()) p->play();
    started_.store(true);
}

void PVTextureTilesForMoviePlayback::pause() {
    auto p = player();
    if (!p) return;
    if (p->isPlaying()) p->pause();
    else p->play();
}

void PVTextureTilesForMoviePlayback::stop() {
    if (auto p = player()) p->pause();
    // pause leaves started_ set, so render still uploads then; clearing it here ends that.
    started_.store(false);
}

void PVTextureTilesForMoviePlayback::setPosition(double seconds) {
    if (auto p = player()) p->seek(clampedPosition(seconds));
}

double PVTextureTilesForMoviePlayback::position() const {
    auto p = player();
    return p ? p->currentTime() : 0.0;
}

void PVTextureTilesForMoviePlayback::setVolume(double volume) {
    PVTextureTilesForMovie::setVolume(volume);
    if (auto p = player()) p->setVolume(float(volume));
}

double PVTextureTilesForMoviePlayback::volume() const {
    auto p = player();
    return p ? double(p->volume()) : PVTextureTilesForMovie::volume();
}

bool PVTextureTilesForMoviePlayback::render() {
    auto p = player();
    if (!p || !started_.load()) return false;
    auto frame = p->frameForTime(p->currentTime());
    if (!frame) return false;
    uploadFrame(*frame->image);
    return true;
}
