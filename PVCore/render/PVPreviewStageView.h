#pragma once
// PVPreviewStageView: a plain 2-D view showing one slide's cached preview inside an export frame:
// the stage fitted (preview mode 0) or filled (any other mode) into a frame of the export's aspect,
// the part of the stage outside the frame dimmed to `cropFraction`, optional lines around stage
// and frame, previous and next buttons with a "n of m" label, and a JPEG snapshot of the
// composition at any pixel size. It draws from `PVSlide::preview` and never touches the engine.
//
// An editing client places the view and connects its buttons and label; the view does not keep
// them or the document alive.
//
// It is a view of the one view tree: drawn into a window when one shows it, or into its own
// backing store with `preDraw`. All drawing goes through Cairo.
//
// Main thread only, as every view. The first drawing of a slide may render its preview
// synchronously (the slide's preview cache does that on first use).
#include <Platform/app/Control.h>
#include <Platform/app/View.h>
#include <Platform/foundation/Color.h>
#include <Platform/foundation/Geometry.h>
#include <Platform/image/Image.h>

#include <filesystem>
#include <memory>
#include <optional>

class PVDocument;

class PVPreviewStageView : public platform::app::View {
public:
    explicit PVPreviewStageView(platform::Rect frame);

    std::shared_ptr<PVDocument> document() const { return document_.lock(); }
    // Takes the stage size from the document's settings, drops the cached layer, updates the buttons.
    void setDocument(const std::shared_ptr<PVDocument>& document);
    unsigned long slideIndex() const { return slideIndex_; }
    void setSlideIndex(unsigned long index);
    long previewMode() const { return previewMode_; }
    void setPreviewMode(long mode);
    platform::Size inset() const { return inset_; }
    void setInset(platform::Size inset);
    platform::Size exportSize() const { return exportSize_; }
    void setExportSize(platform::Size size);
    std::optional<platform::Color> stageFrameColor() const { return stageFrameColor_; }
    void setStageFrameColor(std::optional<platform::Color> color);
    std::optional<platform::Color> exportFrameColor() const { return exportFrameColor_; }
    void setExportFrameColor(std::optional<platform::Color> color);
    double cropFraction() const { return cropFraction_; }
    void setCropFraction(double fraction);
    double pixelAspectRatio() const { return pixelAspectRatio_; }
    void setPixelAspectRatio(double ratio);
    std::shared_ptr<const platform::image::Image> cachedLayer() const { return cachedLayer_; }
    // Null drops the layer; either way the view needs display.
    void setCachedLayer(std::shared_ptr<const platform::image::Image> layer);

    // The controls the client connects (none at creation).
    void setPrevButton(std::weak_ptr<platform::app::Control> button) { prevButton_ = std::move(button); }
    void setSuccButton(std::weak_ptr<platform::app::Control> button) { succButton_ = std::move(button); }
    void setLabelField(std::weak_ptr<platform::app::Control> field) { labelField_ = std::move(field); }

    // Button actions: one slide back or on, or to the sender's integer when it is a slide index.
    void goToPrevSlide(platform::app::Control* sender);
    void goToSuccSlide(platform::app::Control* sender);
    void goToSlide(platform::app::Control& sender);
    void updateButtonStates();

    // The sizes and rectangles below, from the bounds, inset, export and stage sizes (single
    // precision, as the layout has always been computed). Nothing without a document.
    void calcGeometry();
    platform::Size scaledExportSize() const { return scaledExportSize_; }
    platform::Size scaledStageSize() const { return scaledStageSize_; }
    platform::Rect scaledExportBounds() const { return scaledExportBounds_; }
    platform::Rect scaledStageBounds() const { return scaledStageBounds_; }

    // The slide's preview in a rectangle of the scaled stage size centred on the point.
    void drawSlideInContext(cairo_t* context, platform::Point origin);
    // The stage colour in the export frame, the cached layer (built first when there is none)
    // dimmed outside the frame and whole inside it, and the frame lines. Nothing without a document.
    void draw(cairo_t* context) override;
    // The view drawn into its backing store (focus locked).
    void preDraw() { display(); }
    // The slide alone, centred on the bounds, into another context.
    void drawToContext(cairo_t* context);
    // The stage colour with the slide centred, `size` pixels, written as a JPEG (quality 0.6).
    // False, and no file, when the bitmap or the file cannot be made.
    bool saveImageFileWithSize(platform::Size size, const std::filesystem::path& path);

private:
    unsigned long slideCount() const;
    // The settings' background colour (opaque black without one) as the context's source.
    void setStageColor(cairo_t* context) const;

    std::weak_ptr<PVDocument> document_;
    std::weak_ptr<platform::app::Control> prevButton_, succButton_, labelField_;
    unsigned long slideIndex_ = 0;
    long previewMode_ = 0;
    platform::Size inset_{};
    platform::Size stageSize_{};
    platform::Size exportSize_;
    platform::Size scaledExportSize_{}, scaledStageSize_{};
    platform::Rect scaledExportBounds_{}, scaledStageBounds_{};
    std::optional<platform::Color> stageFrameColor_;
    std::optional<platform::Color> exportFrameColor_;
    double cropFraction_ = 0.4;
    double pixelAspectRatio_ = 1.0;
    std::shared_ptr<const platform::image::Image> cachedLayer_;
};
