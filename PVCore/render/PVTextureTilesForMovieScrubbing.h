#pragma once
// PVTextureTilesForMovieScrubbing: single frames of a movie at any position, forwards or
// backwards, for offline rendering (slide previews). Each render with a changed position makes the
// exact frame there, already turned by the track's display matrix, draws it into a bitmap context
// and uploads that. Nothing plays: start, pause and stop do nothing, the volume is only stored.
//
// Logical size = physical size = the displayed frame size (sides exchanged for a quarter turn).
//
// Threads: see PVTextureTilesForMovie. render decodes on its caller's thread.
#include <PVCore/render/PVTextureTilesForMovie.h>

#include <Platform/media/MediaTime.h>
#include <Platform/media/MovieFrameGenerator.h>
#include <VQMedia/VQBitmapContext.h>

#include <memory>
#include <mutex>

class PVTextureTilesForMovieScrubbing : public PVTextureTilesForMovie {
public:
    // 0, or -50 when the movie does not open or has no video (what was made dropped). A frame
    // size no bitmap context takes leaves bitmapIsLoaded NO with 0.
    int32_t createBitmap() override;
    // The bitmap context and the generator exist.
    bool bitmapIsLoaded() const override;
    // Drops the bitmap context.
    int32_t disposeBitmap() override;

    void start() override {}
    void stop() override {}
    void pause() override {}
    void setPosition(double seconds) override;
    double position() const override;
    bool render() override;
    // The generator has already turned the frame.
    PVTransformValues physicalTransformForLogicalTransform(const PVTransformValues& transform) const override {
        return transform;
    }

private:
    mutable std::mutex mutex_;
    bool needsRendering_ = true;
    int32_t timescale_ = 600;
    platform::media::MediaTime position_{-1, 600};
    std::unique_ptr<platform::media::MovieFrameGenerator> generator_;
    std::shared_ptr<VQBitmapContext> bitmapContext_;
};
