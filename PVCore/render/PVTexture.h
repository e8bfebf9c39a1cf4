#pragma once
// PVTexture: one drawable layer of the stage: a picture already cut into texture tiles, drawn with
// a transform and a base colour through the colour-correction programs (tint, saturation, gamma),
// an opacity, a highlight, a rectangular or oval mask with a feathered edge, antialiased outer
// edges and a border. Texels are premultiplied in and out; the colour steps work on the
// un-premultiplied colour. Without a program the tiles are drawn with the base colour alone.
//
// The owner sets the tiles, colour correction, mask, antialiasing and stroke, then, under the load
// context's lock, calls updateColorCorrection, createFillShader and createStrokeShader; the engine
// replaces mask and maskTransform before each frame. The programs are looked up in the display
// context's registry (made when the stage view sets its context up).
//
// Threads: drawing runs on the thread that holds the display context's lock; the loading queue and
// the engine's per-frame pass set the fields meanwhile (object fields are swapped whole, scalars
// atomic, the colour matrix copied under a mutex). Never draw without the display context current.
#include <PVCore/model/PVColor.h>
#include <PVCore/model/PVObject.h>
#include <PVCore/model/PVSimpleMask.h>
#include <PVCore/model/PVSimpleTransform.h>
#include <PVCore/model/PVTransformValues.h>
#include <PVCore/render/PVTextureTiles.h>
#include <PVCore/render/VQOpenGLShader.h>

#include <Platform/foundation/Geometry.h>
#include <Platform/foundation/Synchronized.h>

#include <array>
#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

class PVTexture : public PVObject {
public:
    using BaseColor = PVTextureTiles::BaseColor;
    using Matrix = std::array<float, 16>;

    static constexpr const char* kColorCorrectionShader = "PVColorCorrection";
    static constexpr const char* kRectMaskShader = "PVColorCorrectionWithRectMask";
    static constexpr const char* kOvalMaskShader = "PVColorCorrectionWithOvalMask";
    // The two programs above without the correction, for layers whose correction is the identity.
    static constexpr const char* kPlainShader = "PVPlainTexture";
    static constexpr const char* kPlainRectMaskShader = "PVPlainTextureWithRectMask";
    static constexpr const char* kBorderRectShader = "PVBorderRect";
    static constexpr const char* kBorderOvalShader = "PVBorderOval";
    static constexpr const char* kRectangleShadowShader = "PVRectangleShadow";
    // Gamma values outside this range (a document's missing value reads 0) are held to it.
    static constexpr double kMinGamma = 0.25;
    static constexpr double kMaxGamma = 4.0;

    // A layer with the defaults: colour correction on, opaque white tint, saturation and gamma 1,
    // no mask, no edge antialiasing, an opaque black stroke of width 0 placed by half its width.
    static std::shared_ptr<PVTexture> texture();
    // A plain picture over `tiles`, as the stage's layers and status overlay are drawn: colour
    // correction and edge antialiasing off, the bitmap rendered, then under the tiles' context lock
    // the tiles made and uploaded (pausing `sleep` between tiles) and the fill shader made. nullptr,
    // with `failure` saying which step failed ("read" or "uploaded"), when the picture cannot be
    // shown. Blocks on decoding and the upload: for a loading thread, never a frame.
    static std::shared_ptr<PVTexture> plainTextureWithTiles(const std::shared_ptr<PVTextureTiles>& tiles,
                                                            int64_t sleep, std::string* failure = nullptr);
    PVTexture();
    ~PVTexture() override;

    // ---- Fields ----

