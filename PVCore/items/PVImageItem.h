#pragma once
// PVImageItem: the visual item that shows a still picture, a file in any format the image decoders
// read, or page 1 of a PDF. On top of the visual item it knows the media's pixel size and EXIF
// orientation (read from the file when first needed), the rotation that shows the picture upright,
// makes a 256-pixel thumbnail in the background, colour-corrected like the item, and takes over a
// master item's content in a smart group. Its forms are those of the visual item, under "class"
// "PVImageItem".
//
// Threads: the size and orientation sit under a mutex of their own (the playback engine asks for
// them too) and are read from the file on the asking thread; do not ask on the main loop for a slow
// volume. Thumbnails are decoded on the concurrent background queue, each reader holding the
// VQFileLock of its media file, and handed to the item on the main queue.
#include <PVCore/items/PVVisualItem.h>

#include <Platform/foundation/Geometry.h>

#include <cstdint>
#include <functional>
#include <type_traits>
#include <utility>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

class PVFileRef;

class PVImageItem : public PVVisualItem {
public:
    static constexpr double kThumbnailMaxSize = 256;

    // A new item of class T made by initWithFileRef.
    template <class T = PVImageItem>
    static std::shared_ptr<T> imageItemWithFileRef(const std::shared_ptr<PVFileRef>& fileRef,
                                                   const std::shared_ptr<PVDocument>& document,
                                                   const std::shared_ptr<platform::Object>& parent) {
        static_assert(std::is_base_of_v<PVImageItem, T>, "image items derive from PVImageItem");
        auto item = platform::make<T>();
        if (!item->initWithFileRef(fileRef, document, parent)) return nullptr;
        return item;
    }

    // The element's construction, then the reference as media and original reference (storage, no
    // size read), the default stroke width, the stage colour (opaque black without settings) as
    // stroke and fill colour, an opaque envelope, and an update (which loads the thumbnail).
    virtual bool initWithFileRef(const std::shared_ptr<PVFileRef>& fileRef, const std::shared_ptr<PVDocument>& document,
                                 const std::shared_ptr<platform::Object>& parent);

    // The slide element's setter, an update, then a fresh read of size and orientation.
    void setFileRef(const std::shared_ptr<PVFileRef>& fileRef) override;

    // The media's pixel size, read first while a side is below 0.5 (an unreadable file is tried on
    // every query and gives zero).
    platform::Size originalSize() const override;
    // The same with the sides exchanged for orientations 5 to 8.
    platform::Size rotatedSize() const override;
    // From the orientation read so far (no file read): 3 -> 180, 5 and 8 -> 90, 6 and 7 -> -90.
    double preferredRotation() const override;
    bool needsRotating() const override;
    bool canUseColorCorrection() const override { return true; }
    bool allowSmartGroup() const override { return true; }
    // NO for JPEG media, YES otherwise.
    bool thumbnailIsTransparent() const override;
    // From the thumbnail file when it reads, else from the media (long side 256, an embedded
    // thumbnail allowed) saved uncorrected as the thumbnail file; corrected at each load. Nothing
    // while a thumbnail is held or without a document.
    void loadThumbnailImage() override;
    // Takes the master's media, border and colour correction through the undoable setters, counts a
    // placeholder replacement, refits when asked and forgets the thumbnail. NO for the item itself.
    bool updateContentWithMasterVisualItem(const std::shared_ptr<PVVisualItem>& master, bool adjustTransforms) override;
    std::string mediaType() const override { return "image"; }
    std::string description() const override;

    static std::vector<std::string> codingClasses();

    // Test hook: called on the decoding thread with `true` just after the media file's lock is
    // taken and with `false` just before it is released.
    static void setThumbnailReadHookForTesting(std::function<void(bool reading)> hook);

protected:
    std::shared_ptr<PVModelElement> newInstance() const override;

private:
    // Size and orientation from the readable media file (PDF: the page box at 2.5 pixels a point,
    // orientation 0).
    void readImageSize() const;
    // Reads when a side is below 0.5; answers size and orientation.
    std::pair<platform::Size, int32_t> imageInfo() const;

    mutable std::mutex imageInfoMutex_;
    mutable platform::Size imageSize_;
    mutable int32_t imageOrientation_ = 0;
};
