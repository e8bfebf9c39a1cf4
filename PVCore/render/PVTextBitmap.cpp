/*
 * Draws attributed, RTF, RTFD or plain text into BGRA pixels owned by an image, which can then be
 * saved as PNG. Each factory makes an empty bitmap and runs one init method, which hands build a
 * step that puts its kind of text into a pooled text view. Build then sets the opacity, measures,
 * allocates, draws and gives the view back. A failure is logged or leaves no image, but is not
 * returned to the caller. A retain count, started by the build, decides when the pixels go. The
 * natural-size functions measure through the same views without making pixels.
 */
#include <PVCore/render/PVTextBitmap.h>

#include <PVCore/render/PVText.h>
#include <PVCore/render/PVTextViewPool.h>

#include <Platform/image/ImageDestination.h>
#include <Platform/image/PixelBuffer.h>
#include <Platform/text/RTFReader.h>
#include <VQFoundation/VQLog.h>

#include <cmath>

using platform::Data;
using platform::Rect;
using platform::Size;
using platform::text::AttributedString;
using platform::text::TextView;

namespace {

constexpr long kNoMemoryStatus = -108;  // the platform's classic memFullErr
// In bytes: row lengths are rounded up to a multiple of this.
constexpr long kRowAlignment = 32;

// A pixel side for `points` at the scale: rounded up, and never past the cap (the scale was
// lowered to meet it, but the product may round just above). Nothing for a size no bitmap can have.
std::optional<double> pixelSide(double points, double scale) {
    // 100.25 points at scale 2 is 200.5 and becomes 201 pixels, so a partly covered pixel is kept.
    // The test comes before the cap because the cap would turn an infinite side into a
    // valid-looking one; zero and negative sides fail it as well.
    const double side = std::ceil(scale * points);
    if (!std::isfinite(side) || side < 1) return std::nullopt;
    return std::min(side, kMaxTextBitmapWidth);
}

// A new bitmap, made by one of its init methods.
template <class Init>
std::shared_ptr<PVTextBitmap> made(Init&& init) {
    // The bitmap is returned even when its init fails, so a non-null result does not prove there
    // is an image.
    auto bitmap = std::make_shared<PVTextBitmap>();
    init(*bitmap);
    return bitmap;
}

}  // namespace

// ---- Making ----

std::shared_ptr<PVTextBitmap> PVTextBitmap::textBitmapWithAttributedString(const TextPtr& text, double width,
                                                                          double opacity, double scale, double inset,
                                                                          const FillColor& fillColor) {
    return made([&](PVTextBitmap& bitmap) {
        bitmap.initWithAttributedString(text, width, opacity, scale, inset, fillColor);
    });
}

std::shared_ptr<PVTextBitmap> PVTextBitmap::textBitmapWithRTF(const std::optional<Data>& rtf, double width,
                                                             double opacity, double scale, double inset,
                                                             const FillColor& fillColor) {
    return made([&](PVTextBitmap& bitmap) { bitmap.initWithRTF(rtf, width, opacity, scale, inset, fillColor); });
}

std::shared_ptr<PVTextBitmap> PVTextBitmap::textBitmapWithRTFD(const std::optional<Data>& rtfd, double width,
                                                              double opacity, double scale, double inset,
                                                              const FillColor& fillColor) {
    return made([&](PVTextBitmap& bitmap) { bitmap.initWithRTFD(rtfd, width, opacity, scale, inset, fillColor); });
}

std::shared_ptr<PVTextBitmap> PVTextBitmap::textBitmapWithString(const std::optional<std::string>& string,
                                                                double width, double opacity, double scale,
                                                                double inset, const FillColor& fillColor) {
    return made([&](PVTextBitmap& bitmap) { bitmap.initWithString(string, width, opacity, scale, inset, fillColor); });
}

std::shared_ptr<PVTextBitmap> PVTextBitmap::textBitmapWithString(const std::optional<std::string>& string,
                                                                const platform::text::Font& font,
                                                                const platform::Color& color, double width,
                                                                double opacity, double scale, double inset,
                                                                const FillColor& fillColor) {
    return made([&](PVTextBitmap& bitmap) {
        bitmap.initWithString(string, font, color, width, opacity, scale, inset, fillColor);
    });
}

PVTextBitmap::PVTextBitmap() { _initDataFields(); }

