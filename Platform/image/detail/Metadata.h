#pragma once
// Metadata of an image file read through exiv2: the EXIF, TIFF and IPTC dictionaries under the
// tag names (exiv2's, but for "FocalLenIn35mmFilm" and the IPTC "Caption/Abstract", as image
// properties name them; "ISOSpeedRatings" always a list), the stored orientation, the EXIF
// resolution and the embedded thumbnail. Internal to Platform/image. Any thread (exiv2 is
// initialised once, its messages go to the log).
#include <Platform/foundation/Types.h>
#include <Platform/foundation/Value.h>

namespace platform::image::detail {

struct Metadata {
    Dictionary exif;  // "Photo" group
    Dictionary tiff;  // "Image" group (IFD 0)
    Dictionary gps;   // "GPSInfo" group
    Dictionary iptc;  // IPTC datasets; repeatable ones are arrays
    int orientation = 0;  // 1 to 8, 0 when not stored
    double dpiWidth = 0;  // from the EXIF resolution; 0 when unstated
    double dpiHeight = 0;
    Data thumbnail;  // the EXIF thumbnail as JPEG bytes, empty when there is none
};

// Whatever exiv2 can read of the bytes; empty parts when it reads nothing (failures are logged at
// most once per call and never thrown).
Metadata readMetadata(const Data& bytes);

}  // namespace platform::image::detail
