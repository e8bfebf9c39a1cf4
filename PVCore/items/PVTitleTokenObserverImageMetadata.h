#pragma once
// PVTitleTokenObserverImageMetadata: the title-token kinds that show metadata of the image before
// the title on its slide (its target): the file name, the IPTC title and caption, the EXIF capture
// date and time, exposure time, aperture, focal length and ISO speed. The target is the last image
// item among the visual items behind the title; the metadata is read from the target's file each
// time the title renders ("{Exif}", "{IPTC}" and "{TIFF}" of PVImageIO::metadataForFile). A new
// target, or a new file of the target, drops the title's bitmap while the kind is active.
//
// Threads as PVTitleTokenObserver's; the target is synchronized, and the file is read on the
// rendering thread.
#include <PVCore/items/PVTitleTokenObserver.h>

#include <Platform/foundation/Synchronized.h>
#include <Platform/foundation/Value.h>

#include <memory>
#include <optional>
#include <string>

class PVImageItem;

class PVTitleTokenObserverImageMetadata : public PVTitleTokenObserver {
public:
    // The base's steps, the target set, then the slide's visual items and the target's file observed.
    void prepare() override;
    // The last image item among the slide's visual items before the title; none without one.
    std::shared_ptr<PVImageItem> _targetImageItem() const;
    // Stores the target (announced as "targetImageItem"); another target than before drops the
    // title's bitmap, coalesced, while active and the document allows updates.
    void _setTargetImageItem();
    std::shared_ptr<PVImageItem> targetImageItem() const { return targetImageItem_.load(); }
    void setTargetImageItem(std::shared_ptr<PVImageItem> item);
    // The target's file's properties; null without a target or an existing file.
    platform::Value metadata() const;

    // "targetImageItem" (read-only) besides the base's keys.
    platform::Value valueForKey(const std::string& key) const override;

private:
    platform::Synchronized<std::shared_ptr<PVImageItem>> targetImageItem_;
};

// The last path component of the target's original file.
class PVTitleTokenObserverImageFilename : public PVTitleTokenObserverImageMetadata {
public:
    static const PVTitleTokenKind& kind();
    const PVTitleTokenKind* tokenKind() const override { return &kind(); }
    std::optional<std::string> renderedStringForTokenString() const override;
};

// "{IPTC}.ObjectName".
class PVTitleTokenObserverImageTitle : public PVTitleTokenObserverImageMetadata {
public:
    static const PVTitleTokenKind& kind();
    const PVTitleTokenKind* tokenKind() const override { return &kind(); }
    std::optional<std::string> renderedStringForTokenString() const override;
};

// "{IPTC}.Caption/Abstract", else "{TIFF}.ImageDescription".
class PVTitleTokenObserverImageCaption : public PVTitleTokenObserverImageMetadata {
public:
    static const PVTitleTokenKind& kind();
    const PVTitleTokenKind* tokenKind() const override { return &kind(); }
    std::optional<std::string> renderedStringForTokenString() const override;
};

// "{Exif}.DateTimeOriginal", else "{Exif}.DateTimeDigitized" ("yyyy:MM:dd HH:mm:ss", a wall-clock
// time), in the user's locale: the medium date style without the time.
class PVTitleTokenObserverImageCaptureDate : public PVTitleTokenObserverImageMetadata {
public:
    static const PVTitleTokenKind& kind();
    const PVTitleTokenKind* tokenKind() const override { return &kind(); }
    std::optional<std::string> renderedStringForTokenString() const override;
};

// The same date with the short time style and no date.
class PVTitleTokenObserverImageCaptureTime : public PVTitleTokenObserverImageMetadata {
public:
    static const PVTitleTokenKind& kind();
    const PVTitleTokenKind* tokenKind() const override { return &kind(); }
    std::optional<std::string> renderedStringForTokenString() const override;
};

// "{Exif}.ExposureTime" in seconds: "%.1fs" from one second up, else the nearest customary
// fraction at or above it down to "1/8000s"; shorter times give nothing.
class PVTitleTokenObserverImageExposureTime : public PVTitleTokenObserverImageMetadata {
public:
    static const PVTitleTokenKind& kind();
    const PVTitleTokenKind* tokenKind() const override { return &kind(); }
    std::optional<std::string> renderedStringForTokenString() const override;
};

// The f-number of "{Exif}.ApertureValue" (APEX: 2 to the power A / 2), else "{Exif}.FNumber":
// "f%d" when within 0.05 above a whole number, else "f%.1f".
class PVTitleTokenObserverImageAperture : public PVTitleTokenObserverImageMetadata {
public:
    static const PVTitleTokenKind& kind();
    const PVTitleTokenKind* tokenKind() const override { return &kind(); }
    std::optional<std::string> renderedStringForTokenString() const override;
};

// "{Exif}.FocalLenIn35mmFilm", else "{Exif}.FocalLength": "%dmm" or "%.1fmm" as for the aperture.
class PVTitleTokenObserverImageFocalLength : public PVTitleTokenObserverImageMetadata {
public:
    static const PVTitleTokenKind& kind();
    const PVTitleTokenKind* tokenKind() const override { return &kind(); }
    std::optional<std::string> renderedStringForTokenString() const override;
};

// "ISO %d" of the first entry of "{Exif}.ISOSpeedRatings".
class PVTitleTokenObserverImageISO : public PVTitleTokenObserverImageMetadata {
public:
    static const PVTitleTokenKind& kind();
    const PVTitleTokenKind* tokenKind() const override { return &kind(); }
    std::optional<std::string> renderedStringForTokenString() const override;
};