PVTextBitmap::~PVTextBitmap() {
    // The drawing context goes before the image, since it writes into the pixels the image owns.
    bitmap_.reset();
    colorspace_.reset();
    releaseBuffer();
}

void PVTextBitmap::_initDataFields() {
    logicalWidth_ = logicalHeight_ = physicalWidth_ = physicalHeight_ = 0;
    scale_ = 1.0;
    w_ = h_ = rowBytes_ = 0;
    size_ = 0;
    image_.reset();
    bufferRetainCount_ = 0;
    colorspace_.reset();
    bitmap_.reset();
}

// Shared path of the init methods. `fill` puts the text into the view, and `setOpacity` tells
// whether the text colours are then given the opacity.
template <class Fill>
void PVTextBitmap::build(double width, double opacity, double scale, double inset, const FillColor& fillColor,
                         bool setOpacity, Fill&& fill) {
    // Set before drawing because _createBitmapWithTextView reads it and may lower it, so
    // afterwards scale_ can be smaller than the scale asked for.
    scale_ = scale;
    TextViewPtr view = _newTextViewWithWidth(width, inset);
    long status = view ? 0 : kNoMemoryStatus;
    VQLogError(status, "CreateTextView", __FILE__, __LINE__);
    if (view) {
        fill(*view);
        // Has to follow the fill: the new text brings its own colours, which would undo an opacity
        // set earlier.
        if (setOpacity) _setOpacity(opacity, *view);
        status = _createBitmapWithTextView(*view, width, inset, fillColor);
        VQLogError(status, "_createBitmapWithTextView", __FILE__, __LINE__);
    }
    // Undoes a partly made bitmap. If the failure came after the buffer was retained, the count of
    // 1 drops to 0; if it came earlier, the count is 0 already and the same call just clears the
    // fields.
    if (status != 0) releaseBuffer();
    _releaseTextView(std::move(view));
}

void PVTextBitmap::initWithAttributedString(const TextPtr& text, double width, double opacity, double scale,
                                            double inset, const FillColor& fillColor) {
    build(width, opacity, scale, inset, fillColor, true, [&](TextView& view) {
        // With no text the view keeps what it holds, and a bitmap is still made from that.
        if (text) view.textStorage()->setAttributedString(*text);
    });
}

void PVTextBitmap::initWithRTF(const std::optional<Data>& rtf, double width, double opacity, double scale,
                               double inset, const FillColor& fillColor) {
    // Without RTF data the opacity step is skipped along with the fill. Data that the reader gets
    // no text from still goes through the opacity step.
    build(width, opacity, scale, inset, fillColor, rtf.has_value(), [&](TextView& view) {
        if (!rtf) return;
        if (auto text = platform::text::RTFReader::read(*rtf)) view.textStorage()->setAttributedString(*text);
    });
}

void PVTextBitmap::initWithRTFD(const std::optional<Data>& rtfd, double width, double opacity, double scale,
                                double inset, const FillColor& fillColor) {
    build(width, opacity, scale, inset, fillColor, true, [&](TextView& view) {
        // The range spans the whole storage, so the RTFD content replaces the view's text and is
        // not added to it.
        if (rtfd) view.replaceCharactersInRangeWithRTFD(platform::Range{0, view.textStorage()->length()}, *rtfd);
    });
}

void PVTextBitmap::initWithString(const std::optional<std::string>& string, double width, double opacity,
                                  double scale, double inset, const FillColor& fillColor) {
    build(width, opacity, scale, inset, fillColor, true, [&](TextView& view) {
        // The string is given no attributes here, so its colour comes from the opacity step, which
        // adds one to runs that have none.
        if (string) view.textStorage()->setAttributedString(*AttributedString::make(*string));
    });
}

void PVTextBitmap::initWithString(const std::optional<std::string>& string, const platform::text::Font& font,
                                  const platform::Color& color, double width, double opacity, double scale,
                                  double inset, const FillColor& fillColor) {
    build(width, opacity, scale, inset, fillColor, true, [&](TextView& view) {
        // The view's font and text colour are what typed (here: inserted) text takes.
        const platform::text::Attributes attributes{{platform::text::FontAttributeName, font},
                                                    {platform::text::ForegroundColorAttributeName, color}};
        auto& storage = *view.textStorage();
        // Covers the case of no string, where the view's present text takes the font and colour. A
        // given string carries the same attributes itself. In both cases the alpha of `color` is
        // then overwritten by the opacity.
        storage.setAttributes(attributes, platform::Range{0, storage.length()});
        if (string) storage.setAttributedString(*AttributedString::make(*string, attributes));
    });
}