    std::shared_ptr<PVTextureTiles> textureTiles() const { return textureTiles_.load(); }
    void setTextureTiles(std::shared_ptr<PVTextureTiles> tiles) { textureTiles_.store(std::move(tiles)); }
    bool applyColorCorrection() const { return applyColorCorrection_.load(); }
    void setApplyColorCorrection(bool apply);
    std::shared_ptr<PVColor> tint() const { return tint_.load(); }
    void setTint(std::shared_ptr<PVColor> tint);
    double saturation() const { return saturation_.load(); }
    void setSaturation(double saturation);
    double gamma() const { return gamma_.load(); }
    void setGamma(double gamma);
    Matrix colorMatrix() const;
    static const Matrix& identityMatrix();
    std::shared_ptr<PVSimpleMask> mask() const { return mask_.load(); }
    void setMask(std::shared_ptr<PVSimpleMask> mask) { mask_.store(std::move(mask)); }
    std::shared_ptr<PVSimpleTransform> maskTransform() const { return maskTransform_.load(); }
    void setMaskTransform(std::shared_ptr<PVSimpleTransform> transform) { maskTransform_.store(std::move(transform)); }
    bool shouldAntialiasEdges() const { return shouldAntialiasEdges_.load(); }
    void setShouldAntialiasEdges(bool antialias) { shouldAntialiasEdges_.store(antialias); }
    std::shared_ptr<PVColor> strokeColor() const { return strokeColor_.load(); }
    void setStrokeColor(std::shared_ptr<PVColor> color) { strokeColor_.store(std::move(color)); }
    double strokeWidth() const { return strokeWidth_.load(); }
    void setStrokeWidth(double width) { strokeWidth_.store(width); }
    // 0: the fill shrinks by half the stroke width, -1: by the whole width, other values: not at all.
    long strokePlacement() const { return strokePlacement_.load(); }
    void setStrokePlacement(long placement) { strokePlacement_.store(placement); }
    std::shared_ptr<VQOpenGLShader> fillShader() const { return fillShader_.load(); }
    std::shared_ptr<VQOpenGLShader> strokeShader() const { return strokeShader_.load(); }

    // ---- Preparation ----

    // colorMatrix from the tint and saturation (the identity with colour correction off).
    void updateColorCorrection();
    void resetColorCorrection();
    // Calls updateColorCorrection on every change of the colour-correction keys, and once now.
    void observeColorCorrection();
    // Choose the programs by the mask set now (and the edge antialiasing), from the display
    // context's registry; a missing program leaves the field empty.
    void createFillShader();
    void createStrokeShader();
    void updateFillShader();
    void updateStrokeShader();
    // The tiles' load context's lock, made current.
    void lockContext();
    void unlockContext();

    // ---- What a draw shows ----

    // Everything drawWithBaseColor reads of the layer, by value, for a still picture: with equal
    // states (and equal arguments) two draws give the same pixels. Keep it in step with the fields.
    struct StillState {
        PVTextureTiles::StillState tiles;
        double tilesStageScale = 0;
        bool applyColorCorrection = false;
        std::optional<std::array<double, 4>> tint;
        double saturation = 0, gamma = 0;
        Matrix colorMatrix{};
        bool shouldAntialiasEdges = false;
        std::optional<std::array<double, 4>> strokeColor;
        double strokeWidth = 0;
        long strokePlacement = 0;
        const VQOpenGLShader* fillShader = nullptr;
        const VQOpenGLShader* strokeShader = nullptr;
        bool operator==(const StillState&) const = default;
    };
    // None where the fields do not tell the pixels: tiles whose texels change in place (a movie)
    // or a mask (the engine may reshape it between frames).
    std::optional<StillState> stillState() const;

    // ---- Drawing, with the display context's lock held ----

