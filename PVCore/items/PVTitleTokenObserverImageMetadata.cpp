/*
 * Fills the image tokens from the last image that comes before the title in its slide's visual
 * items. prepare picks this target on the main thread and then watches the slide's items and the
 * target's file; changes lead to coalesced calls that pick again or drop the cached image. On the
 * rendering thread, the metadata kinds fetch the target's metadata, look up a key path and format
 * what they find, while the filename kind needs only the original file reference. A missing or
 * unusable value gives no text, and the token is then replaced by "".
 */
#include <PVCore/items/PVTitleTokenObserverImageMetadata.h>

#include <PVCore/document/PVFileRef.h>
#include <PVCore/document/PVImageIO.h>
#include <PVCore/items/PVImageItem.h>
#include <PVCore/items/PVSlide.h>
#include <PVCore/items/PVTitleItem.h>

#include <Platform/foundation/DateFormatter.h>
#include <Platform/foundation/KeyValueChangeScope.h>

#include <cmath>
#include <cstdio>
#include <filesystem>

using platform::DateFormatter;
using platform::Value;

namespace {

// The pattern must take exactly one double. The buffer is large enough for the callers: the
// largest finite float has 39 digits before the point.
std::string format(const char* pattern, double value) {
    char text[64];
    std::snprintf(text, sizeof text, pattern, value);
    return text;
}

// "<prefix>%d<suffix>" of the whole number when the value lies less than 0.05 above it, else
// "<prefix>%.1f<suffix>"; nothing for a value that is not a finite number in range.
std::optional<std::string> wholeOrOneDecimal(const Value& value, const char* prefix, const char* suffix) {
    if (value.isNull()) return std::nullopt;
    const float x = float(value.doubleValue());
    // The limit lies below the largest 32-bit int, so the conversion to int further down cannot
    // overflow.
    if (!std::isfinite(x) || std::fabs(x) >= 2e9f) return std::nullopt;
    const float whole = std::floor(x);
    // 4.04 gives "4" and 2.8 gives "2.8". The margin applies only above the whole number: 2.97 is
    // rounded by the format to "3.0".
    if (x - whole < 0.05f) return prefix + std::to_string(int(whole)) + suffix;
    return prefix + format("%.1f", x) + suffix;
}

// The value at a key path of the metadata, split at "." only ("{IPTC}.Caption/Abstract").
Value metadataValue(const Value& metadata, std::string_view keyPath) {
    // The pointer walks inside the caller's metadata, and only the value found is returned as a
    // copy. "{Exif}.FNumber" first finds the dictionary "{Exif}", then "FNumber" in it.
    const Value* value = &metadata;
    while (true) {
        // Also ends the search for null metadata, so the kinds need no check of their own for a
        // missing file.
        if (!value->isDictionary()) return Value();
        const size_t dot = keyPath.find('.');
        // Without a further dot, substr takes the whole rest as the last key.
        value = value->find(std::string(keyPath.substr(0, dot)));
        if (!value) return Value();
        if (dot == std::string_view::npos) return *value;
        keyPath.remove_prefix(dot + 1);
    }
}

// The first of the key paths that holds a value.
Value firstValue(const Value& metadata, std::initializer_list<std::string_view> keyPaths) {
    // The order is the priority; only a null value moves the search on to the next path.
    for (std::string_view keyPath : keyPaths)
        if (Value value = metadataValue(metadata, keyPath); !value.isNull()) return value;
    return Value();
}

std::optional<std::string> text(const Value& value) {
    // Null stays "no value", while numbers and other values are turned into their string form.
    if (value.isNull()) return std::nullopt;
    return value.isString() ? value.asString() : value.stringValue();
}

}  // namespace

// ---- Target ----

