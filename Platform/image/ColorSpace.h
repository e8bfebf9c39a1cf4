#pragma once
// ColorSpace: the colour space of a bitmap or a screen: sRGB (which also stands for the generic and
// device RGB spaces), device grey, or one described by an ICC profile (embedded in an image file or
// reported by a display). Spaces are immutable and shared between threads.
//
// ColorConverter turns rows of samples in a space into sRGB through lcms2; decoders use it for
// embedded profiles and CMYK pictures. A converter is used by one thread at a time.
#include <Platform/foundation/Types.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace platform::image {

class ColorSpace {
public:
    enum class Model { RGB, Gray, CMYK };

    static const std::shared_ptr<const ColorSpace>& sRGB();
    static const std::shared_ptr<const ColorSpace>& genericRGB() { return sRGB(); }
    static const std::shared_ptr<const ColorSpace>& deviceRGB() { return sRGB(); }
    static const std::shared_ptr<const ColorSpace>& gray();
    // The space an ICC profile describes; null (logged) when lcms2 cannot read the profile or its
    // colour model is not RGB, grey or CMYK.
    static std::shared_ptr<const ColorSpace> withICCProfile(const uint8_t* bytes, size_t length);
    // A space by name, as bitmap representations name theirs: "sRGB" and the generic, calibrated and
    // device RGB names give sRGB, the grey names give grey; anything else gives null.
    static std::shared_ptr<const ColorSpace> named(std::string_view name);

    ColorSpace(Model model, std::string name, Data iccProfile);

    Model model() const { return model_; }
    // The profile's description, or "sRGB IEC61966-2.1" / "Generic Gray".
    const std::string& name() const { return name_; }
    // The ICC profile's bytes; empty for the built-in sRGB and grey spaces.
    const Data& iccProfile() const { return iccProfile_; }
    // Samples in this space are sRGB samples as they stand (no conversion needed).
    bool isSRGB() const { return model_ == Model::RGB && iccProfile_.empty(); }

    std::string description() const;

private:
    Model model_;
    std::string name_;
    Data iccProfile_;
};

// Converts rows of 8-bit samples of one colour space into straight (not premultiplied) sRGB
// R, G, B, A bytes. Inputs without alpha give alpha 255.
class ColorConverter {
public:
    enum class Input {
        RGB,           // R, G, B
        RGBA,          // R, G, B, A (alpha kept)
        Gray,          // one grey byte
        GrayAlpha,     // grey, alpha
        CMYK,          // C, M, Y, K with 255 full ink
        InvertedCMYK,  // C, M, Y, K with 0 full ink (Adobe's JPEG convention)
    };

    // A converter from the space to sRGB, or null (logged) when lcms2 cannot make the transform.
    // Without a profile, grey is copied into the three channels and CMYK converted by the
    // device formula.
    static std::unique_ptr<ColorConverter> toSRGB(const ColorSpace& space, Input input);

    ~ColorConverter();
    ColorConverter(const ColorConverter&) = delete;
    ColorConverter& operator=(const ColorConverter&) = delete;

    // `pixels` samples of the input kind at `in`, 4 bytes each at `out`.
    void convert(const uint8_t* in, uint8_t* out, size_t pixels) const;

private:
    ColorConverter(Input input, void* transform) : input_(input), transform_(transform) {}
    Input input_;
    void* transform_;  // cmsHTRANSFORM, null for the formulas
};

// Bytes per pixel of a converter input.
size_t bytesPerPixel(ColorConverter::Input input);

}  // namespace platform::image