// ---- Text views ----

PVTextBitmap::TextViewPtr PVTextBitmap::_newTextViewWithWidth(double width, double inset) {
    // Checked before a view is taken from the pool, so this return has no view to give back.
    // Callers treat null as failure.
    if (!std::isfinite(width)) return nullptr;
    TextViewPtr view = PVTextViewPool::popTextView();
    // The frame holds the container plus an inset on each side: width 300 and inset 10 give 320 by
    // 20. The height covers only the insets, as the text is not measured yet; drawing sets the
    // real frame later.
    view->setFrame(Rect::make(0, 0, std::ceil(width + 2 * inset), 2 * inset));
    view->setTextContainerInset(Size{inset, inset});
    view->setTextContainerSize(Size{width, platform::text::LayoutManager::kUnlimitedSize});
    return view;
}

void PVTextBitmap::_releaseTextView(TextViewPtr view) { PVTextViewPool::pushTextView(std::move(view)); }

void PVTextBitmap::_setOpacity(double opacity, TextView& view) { PVText::setOpacity(opacity, &view); }

// ---- Bitmap ----

long PVTextBitmap::_createBitmapWithTextView(TextView& view, double width, double inset, const FillColor& fillColor) {
    // The layout that is measured is the one drawn.
    std::unique_ptr<platform::text::LayoutManager> layoutManager = PVText::_layoutManager();
    // The width is passed as the wrap width too, so a zero or negative width stays as it is and is
    // not swapped for another.
    layoutManager->setTextContainerSize(PVText::layoutSizeForTextStorage(*view.textStorage(), width, width));
    layoutManager->setTextStorage(view.textStorage());
    const double naturalHeight = layoutManager->usedRectForTextContainer().size.height;

    logicalWidth_ = width + 2 * inset;
    logicalHeight_ = naturalHeight + 2 * inset;
    // One scale serves both sides, so the proportions hold. The second test starts from the scale
    // the first may have lowered, and the longer side decides: a side of twice the cap brings the
    // scale down to 0.5 at most. Sizes that are not positive skip this, which avoids dividing by
    // zero, and are left to pixelSide.
    if (logicalWidth_ > 0 && logicalHeight_ > 0) {
        if (scale_ > kMaxTextBitmapWidth / logicalWidth_) scale_ = kMaxTextBitmapWidth / logicalWidth_;
        if (scale_ > kMaxTextBitmapWidth / logicalHeight_) scale_ = kMaxTextBitmapWidth / logicalHeight_;
    }
    std::optional<double> pixelWidth = pixelSide(logicalWidth_, scale_);
    std::optional<double> pixelHeight = pixelSide(logicalHeight_, scale_);
    // On this return the logical size and perhaps a lowered scale_ are already stored, while the
    // pixel fields have not been set by this call.
    if (!pixelWidth || !pixelHeight) {
        VQLogError(kNoMemoryStatus, "CGBitmapContextCreate", __FILE__, __LINE__);
        return kNoMemoryStatus;
    }
    physicalWidth_ = *pixelWidth;
    physicalHeight_ = *pixelHeight;
    w_ = long(physicalWidth_);
    h_ = long(physicalHeight_);
    // Four bytes a pixel, rounded up to the row alignment: 101 pixels need 404 bytes, and (404 +
    // 31) / 32 is 13 in whole numbers, giving 416. Code that walks the pixels must step by
    // rowBytes_, not by 4 * w_.
    rowBytes_ = (4 * w_ + kRowAlignment - 1) / kRowAlignment * kRowAlignment;
    size_ = size_t(rowBytes_) * size_t(h_);

    // Titles are drawn one after another and dropped after upload: heap blocks are reused warm.
    platform::image::PixelBuffer pixels =
        platform::image::PixelBuffer::allocate(size_, platform::image::PixelBuffer::Placement::Heap);
    if (pixels.empty()) return kNoMemoryStatus;
    // The address is taken now because `pixels` is moved into the image below, and the drawing
    // context still needs to know where to write.
    uint8_t* memory = pixels.data();
    if (!colorspace_) colorspace_ = platform::image::ColorSpace::genericRGB();
    image_ = platform::image::Image::make(size_t(w_), size_t(h_), size_t(rowBytes_),
                                          platform::image::PixelFormat::BGRA, std::move(pixels), colorspace_);
    if (!image_) return kNoMemoryStatus;
    // The bitmap's own hold on the pixels. It is taken before the context is made, so a failure
    // there is undone by the releaseBuffer call in build.
    retainBuffer();

    // The context draws straight into the image's memory, so no copy back is needed after drawing.
    bitmap_ = platform::text::TextGraphicsContext::makeWithPixels(memory, int(w_), int(h_), size_t(rowBytes_));
    if (!bitmap_) {
        VQLogError(kNoMemoryStatus, "CGBitmapContextCreate", __FILE__, __LINE__);
        return kNoMemoryStatus;
    }

    // The view draws its points scaled to pixels.
    view.setFrame(Rect::make(0, 0, double(w_), double(h_)));
    // A frame in pixels with bounds in points makes the view scale its drawing: 320 by 50 points
    // at scale 2 fill 640 by 100 pixels. Where a side was rounded up, the real ratio is slightly
    // above scale_.
    view.setBounds(Rect::make(0, 0, logicalWidth_, logicalHeight_));
    bitmap_->saveGraphicsState();
    if (fillColor) {
        // The fill is given in pixels, so the inset is scaled, with the scale as lowered above.
        // Inset 10 at scale 2 leaves a margin of 20, and a 640 by 100 bitmap is filled over 600 by
        // 60. The fill comes before the text, which would otherwise be covered.
        const double margin = inset * scale_;
        bitmap_->fillRect(Rect::make(margin, margin, double(w_) - 2 * margin, double(h_) - 2 * margin), *fillColor);
    }
    view.drawRect(*bitmap_, *layoutManager);
    bitmap_->restoreGraphicsState();
    bitmap_->flush();
    return 0;
}

