#pragma once
// PVTextureTilesForMoviePlayback: a movie played in real time during a show. A MoviePlayer decodes
// it on its own threads and plays its sound through the mixer (silent until setVolume); once per
// display frame render takes the frame due at the player's clock and uploads it into the one
// texture. createBitmap opens the movie and starts moving to the in point; bitmapIsLoaded answers
// once the player has prerolled there. Frames become current only while started.
//
// Logical size = physical size = the natural size; rotationOffset from the display matrix.
//
// Threads: see PVTextureTilesForMovie. The flags are atomic; the player is thread-safe.
#include <PVCore/render/PVTextureTilesForMovie.h>

#include <Platform/media/MoviePlayer.h>

#include <atomic>
#include <memory>

class PVTextureTilesForMoviePlayback : public PVTextureTilesForMovie {
public:
    ~PVTextureTilesForMoviePlayback() override;

    // Always 0: a movie that does not open only never becomes ready (logged).
    int32_t createBitmap() override;
    // Prepared and ready to play.
    bool bitmapIsLoaded() const override;
    // Drops the player.
    int32_t disposeBitmap() override;

    // The player plays; frames become current.
    void start() override;
    // Pauses a playing player, plays a paused one.
    void pause() override;
    // The player pauses; frames stop becoming current.
    void stop() override;
    bool isStarted() const { return started_.load(); }
    void setPosition(double seconds) override;
    double position() const override;
    void setVolume(double volume) override;
    double volume() const override;
    bool render() override;

    bool isPrepared() const { return prepared_.load(); }

private:
    std::shared_ptr<platform::media::MoviePlayer> player() const { return player_.load(); }

    platform::Synchronized<std::shared_ptr<platform::media::MoviePlayer>> player_;
    std::atomic<bool> prepared_{false};
    std::atomic<bool> started_{false};
};