    // The fill through the program, the tiles, then the border.
    void drawWithBaseColor(const BaseColor& baseColor, const PVTransformValues& transform, platform::Size stageSize,
                           bool optimize, bool hilite);
    // Answers the stage rectangle in which the program begun draws each texel times the base colour
    // (the program without correction and mask there; everywhere for the unmasked one); none for
    // the programs with correction.
    std::optional<platform::Rect> beginUsingFillShaderWithColor(const BaseColor& baseColor,
                                                                const PVTransformValues& physicalTransform,
                                                                bool hilite);
    void endUsingFillShader();
    // The fill program's counterpart without colour correction, or null.
    std::shared_ptr<VQOpenGLShader> plainFillShader(const std::string& program) const;
    // That counterpart when the correction is the identity and nothing is highlighted, or null.
    std::shared_ptr<VQOpenGLShader> uncorrectedFillShader(bool hilite) const;
    // The gamma the correction applies: 1 without correction, else the layer's within the valid range.
    double correctionGamma() const;
    // The mask program's uniforms for the layer's physical transform (none for the unmasked
    // programs). Answers, for the rectangle program, the stage rectangle inside its inner edges
    // where it passes the layer whole, when the mask is upright.
    std::optional<platform::Rect> setMaskUniforms(VQOpenGLShader& shader, const std::string& program,
                                                  const PVTransformValues& physicalTransform);
    // Draws the tiles of an opaque picture at full opacity whose fill passes each texel whole
    // inside `whole` (stage units): the window pixels inside it without blending, which for opaque
    // pixels would only copy them (a software renderer's fast path, at a quarter of the cost),
    // and the rest of the viewport blended through the fill program, so that every pixel comes
    // out as before. False, nothing drawn, where that does not apply (a translucent picture, a
    // fade, blending other than premultiplied, a scissor in use, a stage not upright on the window).
    bool drawOpaqueMiddleUnblended(PVTextureTiles& tiles, const platform::Rect& whole, const BaseColor& baseColor,
                                   const PVTransformValues& transform, platform::Size stageSize, bool optimize,
                                   bool hilite);
    // The mask of this frame: the item's when it has a shape; else, with edge antialiasing, a
    // rectangle the tiles' natural size less two display pixels, feathered over them, placed at the
    // layer (maskTransform follows); else the item's (none).
    std::shared_ptr<PVSimpleMask> effectiveMaskForLayerTransform(const PVTransformValues& transform, double scale);
    // Two display pixels in stage units.
    double minFeather() const;
    void drawStrokeWithWidth(double width, const std::shared_ptr<PVColor>& color, double opacity,
                             const PVTransformValues& transform);
    void drawStrokeWithSize(platform::Size size, double width, const std::shared_ptr<PVColor>& color, double opacity,
                            const PVTransformValues& transform);
    void beginUsingStrokeShaderWithSize(platform::Size size, double width, const std::shared_ptr<PVColor>& color,
                                        double opacity, const PVTransformValues& transform);
    void endUsingStrokeShader();
    // The soft shadow under the picture, in the current model-view (the layer's own frame).
    void drawShadow();
    // The dashed drop-zone outline of an editing client, over the layer or the whole stage.
    void drawDropZoneWithInset(double inset, double width, double radius, const PVTransformValues& transform);
    void drawDropZoneWithInset(double inset, double width, double radius, platform::Size stageSize);
    // The dashes along a straight edge of the outline: the most (at most 99) of 1.1 radius each that
    // leave equal gaps wider than 0.4 radius.
    static int dropZoneDashCount(double length, double radius);

    // ---- Key-value coding: "applyColorCorrection", "tint", "saturation", "gamma" ----

    platform::Value valueForKey(const std::string& key) const override;
    void setValueForKey(const platform::Value& value, const std::string& key) override;

private:
    // The 2 x 2 rotation by `degrees`, column-major, the angle rounded to a float first.
    static std::array<float, 4> rotationMatrix(double degrees);
    static void drawDropZoneOutline(double width, double height, double lineWidth, double radius);

    platform::Synchronized<std::shared_ptr<PVTextureTiles>> textureTiles_;
    std::atomic<bool> applyColorCorrection_{true};
    platform::Synchronized<std::shared_ptr<PVColor>> tint_;
    std::atomic<double> saturation_{1};
    std::atomic<double> gamma_{1};
    mutable std::mutex matrixMutex_;
    Matrix colorMatrix_;
    platform::Synchronized<std::shared_ptr<PVSimpleMask>> mask_;
    platform::Synchronized<std::shared_ptr<PVSimpleTransform>> maskTransform_;
    std::atomic<bool> shouldAntialiasEdges_{false};
    platform::Synchronized<std::shared_ptr<PVColor>> strokeColor_;
    std::atomic<double> strokeWidth_{0};
    std::atomic<long> strokePlacement_{0};
    platform::Synchronized<std::shared_ptr<VQOpenGLShader>> fillShader_;
    platform::Synchronized<std::string> fillShaderName_;
    platform::Synchronized<std::shared_ptr<VQOpenGLShader>> strokeShader_;
    // The edge-antialiasing mask and its placement, remade only when their values change; used
    // on the drawing thread.
    std::shared_ptr<PVSimpleMask> edgeMask_;
    std::shared_ptr<PVSimpleTransform> edgeTransform_;
};
