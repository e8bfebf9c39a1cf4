#pragma once
// PVTextureTilesForImage: texture tiles of an image file at a scale, never above the file's own
// pixel size. createBitmap reads the file whole (PVFileRefController), picks the frame with the
// largest area and decodes it at the drawn size into a locked bitmap: a JPEG at the smallest M/8
// scale not below that size, then resampled with high quality (no full-size decode). The picture is
// drawn as stored in the file: no orientation is applied. A picture that would exceed what a locked
// bitmap holds (64 megapixels, 131072 pixels a row) is made at the largest scale that fits, its
// logical size kept (logged); declared sizes the decoders refuse give -50.
//
// Also the base of the external-bitmap tiles. Threads: createBitmap runs on the loading queue or the
// caller's thread, touching only its own fields, the file and the new buffer; see PVTextureTiles for
// the rest.
#include <PVCore/render/PVTextureTiles.h>

#include <Platform/foundation/Synchronized.h>
#include <Platform/foundation/Types.h>
#include <Platform/foundation/URL.h>
#include <Platform/image/ImageSource.h>

#include <memory>
#include <string>

class PVTextureTilesForImage : public PVTextureTiles {
public:
    using ImageSourcePtr = std::shared_ptr<platform::image::ImageSource>;

    // url = the file URL of the path; uti and fileData none.
    void initWithFile(const std::string& path, double scale, ColorSpacePtr colorSpace, ContextPtr displayContext,
                      ContextPtr loadContext);

    // 0, or: -50 for no image source or no image in it, the render's status otherwise (each logged).
    int32_t createBitmap() override;
    // A source over fileData when there is some, else over the file at url; none when neither
    // reads as an image. Sets uti.
    ImageSourcePtr newImageSource();
    // The pixel size of the source's frame with the largest area (the first of equals); (0, 0)
    // without frames.
    static platform::Size sizeOfImageSource(const platform::image::ImageSource& source);

    platform::URL url() const { return url_.load(); }
    void setUrl(platform::URL url) { url_.store(std::move(url)); }
    std::string uti() const { return uti_.load(); }
    // The file's bytes, held only while createBitmap runs.
    std::shared_ptr<const platform::Data> fileData() const { return fileData_.load(); }

private:
    platform::Synchronized<platform::URL> url_;
    platform::Synchronized<std::string> uti_;
    platform::Synchronized<std::shared_ptr<const platform::Data>> fileData_;
};
