/*
 * Composes a slide preview, the stage colour and an export frame with Cairo, on screen or into a
 * JPEG. A setter that changes the picture stores its value and drops the cached layer, which also
 * asks for a redraw; draw then recomputes the rectangles, rebuilds the layer if it is gone and
 * paints it. calcGeometry has to run before anything that uses the scaled sizes,
 * drawSlideInContext included. The document and the controls are held weakly, so each use locks
 * them and copes with their absence.
 */
#include <PVCore/render/PVPreviewStageView.h>

#include <PVCore/PVCoreBundle.h>
#include <PVCore/document/PVDocument.h>
#include <PVCore/items/PVSlide.h>
#include <PVCore/model/PVColor.h>
#include <PVCore/model/PVSettings.h>

#include <Platform/foundation/Bundle.h>
#include <Platform/image/ImageDestination.h>

#include <cairo.h>

#include <algorithm>
#include <cmath>

namespace {

// A size of that size centred on the point.
platform::Rect centred(platform::Size size, float cx, float cy) {
    return platform::Rect::make(double(cx - float(size.width) / 2), double(cy - float(size.height) / 2), size.width,
                                size.height);
}

// The label's format with its "%d" places filled in order (the format is never handed to printf).
std::string fillNumbers(std::string format, std::initializer_list<long> numbers) {
    size_t at = 0;
    for (long number : numbers) {
        at = format.find("%d", at);
        if (at == std::string::npos) break;
        std::string text = std::to_string(number);
        format.replace(at, 2, text);
        // The search resumes after the digits just inserted: "%d of %d" with 3 and 12 becomes "3
        // of 12". Numbers beyond the last place are ignored.
        at += text.size();
    }
    return format;
}

}  // namespace

PVPreviewStageView::PVPreviewStageView(platform::Rect frame)
    : View(frame), exportSize_(frame.size), exportFrameColor_(platform::Color::gray(0, 0.3)) {}

// ---- Setters ----

void PVPreviewStageView::setDocument(const std::shared_ptr<PVDocument>& document) {
    document_ = document;
    // The stage size is copied only here, so after a change in the settings the document has to be
    // set again; setting the same one is not skipped. Without settings the former size stays.
    if (document && document->settings()) stageSize_ = document->settings()->stageSize();
    setCachedLayer(nullptr);
    updateButtonStates();
}

void PVPreviewStageView::setSlideIndex(unsigned long index) {
    // The same index keeps the layer, so a slide whose preview has changed needs
    // setCachedLayer(nullptr). The buttons are updated even then, as the slide count may differ.
    // An index past the end is accepted, and drawing then shows the stage colour alone.
    if (index != slideIndex_) {
        slideIndex_ = index;
        setCachedLayer(nullptr);
    }
    updateButtonStates();
}

void PVPreviewStageView::setPreviewMode(long mode) {
    if (mode == previewMode_) return;
    previewMode_ = mode;
    setCachedLayer(nullptr);
}

void PVPreviewStageView::setInset(platform::Size inset) {
    if (inset == inset_) return;
    inset_ = inset;
    setCachedLayer(nullptr);
}

void PVPreviewStageView::setExportSize(platform::Size size) {
    if (size == exportSize_) return;
    exportSize_ = size;
    setCachedLayer(nullptr);
}

void PVPreviewStageView::setStageFrameColor(std::optional<platform::Color> color) {
    stageFrameColor_ = color;
    setCachedLayer(nullptr);
}

void PVPreviewStageView::setExportFrameColor(std::optional<platform::Color> color) {
    exportFrameColor_ = color;
    setCachedLayer(nullptr);
}

void PVPreviewStageView::setCropFraction(double fraction) {
    if (fraction == cropFraction_) return;
    cropFraction_ = fraction;
    setCachedLayer(nullptr);
}

void PVPreviewStageView::setPixelAspectRatio(double ratio) {
    if (ratio == pixelAspectRatio_) return;
    pixelAspectRatio_ = ratio;
    setCachedLayer(nullptr);
}

void PVPreviewStageView::setCachedLayer(std::shared_ptr<const platform::image::Image> layer) {
    cachedLayer_ = std::move(layer);
    setNeedsDisplay();
}

// ---- Buttons ----

unsigned long PVPreviewStageView::slideCount() const {
    std::shared_ptr<PVDocument> document = this->document();
    return document ? (unsigned long)document->slides().size() : 0;
}

