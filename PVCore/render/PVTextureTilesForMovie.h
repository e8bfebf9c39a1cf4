#pragma once
// PVTextureTilesForMovie: what the three kinds of movie tiles share: a movie file shown between
// an in point and an out point as one rectangle texture on the movie load context, refilled with
// each new frame, drawn centred on the origin with the frame's first row at the top and turned by
// `rotationOffset` degrees. Playback (PVTextureTilesForMoviePlayback), export
// (PVTextureTilesForMovieExport) and scrubbing (PVTextureTilesForMovieScrubbing) tiles decide
// which frame comes when; the engine's movie item drives them through this interface.
//
// Threads: createBitmap on the loading queue; render under the movie load context's lock (the
// engine takes it) on the thread that renders the frame; drawing under the display context's lock.
// An upload sets a fence that the next draw waits for on the GPU. The controls (start, pause,
// position, volume) may come from any thread. Never take a context lock while drawing.
#include <PVCore/render/PVTextureTiles.h>

#include <Platform/foundation/Synchronized.h>
#include <Platform/image/Image.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <string>

class PVTextureTilesForMovie : public PVTextureTiles {
public:
    ~PVTextureTilesForMovie() override;

    // Tiles of size 0 x 0 at scale 1 for the movie at `path`; createBitmap opens it.
    void initWithFile(const std::string& path, ColorSpacePtr colorSpace, ContextPtr displayContext,
                      ContextPtr loadContext, bool deinterlaced);

    // ---- Time ----
    virtual void start() = 0;
    virtual void stop() = 0;
    virtual void pause() = 0;
    virtual void idle() {}
    // Seconds of the movie, clamped to [inPoint, outPoint].
    virtual void setPosition(double seconds) = 0;
    virtual double position() const = 0;
    // Makes the frame of now current; whether a new one was uploaded.
    virtual bool render() = 0;
    virtual void setVolume(double volume) { volume_.store(volume); }
    virtual double volume() const { return volume_.load(); }
    double inPoint() const { return inPoint_.load(); }
    void setInPoint(double seconds) { inPoint_.store(seconds); }
    double outPoint() const { return outPoint_.load(); }
    void setOutPoint(double seconds) { outPoint_.store(seconds); }
    // `seconds` within [inPoint, outPoint] (the in point for NaN).
    double clampedPosition(double seconds) const;

    const std::string& path() const { return path_; }
    bool deinterlaced() const { return deinterlaced_; }
    platform::Size movieSize() const { return movieSize_.load(); }
    double rotationOffset() const override { return rotationOffset_.load(); }

    // ---- The texture ----
    // Under lockContext: names the texture (once).
    void createTiles() override;
    bool tilesAreLoaded() const override { return texture_.load() != 0; }
    void disposeTiles() override;
    uint32_t texture() const { return texture_.load(); }
    // Uploads that replaced the texture's pixels so far.
    uint64_t uploadCount() const { return uploads_.load(); }
    // None: each frame replaces the texels in place.
    std::optional<StillState> stillState() const override { return std::nullopt; }

    // Under the display context's lock: the current frame over the logical size.
    void drawWithBaseColor(const BaseColor& baseColor, const PVTransformValues& transform, platform::Size stageSize,
                           bool optimize, bool hilite) override;
    // The transform with rotationOffset added to its rotation (no flip: the frame's rows are
    // drawn from the top).
    PVTransformValues physicalTransformForLogicalTransform(const PVTransformValues& transform) const override;

protected:
    // Under lockContext: the texture's pixels become the A, R, G, B picture's (its size becomes
    // the texture's), and a fence is set for the display context.
    void uploadFrame(const platform::image::Image& frame);
    void setMovieSize(platform::Size size) { movieSize_.store(size); }
    void setRotationOffset(double degrees) { rotationOffset_.store(degrees); }

private:
    std::string path_;
    bool deinterlaced_ = false;
    std::atomic<double> inPoint_{0}, outPoint_{0}, volume_{0}, rotationOffset_{0};
    platform::Synchronized<platform::Size> movieSize_;
    std::atomic<uint32_t> texture_{0};
    std::atomic<uint64_t> uploads_{0};
    // What the draw needs of the last upload, under drawMutex_ (a leaf lock).
    std::mutex drawMutex_;
    int textureWidth_ = 0, textureHeight_ = 0;
    std::unique_ptr<platform::gl::Fence> uploadFence_;
};
