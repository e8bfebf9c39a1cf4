#pragma once
// PVExportStageView: the stage drawn offscreen at a fixed pixel size, each frame copied into a
// buffer the caller owns as A, R, G, B bytes (top row first, alpha 255). It is the stage view with
// its own frame buffer as rendering target, a black letterbox and fade, no buffer flush, a one-time
// test of whether read-backs arrive upside down (`analyzeGPU`), and motion blur: several samples
// per frame accumulated with weights in a float frame buffer, a third of the previous frame kept as
// a trail.
//
// The view makes its own offscreen context (Mesa's software device when the user default
// "ForceSoftwareRenderer" is YES); without one it logs and every operation does nothing. It is
// never shown in a window.
//
// Order of use for one show or slide: make the view over the buffer;
// `setShouldCreateTransitionShaders(false)` when no transitions are drawn; `setMotionBlurCount`;
// `glEnterAtTopLevel(true)`; `prepareOpenGL`; `resizeGL`; `analyzeGPU`; then per frame the engine
// draws and `copyImageToBuffer` copies (with motion blur: `beginMotionBlur`, draw a sample and
// `continueMotionBlur` until it answers false or every sample is in, `endMotionBlur`, copy);
// finally `glExit`.
//
// Threads: one thread at a time, the caller's; every operation takes the context's lock and makes
// it current. The buffer must stay alive and hold `rowBytes` x `height` bytes while the view
// exists; a buffer that is null or whose rows are not 4 x `width` bytes is never written.
#include <PVCore/render/PVStageView.h>

#include <Platform/image/MultiImage.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

class PVExportStageView : public PVStageView {
public:
    // The status of `analyzeGPU` when the test image read back black.
    static constexpr int kBlackTestImage = -201;

    // The context options: the software renderer when the user default "ForceSoftwareRenderer" is
    // YES, else the default device (logged).
    static platform::gl::OffscreenOptions defaultPixelFormat();

    // initWithDocument:buffer:width:height:rowBytes: — the document is not retained; the buffer is
    // borrowed. Makes the view's context (none for a width or height of 0, logged).
    PVExportStageView(const std::shared_ptr<PVDocument>& document, uint8_t* buffer, uint64_t width, uint64_t height,
                      uint64_t rowBytes);
    ~PVExportStageView() override;

    // ---- Set-up ----

    // The stage view's set-up, then the export frame buffer (a rectangle texture of width x height),
    // which becomes the rendering target.
    void prepareOpenGL() override;
    // The stage view's size step, under the lock.
    void resizeGL() override;
    // The flip test: draws the upper half white, reads it back unflipped and sets `flipBuffer` from
    // where it landed. 0, or kBlackTestImage (logged) when nothing came back lit.
    int analyzeGPU();

    // ---- Frames ----

    // Hands the frame's drawing to the renderer (a software renderer draws it on its own threads
    // while the caller goes on); the frame stays in the frame buffer until it is copied.
    void drawFlush() override;
    // Opaque black: the letterbox and the fade of an export are black.
    void maskColor(float* red, float* green, float* blue, float* alpha) const override;

    // Clears the frame buffer to opaque black, the accumulation to 0 and the caller's buffer to 0
    // bytes; marks a cut.
    void clearBuffers();
    // Reads the frame into the buffer: A, R, G, B, top row first, alpha 255. Refused (logged) for a
    // buffer that cannot take it.
    void copyImageToBuffer();
    // copyImageToBuffer in its two halves: the read-back (waits for the drawing; under the
    // context lock) and the conversion of the buffer in place (flip, byte order, alpha; no GL, so
    // it may run while the next frame draws).
    void readImageToBuffer();
    void convertBufferImage();
    // The buffer as an image fitted into 320 x 320 (pixel aspect applied); null without pixels.
    std::shared_ptr<platform::image::MultiImage> thumbnailFromBuffer();

    // ---- Motion blur ----

    // N samples per frame (0 counts as 1, which is no blur), weighted 1.1 - x^2 for x from -1 in
    // steps of 2 / N, normalised.
    void setMotionBlurCount(uint64_t count);
    uint64_t motionBlurCount() const { return sampleCount_; }
    const std::vector<float>& motionBlurWeights() const { return weight_; }
    // A cut happened since the last sample (the picture must not blend across it).
    void resetMotionBlur() { resetMotionBlur_ = true; }
    void beginMotionBlur();
    // After each drawn sample: adds it to the accumulation. False when the sample is not used and
    // sampling stops (a cut in the second half of the frame, or every sample is already in).
    bool continueMotionBlur();
    // Returns the accumulation to the frame buffer, normalised by the weight it holds; with nothing
    // accumulated the last drawn sample stays.
    void endMotionBlur();

    // ---- Test operations ----

    using DrawOperation = void (PVExportStageView::*)();
    // Clears, draws the operation once (or once a sample with motion blur) and copies.
    void drawTestImage(DrawOperation draw);
    // Opaque black with the upper half of the view white.
    void fillStageTopHalf();
    // Opaque black under one polygon over the view with yellow, magenta, green and blue corners
    // (top left, bottom left, bottom right, top right).
    void fillWholeStage();
    // Whether the buffer's pixel at (x, y) has red or green; false outside the buffer.
    bool checkPixelAt(uint64_t x, uint64_t y) const;
    void enableClippingForPlane(int plane, const double equation[4], double orientation);
    void disableClipping();
    // Writes nothing: false.
    bool saveTestImageToFile(const std::string& path) { return (void)path, false; }

    // ---- Fields ----

    uint8_t* buffer() const { return buffer_; }
    void setBuffer(uint8_t* buffer) { buffer_ = buffer; }
    uint64_t width() const { return width_; }
    void setWidth(uint64_t width) { width_ = width; }
    uint64_t height() const { return height_; }
    void setHeight(uint64_t height) { height_ = height; }
    uint64_t rowBytes() const { return rowBytes_; }
    void setRowBytes(uint64_t rowBytes) { rowBytes_ = rowBytes; }
    bool flipBuffer() const { return flipBuffer_; }
    uint32_t frameBufferObject() const { return frameBufferObject_; }
    long imageIndex() const { return imageIndex_; }
    float accumulatedWeights() const { return accumulatedWeights_; }

private:
    // Takes the lock with the context current; false (the lock released) without a usable context.
    bool enter();
    bool bufferIsWritable(const char* operation) const;
    void bindExportFrameBuffer();
    bool ensureAccumulationBuffer();
    void deleteAccumulationBuffer();
    // Draws the texture over the whole of the bound frame buffer, each texel times `scale`.
    void drawTextureOverTarget(uint32_t texture, float scale);
    void multiplyAccumulation(float factor);
    void drawPolygon(const float (*corners)[2], const float (*colors)[3], int count);

    uint8_t* buffer_;
    uint64_t width_, height_, rowBytes_;
    uint32_t frameBufferObject_ = 0, exportTexture_ = 0;
    uint32_t accumulationFBO_ = 0, accumulationTexture_ = 0;
    std::shared_ptr<VQOpenGLShader> scaleShader_;
    bool flipBuffer_ = true;
    uint64_t sampleCount_ = 0;
    std::vector<float> weight_;
    uint64_t sampleIndex_ = 0;
    float accumulatedWeights_ = 0;
    long imageIndex_ = 0;
    bool resetMotionBlur_ = false;
    // A read-back waits in the buffer for its conversion.
    bool bufferRead_ = false;
    // Whether the frame buffer is read as R, G, B, A bytes (the renderer's own layout, a plain copy
    // there) rather than as B, G, R, A words.
    bool readsRGBA_ = false;
};
