/*
 * Describes colour spaces and converts 8-bit samples to sRGB. A space keeps its ICC profile as
 * plain bytes, not as an open lcms2 handle, and toSRGB opens them again to build a transform. An
 * empty profile marks the built-in spaces, and for those convert uses simple formulas instead of
 * lcms2. Both functions that open profiles install the log handler first, so that lcms2's
 * complaints about bad data reach the log.
 */
#include <Platform/image/ColorSpace.h>

#include <Platform/foundation/Log.h>

#include <lcms2.h>

#include <algorithm>
#include <cstring>
#include <mutex>

namespace platform::image {

namespace {

void logLcmsError(cmsContext, cmsUInt32Number code, const char* text) {
    logFormat("lcms2 error %u: %s", unsigned(code), text ? text : "");
}

// lcms2 writes its messages through one process-wide handler: ours sends them to the log.
void installErrorHandler() {
    // The handler is process-wide, so call_once sets it a single time even when several threads
    // open profiles at once.
    static std::once_flag once;
    std::call_once(once, [] { cmsSetLogErrorHandler(logLcmsError); });
}

std::string profileDescription(cmsHPROFILE profile) {
    char buffer[256] = {};
    cmsUInt32Number n = cmsGetProfileInfoASCII(profile, cmsInfoDescription, "en", "US", buffer, sizeof buffer);
    // A count of 0 means there is no such text. Otherwise the buffer is read up to its terminator,
    // and a description longer than 255 characters is cut.
    return n > 0 ? std::string(buffer) : std::string("ICC profile");
}

cmsUInt32Number lcmsFormat(ColorConverter::Input input) {
    switch (input) {
    case ColorConverter::Input::RGB: return TYPE_RGB_8;
    case ColorConverter::Input::RGBA: return TYPE_RGBA_8;
    case ColorConverter::Input::Gray: return TYPE_GRAY_8;
    case ColorConverter::Input::GrayAlpha: return TYPE_GRAYA_8;
    case ColorConverter::Input::CMYK: return TYPE_CMYK_8;
    case ColorConverter::Input::InvertedCMYK: return TYPE_CMYK_8_REV;
    }
    return TYPE_RGB_8;
}

// toSRGB and convert must agree on this answer: it decides whether the transform writes 4 bytes
// per pixel or 3 that convert still has to spread.
bool inputHasAlpha(ColorConverter::Input input) {
    return input == ColorConverter::Input::RGBA || input == ColorConverter::Input::GrayAlpha;
}

ColorSpace::Model modelOf(ColorConverter::Input input) {
    switch (input) {
    case ColorConverter::Input::Gray:
    case ColorConverter::Input::GrayAlpha: return ColorSpace::Model::Gray;
    case ColorConverter::Input::CMYK:
    case ColorConverter::Input::InvertedCMYK: return ColorSpace::Model::CMYK;
    default: return ColorSpace::Model::RGB;
    }
}

// Conversions without a profile.
void convertByFormula(ColorConverter::Input input, const uint8_t* in, uint8_t* out, size_t pixels) {
    using Input = ColorConverter::Input;
    // The output always moves by 4 bytes, the input by as many as the case consumes; those steps
    // must match bytesPerPixel.
    for (size_t i = 0; i < pixels; ++i, out += 4) {
        switch (input) {
        case Input::RGB:
            out[0] = in[0], out[1] = in[1], out[2] = in[2], out[3] = 255;
            in += 3;
            break;
        case Input::RGBA:
            std::memcpy(out, in, 4);
            in += 4;
            break;
        case Input::Gray:
            out[0] = out[1] = out[2] = in[0], out[3] = 255;
            in += 1;
            break;
        case Input::GrayAlpha:
            out[0] = out[1] = out[2] = in[0], out[3] = in[1];
            in += 2;
            break;
        case Input::CMYK:
        case Input::InvertedCMYK: {
            // Remaining light per ink: (255 - c)(255 - k) / 255.
            const bool inverted = input == Input::InvertedCMYK;
            // Inverted samples already are the remaining light, so only the others are subtracted
            // from 255.
            unsigned k = inverted ? in[3] : 255u - in[3];
            for (int c = 0; c < 3; ++c) {
                unsigned light = inverted ? in[c] : 255u - in[c];
                // Adding 127 rounds to the nearest value: ink 55 and black 55 leave 200 and 200,
                // and (40000 + 127) / 255 = 157. The largest case, 65152 / 255, is 255 and still
                // fits a byte.
                out[c] = uint8_t((light * k + 127) / 255);
            }
            out[3] = 255;
            in += 4;
            break;
        }
        }
    }
}

}  // namespace

ColorSpace::ColorSpace(Model model, std::string name, Data iccProfile)
    : model_(model), name_(std::move(name)), iccProfile_(std::move(iccProfile)) {}

const std::shared_ptr<const ColorSpace>& ColorSpace::sRGB() {
    // Made on first use and kept for the life of the program, so the returned reference stays
    // valid. The empty profile is what makes isSRGB true and sends toSRGB to the formulas.
    static const auto space = std::make_shared<const ColorSpace>(Model::RGB, "sRGB IEC61966-2.1", Data{});
    return space;
}

const std::shared_ptr<const ColorSpace>& ColorSpace::gray() {
    static const auto space = std::make_shared<const ColorSpace>(Model::Gray, "Generic Gray", Data{});
    return space;
}

std::shared_ptr<const ColorSpace> ColorSpace::withICCProfile(const uint8_t* bytes, size_t length) {
    installErrorHandler();
    // lcms2 takes the length as 32 bits; a larger one would be cut by the cast below.
    if (!bytes || length == 0 || length > UINT32_MAX) return nullptr;
    cmsHPROFILE profile = cmsOpenProfileFromMem(bytes, cmsUInt32Number(length));
    if (!profile) {
        logFormat("ColorSpace: unreadable ICC profile of %zu bytes ignored", length);
        return nullptr;
    }
    Model model;
    switch (cmsGetColorSpace(profile)) {
    case cmsSigRgbData: model = Model::RGB; break;
    case cmsSigGrayData: model = Model::Gray; break;
    case cmsSigCmykData: model = Model::CMYK; break;
    default:
        logFormat("ColorSpace: ICC profile of an unsupported colour model ignored");
        // The handle is not owned by any object, so each way out after the open has to close it.
        cmsCloseProfile(profile);
        return nullptr;
    }
    // The description is read from the open profile and so must come before the close.
    std::string name = profileDescription(profile);
    cmsCloseProfile(profile);
    // The bytes are copied, so the caller's buffer may go once this returns.
    return std::make_shared<const ColorSpace>(model, std::move(name), Data(bytes, bytes + length));
}

// Matches whole names, case included: "sRGB" is found, "srgb" is not. The names of the two
// built-in spaces are in the lists, so they lead back to the same objects; a profile's description
// gives null unless it happens to equal a listed name.
std::shared_ptr<const ColorSpace> ColorSpace::named(std::string_view name) {
    static constexpr std::string_view rgbNames[] = {"sRGB", "sRGB IEC61966-2.1", "Generic RGB",
                                                    "NSCalibratedRGBColorSpace", "NSDeviceRGBColorSpace",
                                                    "Device RGB"};
    static constexpr std::string_view grayNames[] = {"Generic Gray", "NSCalibratedWhiteColorSpace",
                                                     "NSDeviceWhiteColorSpace", "Device Gray"};
    if (std::find(std::begin(rgbNames), std::end(rgbNames), name) != std::end(rgbNames)) return sRGB();
    if (std::find(std::begin(grayNames), std::end(grayNames), name) != std::end(grayNames)) return gray();
    return nullptr;
}

std::string ColorSpace::description() const {
    const char* model = model_ == Model::RGB ? "RGB" : model_ == Model::Gray ? "Gray" : "CMYK";
    return std::string("<ColorSpace ") + model + " \"" + name_ + "\">";
}

size_t bytesPerPixel(ColorConverter::Input input) {
    switch (input) {
    case ColorConverter::Input::RGB: return 3;
    case ColorConverter::Input::Gray: return 1;
    case ColorConverter::Input::GrayAlpha: return 2;
    // Covers RGBA and both CMYK kinds.
    default: return 4;
    }
}

std::unique_ptr<ColorConverter> ColorConverter::toSRGB(const ColorSpace& space, Input input) {
    installErrorHandler();
    // A profile whose model does not fit the samples is passed over, for example an RGB profile
    // with CMYK samples; these then go through the device formula. This converter has a null
    // transform but is usable, unlike the null pointer returned when lcms2 fails.
    if (space.iccProfile().empty() || space.model() != modelOf(input))
        return std::unique_ptr<ColorConverter>(new ColorConverter(input, nullptr));
    const Data& icc = space.iccProfile();
    cmsHPROFILE source = cmsOpenProfileFromMem(icc.data(), cmsUInt32Number(icc.size()));
    cmsHPROFILE target = cmsCreate_sRGBProfile();
    cmsHTRANSFORM transform = nullptr;
    if (source && target) {
        // lcms2 leaves extra channels alone unless told to copy them, so alpha would be missing
        // from the output without this flag.
        cmsUInt32Number flags = inputHasAlpha(input) ? cmsFLAGS_COPY_ALPHA : 0;
        transform = cmsCreateTransform(source, lcmsFormat(input), target,
                                       inputHasAlpha(input) ? TYPE_RGBA_8 : TYPE_RGB_8,
                                       INTENT_PERCEPTUAL, flags | cmsFLAGS_NOCACHE);
    }
    // A finished transform no longer needs its profiles. Each is tested on its own, because one
    // may have opened when the other did not.
    if (source) cmsCloseProfile(source);
    if (target) cmsCloseProfile(target);
    if (!transform) {
        logFormat("ColorSpace: no transform from \"%s\" to sRGB", space.name().c_str());
        return nullptr;
    }
    return std::unique_ptr<ColorConverter>(new ColorConverter(input, transform));
}

ColorConverter::~ColorConverter() {
    if (transform_) cmsDeleteTransform(static_cast<cmsHTRANSFORM>(transform_));
}

void ColorConverter::convert(const uint8_t* in, uint8_t* out, size_t pixels) const {
    if (!transform_) {
        convertByFormula(input_, in, out, pixels);
        return;
    }
    if (inputHasAlpha(input_)) {
        cmsDoTransform(static_cast<cmsHTRANSFORM>(transform_), in, out, cmsUInt32Number(pixels));
        // Alpha is read from the input after the colours were written, so `in` and `out` must not
        // overlap here. Pixel 2 takes its alpha from in[5] and stores it in out[11].
        if (input_ == Input::GrayAlpha)  // COPY_ALPHA moves the alpha byte along
            for (size_t i = 0; i < pixels; ++i) out[i * 4 + 3] = in[i * 2 + 1];
        return;
    }
    // The transform writes packed R, G, B at the front of `out`; spread them backwards into R, G, B, A.
    cmsDoTransform(static_cast<cmsHTRANSFORM>(transform_), in, out, cmsUInt32Number(pixels));
    // With 2 pixels the transform fills bytes 0 to 5. Pixel 1 moves first, from 3-5 to 4-7, then
    // pixel 0 gets its alpha at byte 3; going forwards, that alpha would overwrite pixel 1's red.
    // The test before the decrement keeps the unsigned index right for 0 pixels.
    for (size_t i = pixels; i-- > 0;) {
        // All three are read before any is written, since the two ranges overlap: for pixel 1,
        // writing red to byte 4 would destroy its green.
        uint8_t r = out[i * 3], g = out[i * 3 + 1], b = out[i * 3 + 2];
        out[i * 4] = r, out[i * 4 + 1] = g, out[i * 4 + 2] = b, out[i * 4 + 3] = 255;
    }
}

}  // namespace platform::image
