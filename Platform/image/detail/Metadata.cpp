/*
 * Reads an image's EXIF and IPTC tags through exiv2 into dictionaries, along with its orientation,
 * resolution and embedded JPEG thumbnail. readMetadata() sets the library up once per process,
 * then sorts EXIF tags by group and turns their values into plain numbers, strings or arrays.
 * Orientation and resolution are looked up again in the same data and kept only when their values
 * make sense. An exception from exiv2 is logged and ends the reading, and what was gathered until
 * then is returned.
 */
#include <Platform/image/detail/Metadata.h>

#include <Platform/foundation/Log.h>

#include <exiv2/exiv2.hpp>

#include <mutex>

namespace platform::image::detail {

namespace {

// exiv2 ends its messages with a newline, removed here as each one becomes a log entry. A null
// message is logged as empty text.
void logExiv2(int level, const char* message) {
    std::string text = message ? message : "";
    while (!text.empty() && text.back() == '\n') text.pop_back();
    logFormat("exiv2 %s: %s", level >= Exiv2::LogMsg::error ? "error" : "warning", text.c_str());
}

void initialiseOnce() {
    static std::once_flag once;
    // The XMP parser's set-up is not thread-safe, and the log level and handler are global to
    // exiv2. call_once makes concurrent first callers wait until all three are done.
    std::call_once(once, [] {
        Exiv2::XmpParser::initialize();
        Exiv2::LogMsg::setLevel(Exiv2::LogMsg::error);
        Exiv2::LogMsg::setHandler(logExiv2);
    });
}

// One EXIF value: text as a string, numbers as integers or doubles (rationals divided out), several
// components as an array; kinds without a plain reading are left out.
bool exifValue(const Exiv2::Exifdatum& datum, Value& out) {
    const Exiv2::TypeId type = datum.typeId();
    if (type == Exiv2::asciiString) {
        // EXIF text is stored with its terminating NUL, which would otherwise become part of the
        // string.
        std::string text = datum.toString();
        while (!text.empty() && text.back() == '\0') text.pop_back();
        out = text;
        return true;
    }
    const bool real = type == Exiv2::unsignedRational || type == Exiv2::signedRational || type == Exiv2::tiffFloat ||
                      type == Exiv2::tiffDouble;
    const bool integer = type == Exiv2::unsignedByte || type == Exiv2::unsignedShort || type == Exiv2::unsignedLong ||
                         type == Exiv2::signedByte || type == Exiv2::signedShort || type == Exiv2::signedLong ||
                         type == Exiv2::tiffIfd;
    if (!real && !integer) return false;
    const long count = datum.count();
    // Longer lists are left out whole rather than cut; `out` is untouched whenever the answer is
    // false.
    if (count <= 0 || count > 4096) return false;
    const bool rational = type == Exiv2::unsignedRational || type == Exiv2::signedRational;
    auto component = [&](long i) -> Value {
        if (rational) {
            const Exiv2::Rational r = datum.toRational(i);
            // Divided as doubles, so an exposure of 1/200 gives 0.005 where integers would give 0.
            // A zero denominator gives 0.0.
            return r.second != 0 ? double(r.first) / double(r.second) : 0.0;
        }
        if (real) return double(datum.toFloat(i));
        return long(datum.toLong(i));
    };
    if (count == 1) {
        out = component(0);
        return true;
    }
    Array values;
    for (long i = 0; i < count; ++i) values.push_back(component(i));
    out = Value(std::move(values));
    return true;
}

// The names the image properties use where exiv2 names a tag otherwise.
std::string exifName(const std::string& tagName) {
    if (tagName == "FocalLengthIn35mmFilm") return "FocalLenIn35mmFilm";
    return tagName;
}

std::string iptcName(const std::string& tagName) {
    if (tagName == "Caption") return "Caption/Abstract";
    return tagName;
}

// Tags the properties always give as a list, however many components they hold.
bool isListTag(const std::string& name) { return name == "ISOSpeedRatings"; }

// 0 when the tag is absent or empty, which the caller takes as unstated.
double resolution(const Exiv2::ExifData& exif, const char* key) {
    auto it = exif.findKey(Exiv2::ExifKey(key));
    return it != exif.end() && it->count() > 0 ? double(it->toFloat(0)) : 0;
}

}  // namespace

Metadata readMetadata(const Data& bytes) {
    initialiseOnce();
    Metadata m;
    try {
        auto image = Exiv2::ImageFactory::open(bytes.data(), long(bytes.size()));
        if (!image.get()) return m;
        image->readMetadata();
        const Exiv2::ExifData& exif = image->exifData();
        for (const Exiv2::Exifdatum& datum : exif) {
            const std::string group = datum.groupName();
            // Tags of other groups, such as maker notes and the thumbnail's own directory, are
            // skipped.
            Dictionary* target = group == "Photo" ? &m.exif : group == "Image" ? &m.tiff : group == "GPSInfo" ? &m.gps : nullptr;
            Value value;
            if (!target || !exifValue(datum, value)) continue;
            const std::string name = exifName(datum.tagName());
            // A single component comes from exifValue() as a plain number, so a speed of 400 is
            // wrapped here as a list of one.
            if (isListTag(name) && !value.isArray()) value = Value(Array{std::move(value)});
            (*target)[name] = std::move(value);
        }
        auto orientation = exif.findKey(Exiv2::ExifKey("Exif.Image.Orientation"));
        if (orientation != exif.end() && orientation->count() > 0) {
            long o = orientation->toLong(0);
            // Only 1 to 8 are defined; anything else leaves the default in place.
            if (o >= 1 && o <= 8) m.orientation = int(o);
        }
        double x = resolution(exif, "Exif.Image.XResolution"), y = resolution(exif, "Exif.Image.YResolution");
        // Inches are EXIF's default when the unit is missing. Unit 3 is centimetres, so 100
        // becomes 254 per inch; with any other unit the dpi stays unset.
        long unit = 2;
        auto unitDatum = exif.findKey(Exiv2::ExifKey("Exif.Image.ResolutionUnit"));
        if (unitDatum != exif.end() && unitDatum->count() > 0) unit = unitDatum->toLong(0);
        if (x > 0 && y > 0 && (unit == 2 || unit == 3)) {
            const double perInch = unit == 3 ? 2.54 : 1.0;
            m.dpiWidth = x * perInch;
            m.dpiHeight = y * perInch;
        }
        if (!exif.empty()) {
            Exiv2::ExifThumbC thumb(exif);
            if (std::string(thumb.mimeType()) == "image/jpeg") {
                Exiv2::DataBuf buffer = thumb.copy();
                if (buffer.size_ > 0) m.thumbnail.assign(buffer.pData_, buffer.pData_ + buffer.size_);
            }
        }
        for (const Exiv2::Iptcdatum& datum : image->iptcData()) {
            const std::string name = iptcName(datum.tagName());
            Value text = datum.toString();
            // Repeatable data sets, such as keywords, become a list even when only one is present.
            // For the others a later value replaces an earlier one.
            if (Exiv2::IptcDataSets::dataSetRepeatable(datum.tag(), datum.record())) {
                Value& list = m.iptc[name];
                list.push_back(std::move(text));
            } else {
                m.iptc[name] = std::move(text);
            }
        }
    } catch (const std::exception& e) {
        logFormat("Image metadata not read: %s", e.what());
    }
    return m;
}

}  // namespace platform::image::detail
