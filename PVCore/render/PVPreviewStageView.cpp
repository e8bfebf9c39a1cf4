#include <PVCore/render/PVPreviewStageView.h>

#include <PVCore/PVCoreBundle.h>
#include <PVCore/document/PVDocument.h>
#include <PVCore/items/PVSlide.h>
#include <PVCore/model/PVColor.h>
#include <PVCore/model/PVSettings.h>

#include <Platform/foundation/Bundle.h>
#include <Platform/image/ImageDestination.h>
#include <Platform/image/PixelBuffer.h>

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
        at += text.size();
    }
    return format;
}

}  // namespace

PVPreviewStageView::PVPreviewStageView(platform::Rect frame)
    : OffscreenView(frame), exportSize_(frame.size), exportFrameColor_(platform::Color::gray(0, 0.3)) {}

// ---- Setters ----

void PVPreviewStageView::setDocument(const std::shared_ptr<PVDocument>& document) {
    document_ = document;
    if (document && document->settings()) stageSize_ = document->settings()->stageSize();
    setCachedLayer(nullptr);
    updateButtonStates();
}

void PVPreviewStageView::setSlideIndex(unsigned long index) {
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
    setNeedsDisplay(true);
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

    const float e = usable(std::min(rw / float(exportSize_.width), rh / float(exportSize_.height)));
    scaledExportSize_ = {double(float(exportSize_.width) * e), double(float(exportSize_.height) * e)};
    scaledExportBounds_ = centred(scaledExportSize_, cx, cy);

    float w = float(stageSize_.width), h = float(stageSize_.height);
    const float p = float(pixelAspectRatio_);
    if (p > 1) h *= p;
    else if (p < 1 && p > 0) w /= p;
    const float kx = float(scaledExportSize_.width) / w, ky = float(scaledExportSize_.height) / h;
    const float k = usable(previewMode_ == 0 ? std::min(kx, ky) : std::max(kx, ky));
    scaledStageSize_ = {double(w * k), double(h * k)};
    scaledStageBounds_ = centred(scaledStageSize_, cx, cy);
}

// ---- Drawing ----

void PVPreviewStageView::setStageColor(platform::image::GraphicsContext& context) const {
    std::shared_ptr<PVDocument> document = this->document();
    std::shared_ptr<PVSettings> settings = document ? document->settings() : nullptr;
    std::shared_ptr<PVColor> color = settings ? settings->backgroundColor() : nullptr;
    if (color) context.setFillColor(color->red(), color->green(), color->blue(), color->alpha());
    else context.setFillColor(0, 0, 0, 1);
}

void PVPreviewStageView::drawSlideInContext(platform::image::GraphicsContext& context, platform::Point origin) {
    std::shared_ptr<PVDocument> document = this->document();
    if (!document) return;
    PVDocument::Slides slides = document->slides();
    if (slideIndex_ >= slides.size()) return;
    auto slide = std::dynamic_pointer_cast<PVSlide>(slides[slideIndex_]);
    PVSlide::ImagePtr preview = slide ? slide->preview() : nullptr;
    if (!preview) return;
    context.setInterpolationQuality(platform::image::GraphicsContext::InterpolationQuality::High);
    context.drawImage(centred(scaledStageSize_, float(origin.x), float(origin.y)), *preview);
}

void PVPreviewStageView::drawRect(const platform::Rect&) {
    platform::image::GraphicsContext* context = focusContext();
    if (!context || !document()) return;
    context->saveGState();
    calcGeometry();
    setStageColor(*context);
    context->fillRect(scaledExportBounds_);

    if (!cachedLayer_) {
        const size_t lw = size_t(std::max(1.0, std::round(scaledStageSize_.width)));
        const size_t lh = size_t(std::max(1.0, std::round(scaledStageSize_.height)));
        platform::image::PixelBuffer pixels = platform::image::PixelBuffer::allocate(lw * lh * 4);
        auto layer = pixels.empty() ? nullptr
                                    : platform::image::GraphicsContext::make(pixels.data(), lw, lh, lw * 4,
                                                                             context->format(), context->colorSpace());
        if (layer) {
            setStageColor(*layer);
            layer->fillRect(platform::Rect::make(0, 0, double(lw), double(lh)));
            drawSlideInContext(*layer, {double(lw) / 2, double(lh) / 2});
            layer.reset();
            setCachedLayer(platform::image::Image::make(lw, lh, lw * 4, context->format(), std::move(pixels),
                                                        context->colorSpace()));
        }
    }
    if (cachedLayer_) {
        const platform::Rect at{scaledStageBounds_.origin, scaledStageSize_};
        if (cropFraction_ > 0) {
            context->saveGState();
            context->clipToRect(scaledStageBounds_);
            context->setAlpha(cropFraction_);
            context->drawImage(at, *cachedLayer_);
            context->restoreGState();
        }
        context->clipToRect(scaledStageBounds_);
        context->clipToRect(scaledExportBounds_);
        context->setAlpha(1);
        context->drawImage(at, *cachedLayer_);
    }
    context->restoreGState();
    context->saveGState();
    if (stageFrameColor_) {
        context->setFillColor(*stageFrameColor_);
        context->strokeRect(scaledStageBounds_, 1);
    }
    if (exportFrameColor_) {
        context->setFillColor(*exportFrameColor_);
        context->strokeRect(scaledExportBounds_, 1);
    }
    context->restoreGState();
}

void PVPreviewStageView::preDraw() {
    if (!lockFocus()) return;
    drawRect(bounds());
    unlockFocus();
}

void PVPreviewStageView::drawToContext(platform::image::GraphicsContext& context) {
    if (!document()) return;
    calcGeometry();
    const platform::Rect b = bounds();
    drawSlideInContext(context, {b.midX(), b.midY()});
}

bool PVPreviewStageView::saveImageFileWithSize(platform::Size size, const std::filesystem::path& path) {
    const double fw = std::floor(size.width), fh = std::floor(size.height);
    if (!(fw >= 1) || !(fh >= 1) || fw > 32768 || fh > 32768) return false;
    const size_t w = size_t(fw), h = size_t(fh);
    platform::image::PixelBuffer pixels = platform::image::PixelBuffer::allocate(w * h * 4);
    if (pixels.empty()) return false;
    auto bitmap =
        platform::image::GraphicsContext::make(pixels.data(), w, h, w * 4, platform::image::PixelFormat::ARGB);
    if (!bitmap) return false;

    const platform::Rect frame = this->frame();
    setFrameSize({double(w), double(h)});
    calcGeometry();
    setStageColor(*bitmap);
    bitmap->fillRect(platform::Rect::make(0, 0, double(w), double(h)));
    bitmap->clipToRect(scaledStageBounds_);
    drawSlideInContext(*bitmap, {double(w) / 2, double(h) / 2});
    setFrame(frame);
    calcGeometry();

    bitmap.reset();
    auto image = platform::image::Image::make(w, h, w * 4, platform::image::PixelFormat::ARGB, std::move(pixels));
    return image && platform::image::ImageDestination::write(*image, path, "public.jpeg", 0.6);
}