void PVTitleTokenObserverImageMetadata::prepare() {
    PVTitleTokenObserver::prepare();
    // Must follow the base's steps: they set `active`, which decides whether a new target drops
    // the cached image.
    _setTargetImageItem();
    // The path runs from the observer over the title to its slide, so a move to another slide
    // counts as well as a change of the items. Several changes in a row end in one new pick.
    observe("parentElement.parentElement.visualItems", [](PVTitleTokenObserver& self) {
        self.performCoalesced("_setTargetImageItem", [](PVTitleTokenObserver& observer) {
            // The cast holds because performCoalesced hands back the observer it was called on,
            // which is of this class.
            static_cast<PVTitleTokenObserverImageMetadata&>(observer)._setTargetImageItem();
        });
    });
    // Follows the target when it is replaced, because setTargetImageItem announces the change of
    // the first key in this path.
    observe("targetImageItem.fileRef", [](PVTitleTokenObserver& self) {
        if (self.documentAllowsUpdates() && self.isActive())
            self.performCoalesced("discardCachedImage",
                                  [](PVTitleTokenObserver& observer) { observer.discardCachedImage(); });
    });
}

std::shared_ptr<PVImageItem> PVTitleTokenObserverImageMetadata::_targetImageItem() const {
    const auto title = titleItem();
    const auto slide = title ? std::dynamic_pointer_cast<PVSlide>(title->parentElement()) : nullptr;
    if (!slide) return nullptr;
    const auto items = slide->visualItems();
    std::shared_ptr<PVImageItem> target;
    // Each image met replaces the one before. For image A, image B, title, image C the target is
    // B; a title in first place has none.
    for (const auto& item : items) {
        if (item == title) return target;
        if (auto image = std::dynamic_pointer_cast<PVImageItem>(item)) target = std::move(image);
    }
    return nullptr;  // the title is not among its slide's items
}

void PVTitleTokenObserverImageMetadata::_setTargetImageItem() {
    const auto old = targetImageItem();
    auto target = _targetImageItem();
    // Compared before the move below, which leaves `target` empty.
    const bool changed = target != old;
    setTargetImageItem(std::move(target));
    if (changed && isActive() && documentAllowsUpdates())
        performCoalesced("discardCachedImage", [](PVTitleTokenObserver& observer) { observer.discardCachedImage(); });
}

void PVTitleTokenObserverImageMetadata::setTargetImageItem(std::shared_ptr<PVImageItem> item) {
    // The scope has to enclose the store so that observers of "targetImageItem" and of paths
    // through it learn of the change.
    platform::KeyValueChangeScope change(*this, "targetImageItem");
    targetImageItem_.store(std::move(item));
}

Value PVTitleTokenObserverImageMetadata::metadata() const {
    // The local pointers keep the image and its file reference alive while the main thread may set
    // another target.
    const auto target = targetImageItem();
    const auto fileRef = target ? target->fileRef() : nullptr;
    if (!fileRef || !fileRef->fileExists()) return Value();
    return PVImageIO::metadataForFile(fileRef->path());
}

Value PVTitleTokenObserverImageMetadata::valueForKey(const std::string& key) const {
    // Makes the target reachable by key, as the observed path "targetImageItem.fileRef" needs.
    if (key == "targetImageItem") return Value(targetImageItem());
    return PVTitleTokenObserver::valueForKey(key);
}

// ---- Values ----

std::optional<std::string> PVTitleTokenObserverImageFilename::renderedStringForTokenString() const {
    const auto target = targetImageItem();
    // Takes the original file's name, while metadata() reads the current file. The file need not
    // exist for its name to be shown.
    const auto original = target ? target->originalFileRef() : nullptr;
    const std::string path = original ? original->path() : std::string();
    if (path.empty()) return std::nullopt;
    return std::filesystem::path(path).filename().string();
}

std::optional<std::string> PVTitleTokenObserverImageTitle::renderedStringForTokenString() const {
    return text(metadataValue(metadata(), "{IPTC}.ObjectName"));
}

std::optional<std::string> PVTitleTokenObserverImageCaption::renderedStringForTokenString() const {
    // The IPTC caption wins over the TIFF description.
    return text(firstValue(metadata(), {"{IPTC}.Caption/Abstract", "{TIFF}.ImageDescription"}));
}

