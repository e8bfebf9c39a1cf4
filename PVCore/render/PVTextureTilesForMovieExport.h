#pragma once
// PVTextureTilesForMovieExport: a movie shown frame by frame for export, where every output frame
// shows exactly the movie frame of its time and nothing depends on real time. createBitmap opens a
// reader of the frames from one frame before the in point to the out point; each render with a
// changed position reads forward to the frame that holds it and uploads it. Positions are expected
// to move forward: a position before the frame shown gets the next frame read, and a warning.
// The sound is not played here; the volume is only stored.
//
// Logical size = the natural size (pixel aspect applied), physical size = the encoded size.
//
// Threads: see PVTextureTilesForMovie. render reads and decodes on its caller's thread.
#include <PVCore/render/PVTextureTilesForMovie.h>

#include <Platform/media/MediaTime.h>
#include <Platform/media/MovieFrameReader.h>

#include <memory>
#include <mutex>
#include <optional>

class PVTextureTilesForMovieExport : public PVTextureTilesForMovie {
public:
    // 0, or -50 when the movie does not open (its texture and reader dropped).
    int32_t createBitmap() override;
    // A reader exists.
    bool bitmapIsLoaded() const override;
    // Drops the reader.
    int32_t disposeBitmap() override;

    void start() override { started_.store(true); }
    void stop() override { started_.store(false); }
    void pause() override {}
    bool isStarted() const { return started_.load(); }
    void setPosition(double seconds) override;
    void setPositionWithTime(platform::media::MediaTime time);
    double position() const override;
    bool render() override;

    // One frame's duration: from the track's frame rate in its time base (the first packet's
    // duration, else one tick, when the track gives no rate).
    platform::media::MediaTime sampleDuration() const;
    // The duration for a frame rate `fps` in time scale `timescale` (rounded to it).
    static platform::media::MediaTime frameDurationForRate(double fps, int32_t timescale);

private:
    mutable std::mutex mutex_;
    std::atomic<bool> started_{false};
    bool needsRendering_ = true;
    platform::media::MediaTime position_{-1, 600};
    platform::media::MediaTime sampleDuration_{1, 600};
    std::unique_ptr<platform::media::MovieFrameReader> reader_;
    std::optional<platform::media::MovieFrameReader::Frame> sample_;
};