void PVPreviewStageView::updateButtonStates() {
    std::shared_ptr<platform::app::Control> prev = prevButton_.lock(), succ = succButton_.lock(),
                                            label = labelField_.lock();
    if (!document()) {
        if (prev) prev->setEnabled(false);
        if (succ) succ->setEnabled(false);
        if (label) label->setStringValue("");
        return;
    }
    const unsigned long n = slideCount();
    if (prev) prev->setEnabled(slideIndex_ > 0);
    // The count is unsigned: with no slides n - 1 would wrap to the largest value and enable the
    // button, hence the test for n > 0.
    if (succ) succ->setEnabled(n > 0 && slideIndex_ < n - 1);
    if (label) {
        std::shared_ptr<platform::Bundle> bundle = PVCoreBundle::bundle();
        std::string format = bundle ? bundle->localizedString("SlideNumber", "%d of %d", "PVCore") : "%d of %d";
        label->setStringValue(fillNumbers(format, {long(slideIndex_) + 1, long(n)}));
    }
}

void PVPreviewStageView::goToPrevSlide(platform::app::Control*) {
    if (slideIndex_ > 0) setSlideIndex(slideIndex_ - 1);
}

void PVPreviewStageView::goToSuccSlide(platform::app::Control*) {
    const unsigned long n = slideCount();
    if (n > 0 && slideIndex_ < n - 1) setSlideIndex(slideIndex_ + 1);
}

void PVPreviewStageView::goToSlide(platform::app::Control& sender) {
    const long value = sender.intValue();
    // The value counts from 0, one less than the number in the label; a value out of range is
    // ignored.
    if (value >= 0 && (unsigned long)value < slideCount()) setSlideIndex((unsigned long)value);
}

// ---- Geometry ----

void PVPreviewStageView::calcGeometry() {
    if (!document()) return;
    const platform::Rect b = bounds();
    const float rw = float(b.size.width - 2 * inset_.width), rh = float(b.size.height - 2 * inset_.height);
    const float cx = float(b.origin.x + inset_.width) + rw / 2, cy = float(b.origin.y + inset_.height) + rh / 2;
    // Sizes that would divide by zero or go negative show nothing.
    auto usable = [](float v) { return std::isfinite(v) && v > 0 ? v : 0.0f; };

    // The smaller ratio fits the whole export frame into the inset area: bounds of 400 x 300, no
    // inset and an export size of 1920 x 1080 give min(0.208, 0.278), so 400 x 225.
    const float e = usable(std::min(rw / float(exportSize_.width), rh / float(exportSize_.height)));
    scaledExportSize_ = {double(float(exportSize_.width) * e), double(float(exportSize_.height) * e)};
    scaledExportBounds_ = centred(scaledExportSize_, cx, cy);

    float w = float(stageSize_.width), h = float(stageSize_.height);
    const float p = float(pixelAspectRatio_);
    // Only one side is enlarged, so w / h is divided by the ratio: 2 doubles the height, 0.5
    // doubles the width. Zero or a negative ratio changes nothing.
    if (p > 1) h *= p;
    else if (p < 1 && p > 0) w /= p;
    const float kx = float(scaledExportSize_.width) / w, ky = float(scaledExportSize_.height) / h;
    // In that 400 x 225 frame a 1024 x 768 stage has kx = 0.391 and ky = 0.293. Mode 0 takes the
    // smaller and gives 300 x 225; other modes give 400 x 300, reaching 37.5 beyond the frame at
    // top and bottom. A stage size of 0 fails the finite test and stays 0.
    const float k = usable(previewMode_ == 0 ? std::min(kx, ky) : std::max(kx, ky));
    scaledStageSize_ = {double(w * k), double(h * k)};
    scaledStageBounds_ = centred(scaledStageSize_, cx, cy);
}

// ---- Drawing ----

namespace {

void addRect(cairo_t* cr, const platform::Rect& rect) {
    cairo_rectangle(cr, rect.minX(), rect.minY(), rect.size.width, rect.size.height);
}

// A line of width 1 in the colour, centred on the rectangle's edge.
void strokeRect(cairo_t* cr, const platform::Rect& rect, const platform::Color& color) {
    std::optional<platform::Color::RGBA> rgba = color.rgba();
    if (!rgba) return;
    cairo_set_source_rgba(cr, rgba->red, rgba->green, rgba->blue, rgba->alpha);
    cairo_set_line_width(cr, 1);
    addRect(cr, rect);
    cairo_stroke(cr);
}

}  // namespace

void PVPreviewStageView::setStageColor(cairo_t* context) const {
    std::shared_ptr<PVDocument> document = this->document();
    std::shared_ptr<PVSettings> settings = document ? document->settings() : nullptr;
    std::shared_ptr<PVColor> color = settings ? settings->backgroundColor() : nullptr;
    if (color) cairo_set_source_rgba(context, color->red(), color->green(), color->blue(), color->alpha());
    else cairo_set_source_rgba(context, 0, 0, 0, 1);
}