namespace {

std::optional<std::string> captureText(const Value& metadata, DateFormatter::Style dateStyle,
                                       DateFormatter::Style timeStyle) {
    // The time of taking wins over the time of digitizing. The second is used only when the first
    // is missing, not when it cannot be parsed.
    const Value stamp = firstValue(metadata, {"{Exif}.DateTimeOriginal", "{Exif}.DateTimeDigitized"});
    if (!stamp.isString()) return std::nullopt;
    // Exif writes dates with colons, as in "2020:05:17 14:30:00", so the pattern must too. Text
    // that does not fit gives no value.
    const auto date = DateFormatter::withPattern("yyyy:MM:dd HH:mm:ss").dateFromString(stamp.asString());
    if (!date) return std::nullopt;
    return DateFormatter(dateStyle, timeStyle).stringFromDate(*date);
}

}  // namespace

std::optional<std::string> PVTitleTokenObserverImageCaptureDate::renderedStringForTokenString() const {
    return captureText(metadata(), DateFormatter::Style::Medium, DateFormatter::Style::None);
}

std::optional<std::string> PVTitleTokenObserverImageCaptureTime::renderedStringForTokenString() const {
    return captureText(metadata(), DateFormatter::Style::None, DateFormatter::Style::Short);
}

std::optional<std::string> PVTitleTokenObserverImageExposureTime::renderedStringForTokenString() const {
    const Value value = metadataValue(metadata(), "{Exif}.ExposureTime");
    if (value.isNull()) return std::nullopt;
    const float t = float(value.doubleValue());
    if (!std::isfinite(t)) return std::nullopt;
    // Long exposures keep one decimal even when whole: 2 gives "2.0s".
    if (t >= 1) return format("%.1fs", t);
    struct Step {
        double threshold;
        const char* text;
    };
    // Thresholds must fall from row to row, because the first one reached wins. Each lies below
    // the speed it stands for, so that nearby values are drawn to it: 0.01 misses 1/90 (0.0111)
    // but reaches 1/160 (0.00625) and gives "1/125s".
    static constexpr Step steps[] = {
        {1.0 / 3, "1/2s"},       {1.0 / 6, "1/4s"},       {1.0 / 12, "1/8s"},      {1.0 / 20, "1/15s"},
        {1.0 / 45, "1/30s"},     {1.0 / 90, "1/60s"},     {1.0 / 160, "1/125s"},   {1.0 / 350, "1/250s"},
        {1.0 / 750, "1/500s"},   {1.0 / 1500, "1/1000s"}, {1.0 / 3000, "1/2000s"}, {1.0 / 6000, "1/4000s"},
        {1.0 / 8000, "1/8000s"},
    };
    for (const Step& step : steps)
        if (double(t) >= step.threshold) return std::string(step.text);
    // Reached for times shorter than 1/8000 s, and for zero or negative values.
    return std::nullopt;
}

std::optional<std::string> PVTitleTokenObserverImageAperture::renderedStringForTokenString() const {
    const Value metadata = this->metadata();
    const Value apex = metadataValue(metadata, "{Exif}.ApertureValue");
    // The APEX value is turned into an f-number by 2^(value/2): 4 gives "f4", 3 gives 2.83 and so
    // "f2.8".
    if (!apex.isNull()) return wholeOrOneDecimal(Value(std::pow(2.0, apex.doubleValue() / 2)), "f", "");
    // FNumber already is the f-number and needs no conversion.
    return wholeOrOneDecimal(metadataValue(metadata, "{Exif}.FNumber"), "f", "");
}

std::optional<std::string> PVTitleTokenObserverImageFocalLength::renderedStringForTokenString() const {
    // The 35 mm equivalent wins over the lens's real focal length, so 50 and 75 are shown as
    // "50mm" and "75mm".
    return wholeOrOneDecimal(firstValue(metadata(), {"{Exif}.FocalLenIn35mmFilm", "{Exif}.FocalLength"}),
                             "", "mm");
}

