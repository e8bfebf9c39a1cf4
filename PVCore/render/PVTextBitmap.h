#pragma once
// PVTextBitmap: attributed text laid out with a pooled text view and drawn into a premultiplied
// 32-bit bitmap at a scale: the cached image of a title, which the engine uploads as texture tiles.
//
// Pixels are native 0xAARRGGBB words, alpha premultiplied (bytes blue, green, red, alpha), row 0 at
// the top, rows padded to multiples of 32 bytes. The bitmap is the layout width plus twice the inset
// wide, however wide the text turns out, and the text's height plus twice the inset high, both in
// points times the scale. The scale is lowered where needed so that neither side passes
// kMaxTextBitmapWidth (4096) pixels, so no buffer passes 64 MiB. With a fill colour, the area inside
// the inset is filled behind the text. Shadows of the text are drawn in device pixels (their offsets
// and blur do not follow the scale; titles scale them in the text beforehand).
//
// Failures (no text view for a width that is not a finite number, a size no bitmap can have, no
// memory) are logged through VQLogError with the status and the step's name ("CreateTextView",
// "CGBitmapContextCreate", "_createBitmapWithTextView"); the object is still made, without a buffer
// or image.
//
// Threads: a text bitmap is built on one thread, which lays the text out (slow work: not in a frame
// callback); once built it never changes and its image may be read from any thread.
#include <Platform/foundation/Color.h>
#include <Platform/foundation/Geometry.h>
#include <Platform/foundation/Types.h>
#include <Platform/image/ColorSpace.h>
#include <Platform/image/Image.h>
#include <Platform/image/PlacedImage.h>
#include <Platform/text/AttributedString.h>
#include <Platform/text/TextGraphicsContext.h>
#include <Platform/text/TextView.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

// The largest pixel width (and height) of a text bitmap.
inline constexpr double kMaxTextBitmapWidth = 4096.0;

class PVTextBitmap {
public:
    using TextPtr = std::shared_ptr<const platform::text::AttributedString>;
    using ImagePtr = std::shared_ptr<const platform::image::Image>;
    using FillColor = std::optional<platform::Color>;

    // ---- Making (the factories run the initialisers of the same arguments) ----

    static std::shared_ptr<PVTextBitmap> textBitmapWithAttributedString(const TextPtr& text, double width,
                                                                        double opacity, double scale, double inset,
                                                                        const FillColor& fillColor);
    static std::shared_ptr<PVTextBitmap> textBitmapWithRTF(const std::optional<platform::Data>& rtf, double width,
                                                           double opacity, double scale, double inset,
                                                           const FillColor& fillColor);
    static std::shared_ptr<PVTextBitmap> textBitmapWithRTFD(const std::optional<platform::Data>& rtfd, double width,
                                                            double opacity, double scale, double inset,
                                                            const FillColor& fillColor);
    static std::shared_ptr<PVTextBitmap> textBitmapWithString(const std::optional<std::string>& string, double width,
                                                              double opacity, double scale, double inset,
                                                              const FillColor& fillColor);
    // A plain string in one font and text colour.
    static std::shared_ptr<PVTextBitmap> textBitmapWithString(const std::optional<std::string>& string,
                                                              const platform::text::Font& font,
                                                              const platform::Color& color, double width,
                                                              double opacity, double scale, double inset,
                                                              const FillColor& fillColor);

    // For the factories.
    PVTextBitmap();
    ~PVTextBitmap();
    PVTextBitmap(const PVTextBitmap&) = delete;
    PVTextBitmap& operator=(const PVTextBitmap&) = delete;

    // No text (null) draws an empty text; RTF or RTFD that gives no text leaves the text empty.
    void initWithAttributedString(const TextPtr& text, double width, double opacity, double scale, double inset,
                                  const FillColor& fillColor);
    void initWithRTF(const std::optional<platform::Data>& rtf, double width, double opacity, double scale,
                     double inset, const FillColor& fillColor);
    void initWithRTFD(const std::optional<platform::Data>& rtfd, double width, double opacity, double scale,
                      double inset, const FillColor& fillColor);
    void initWithString(const std::optional<std::string>& string, double width, double opacity, double scale,
                        double inset, const FillColor& fillColor);
    void initWithString(const std::optional<std::string>& string, const platform::text::Font& font,
                        const platform::Color& color, double width, double opacity, double scale, double inset,
                        const FillColor& fillColor);

    // The text laid out at the width: the size it takes plus twice the inset each way (unlike the
    // bitmap, the width the text really uses); zero when no text view can be had.
    static platform::Size naturalSizeForAttributedString(const TextPtr& text, double width, double inset);
    static platform::Size naturalSizeForRTFD(const std::optional<platform::Data>& rtfd, double width, double inset);

    // ---- Results ----

    // The bitmap as an image over the bitmap's own pixels (no copy: they never change); null
    // without a buffer. `newImage` and `image` answer the same image.
    ImagePtr newImage() const { return image(); }
    ImagePtr image() const { return image_; }
    // The image as a placed image at the origin (for drawing without OpenGL); null without a buffer.
    std::shared_ptr<const platform::image::PlacedImage> CIImage() const {
        return platform::image::PlacedImage::make(image_);
    }
    // Writes the image as PNG; false for no path, no image or a failed write.
    bool savePNG(const std::optional<std::string>& path) const;

    // Counts one more user of the buffer and answers it.
    const uint8_t* retainBuffer();
    // Counts one user less; the last one frees the buffer (images handed out keep their pixels).
    void releaseBuffer();

    double logicalWidth() const { return logicalWidth_; }
    double logicalHeight() const { return logicalHeight_; }
    double physicalWidth() const { return physicalWidth_; }
    double physicalHeight() const { return physicalHeight_; }
    double scale() const { return scale_; }
    long w() const { return w_; }
    long h() const { return h_; }
    long rowBytes() const { return rowBytes_; }
    size_t size() const { return size_; }
    const uint8_t* buffer() const { return image_ ? image_->pixels() : nullptr; }
    unsigned long bufferRetainCount() const { return bufferRetainCount_; }
    const std::shared_ptr<const platform::image::ColorSpace>& colorspace() const { return colorspace_; }
    platform::text::TextGraphicsContext* bitmap() const { return bitmap_.get(); }

private:
    using TextViewPtr = std::shared_ptr<platform::text::TextView>;

    void _initDataFields();
    // A pooled view set up to lay text out at the width with the inset; null (nothing taken from the
    // pool) for a width that is not a finite number.
    static TextViewPtr _newTextViewWithWidth(double width, double inset);
    static void _releaseTextView(TextViewPtr view);
    void _setOpacity(double opacity, platform::text::TextView& view);
    long _createBitmapWithTextView(platform::text::TextView& view, double width, double inset,
                                   const FillColor& fillColor);
    // The steps every initialiser shares: the view, the text put in by `fill`, opacity, bitmap.
    template <class Fill>
    void build(double width, double opacity, double scale, double inset, const FillColor& fillColor, bool setOpacity,
               Fill&& fill);

    double logicalWidth_, logicalHeight_, physicalWidth_, physicalHeight_, scale_;
    long w_, h_, rowBytes_;
    size_t size_;
    ImagePtr image_;  // owns the buffer
    unsigned long bufferRetainCount_;
    std::shared_ptr<const platform::image::ColorSpace> colorspace_;
    std::unique_ptr<platform::text::TextGraphicsContext> bitmap_;
};