platform::Size PVTextBitmap::naturalSizeForAttributedString(const TextPtr& text, double width, double inset) {
    TextViewPtr view = _newTextViewWithWidth(width, inset);
    if (!view) return {};
    if (text) view->textStorage()->setAttributedString(*text);
    const Size used = PVText::naturalSizeForTextStorage(view->textStorage(), width, width);
    _releaseTextView(std::move(view));
    // The width is that of the laid-out text, not the one passed in. With width 300, inset 10 and
    // text taking 120 by 14, the result is 140 by 34, whereas a bitmap of the same text would be
    // 320 points wide. A width that is not finite gives a zero size.
    return {used.width + 2 * inset, used.height + 2 * inset};
}

platform::Size PVTextBitmap::naturalSizeForRTFD(const std::optional<Data>& rtfd, double width, double inset) {
    TextViewPtr view = _newTextViewWithWidth(width, inset);
    if (!view) return {};
    if (rtfd) view->replaceCharactersInRangeWithRTFD(platform::Range{0, 0}, *rtfd);
    // Measured with the same container rule as the drawing code, so the height matches a bitmap's
    // logical height for the same text and width.
    const Size used = PVText::naturalSizeForTextStorage(view->textStorage(), width, width);
    _releaseTextView(std::move(view));
    return {used.width + 2 * inset, used.height + 2 * inset};
}

// ---- Results ----

bool PVTextBitmap::savePNG(const std::optional<std::string>& path) const {
    // The image is gone once the last hold on the buffer is released, so saving has to come before
    // that.
    if (!path || path->empty() || !image_) return false;
    return platform::image::ImageDestination::write(*image_, *path, "public.png", 1.0);
}

// The build already holds one, so a first call after a successful build brings the count to 2.
// Each call needs its own releaseBuffer, and the count rises even when there is no image.
const uint8_t* PVTextBitmap::retainBuffer() {
    ++bufferRetainCount_;
    return buffer();
}

// From 2 the count only falls to 1 and the pixels stay. From 1 or 0 the context and the image are
// dropped and the count is set to 0, so an extra call cannot make it negative.
void PVTextBitmap::releaseBuffer() {
    if (bufferRetainCount_ > 1) {
        --bufferRetainCount_;
        return;
    }
    bufferRetainCount_ = 0;
    bitmap_.reset();  // it draws on the buffer
    image_.reset();
}