std::optional<std::string> PVTitleTokenObserverImageISO::renderedStringForTokenString() const {
    const Value ratings = metadataValue(metadata(), "{Exif}.ISOSpeedRatings");
    // The ratings are expected as a list, whose first entry is shown; a plain number gives no
    // text.
    if (!ratings.isArray() || ratings.asArray().empty()) return std::nullopt;
    const Value& first = ratings.asArray().front();
    const double iso = first.doubleValue();
    // Checked as a double first, because converting a value outside int's range would be
    // undefined.
    if (!std::isfinite(iso) || std::fabs(iso) >= 2e9) return std::nullopt;
    return "ISO " + std::to_string(int(first.integerValue()));
}

// ---- The table ----

const PVTitleTokenKind& PVTitleTokenObserverImageFilename::kind() {
    // Titles are searched for exactly these strings. After a change to one, titles that hold the
    // old string no longer activate this kind.
    static const PVTitleTokenKind row{"<IMAGE-FILENAME>", "<BILD-DATEINAME>", "<IMAGE-FICHIER>",
                                      "TokenNameImageFilename", "Image Filename"};
    return row;
}

const PVTitleTokenKind& PVTitleTokenObserverImageTitle::kind() {
    static const PVTitleTokenKind row{"<IMAGE-TITLE>", "<BILD-TITEL>", "<IMAGE-TITRE>", "TokenNameImageTitle",
                                      "Image Title"};
    return row;
}

const PVTitleTokenKind& PVTitleTokenObserverImageCaption::kind() {
    static const PVTitleTokenKind row{"<IMAGE-CAPTION>", "<BILD-UNTERTITEL>", "<IMAGE-SOUS-TITRE>",
                                      "TokenNameImageCaption", "Image Caption"};
    return row;
}

const PVTitleTokenKind& PVTitleTokenObserverImageCaptureDate::kind() {
    // Date and time are separate kinds reading the same stamp, so a title may hold either or both.
    static const PVTitleTokenKind row{"<CAPTURE-DATE>", "<AUFNAHMEDATUM>", "<DATE-DE-CAPTURE>",
                                      "TokenNameImageCaptureDate", "Capture Date"};
    return row;
}

// The display names of the capture time, exposure time, focal length and ISO kinds are the capture
// date's, as the strings table has them.
const PVTitleTokenKind& PVTitleTokenObserverImageCaptureTime::kind() {
    static const PVTitleTokenKind row{"<CAPTURE-TIME>", "<AUFNAHMEZEIT>", "<TEMPS-DE-CAPTURE>",
                                      "TokenNameImageCaptureDate", "Capture Date"};
    return row;
}

const PVTitleTokenKind& PVTitleTokenObserverImageExposureTime::kind() {
    static const PVTitleTokenKind row{"<EXPOSURE-TIME>", "<BELICHTUNGSZEIT>", "<EXPOSITION>",
                                      "TokenNameImageCaptureDate", "Capture Date"};
    return row;
}

const PVTitleTokenKind& PVTitleTokenObserverImageAperture::kind() {
    static const PVTitleTokenKind row{"<APERTURE>", "<BLENDE>", "<OUVERTURE>", "TokenNameImageAperture", "Aperture"};
    return row;
}

const PVTitleTokenKind& PVTitleTokenObserverImageFocalLength::kind() {
    static const PVTitleTokenKind row{"<FOCAL-LENGTH>", "<BRENNWEITE>", "<FOCALE>", "TokenNameImageCaptureDate",
                                      "Capture Date"};
    return row;
}

const PVTitleTokenKind& PVTitleTokenObserverImageISO::kind() {
    // The closing bracket is part of the token, so "<ISO>" does not match inside "<ISO-SPEED>" or
    // "<ISO-WERT>".
    static const PVTitleTokenKind row{"<ISO-SPEED>", "<ISO-WERT>", "<ISO>", "TokenNameImageCaptureDate",
                                      "Capture Date"};
    return row;
}