void PVPreviewStageView::drawSlideInContext(cairo_t* context, platform::Point origin) {
    std::shared_ptr<PVDocument> document = this->document();
    // No document, an index past the end, an item that is not a PVSlide or an absent preview each
    // draw nothing and leave the background as it is.
    if (!document) return;
    PVDocument::Slides slides = document->slides();
    if (slideIndex_ >= slides.size()) return;
    auto slide = std::dynamic_pointer_cast<PVSlide>(slides[slideIndex_]);
    PVSlide::ImagePtr preview = slide ? slide->preview() : nullptr;
    if (!preview) return;
    drawImage(context, *preview, centred(scaledStageSize_, float(origin.x), float(origin.y)));
}

void PVPreviewStageView::draw(cairo_t* context) {
    if (!document()) return;
    cairo_save(context);
    // Recomputed on each drawing, since the bounds can change without a setter here being called.
    calcGeometry();
    setStageColor(context);
    addRect(context, scaledExportBounds_);
    cairo_fill(context);

    if (!cachedLayer_) {
        // At least one pixel a side, so that a scaled size of 0 still asks for a valid bitmap.
        const size_t lw = size_t(std::max(1.0, std::round(scaledStageSize_.width)));
        const size_t lh = size_t(std::max(1.0, std::round(scaledStageSize_.height)));
        // Stored without setCachedLayer: the layer is part of this drawing, which needs no other.
        cachedLayer_ = imageByDrawing(lw, lh, [&](cairo_t* layer) {
            setStageColor(layer);
            cairo_paint(layer);
            drawSlideInContext(layer, {double(lw) / 2, double(lh) / 2});
        });
    }
    if (cachedLayer_) {
        const platform::Rect at{scaledStageBounds_.origin, scaledStageSize_};
        addRect(context, scaledStageBounds_);
        // cairo_clip can only narrow the region, and it consumes the path. So the dimmed pass
        // comes first, over the whole stage, and the full-strength pass follows, limited to where
        // stage and export frame overlap. A crop fraction of 0 leaves out the dimmed pass, and
        // nothing of the stage shows outside the frame.
        cairo_clip(context);
        if (cropFraction_ > 0) drawImage(context, *cachedLayer_, at, cropFraction_);
        addRect(context, scaledExportBounds_);
        cairo_clip(context);
        drawImage(context, *cachedLayer_, at);
    }
    // Lifts both clips; left in place, they would cut off the outer half of the lines, which are
    // centred on the edges.
    cairo_restore(context);
    cairo_save(context);
    if (stageFrameColor_) strokeRect(context, scaledStageBounds_, *stageFrameColor_);
    if (exportFrameColor_) strokeRect(context, scaledExportBounds_, *exportFrameColor_);
    cairo_restore(context);
}

void PVPreviewStageView::drawToContext(cairo_t* context) {
    if (!document()) return;
    calcGeometry();
    const platform::Rect b = bounds();
    // Takes the preview itself, with no stage colour, cached layer or clip.
    drawSlideInContext(context, {b.midX(), b.midY()});
}

bool PVPreviewStageView::saveImageFileWithSize(platform::Size size, const std::filesystem::path& path) {
    const double fw = std::floor(size.width), fh = std::floor(size.height);
    // The negated comparisons also refuse NaN, which a plain fw < 1 would let through. A width of
    // 640.9 has been cut to 640.
    if (!(fw >= 1) || !(fh >= 1) || fw > 32767 || fh > 32767) return false;
    const size_t w = size_t(fw), h = size_t(fh);

    const platform::Rect frame = this->frame();
    // calcGeometry reads the bounds, so the view takes on the output size for a moment; the inset
    // is not scaled with it.
    setFrameSize({double(w), double(h)});
    calcGeometry();
    auto image = imageByDrawing(w, h, [&](cairo_t* bitmap) {
        setStageColor(bitmap);
        cairo_paint(bitmap);
        // Clipped to the stage and not to the export frame: dimming and frame lines have no part
        // in the file.
        addRect(bitmap, scaledStageBounds_);
        cairo_clip(bitmap);
        drawSlideInContext(bitmap, {double(w) / 2, double(h) / 2});
    });
    // The old frame goes back before calcGeometry, which then restores the sizes for the screen.
    // Both run even when no bitmap was made.
    setFrame(frame);
    calcGeometry();
    return image && platform::image::ImageDestination::write(*image, path, "public.jpeg", 0.6);
}
