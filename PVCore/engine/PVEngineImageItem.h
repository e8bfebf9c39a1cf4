#pragma once
// PVEngineImageItem: shows one image file or PDF page of a slide. Its load takes the picture's
// tiles from the tile cache when tiles of about the asked scale are there (redoing its zooms for
// the cached scale), else reads and decodes the file under the file's lock and uploads the tiles on
// the load context; an unreplaced placeholder in the player shows the framework's "not-exportable"
// picture instead. A load that gives up is logged and counts as done, never drawn.
//
// Threads: made and given willLoad on the engine's thread; load and unload on the engine's loading
// queue (unload also on the thread that cleans the engine up). Never load on the frame thread.
#include <PVCore/engine/PVEngineVisualItem.h>

#include <memory>

class PVFileRef;
class PVImageItem;

class PVEngineImageItem : public PVEngineVisualItem {
public:
    using PVEngineVisualItem::PVEngineVisualItem;

    // The identifier of the player application, in which placeholders are not shown.
    static constexpr const char* kPlayerBundleIdentifier = "com.velqo.pvplayer";

    std::shared_ptr<PVImageItem> imageItem() const { return imageItem_.load(); }
    void setImageItem(std::shared_ptr<PVImageItem> item) { imageItem_.store(std::move(item)); }
    // The picture shown in place of a missing file (none: the item's own file); its transforms are
    // the factory's and are not redone for cached tiles.
    std::shared_ptr<PVFileRef> missingImageFile() const { return missingImageFile_.load(); }
    void setMissingImageFile(std::shared_ptr<PVFileRef> file) { missingImageFile_.store(std::move(file)); }
    // Whether the item's slide moves its items (the finish transform is then the last one).
    bool slideIsAnimated() const { return slideIsAnimated_.load(); }
    void setSlideIsAnimated(bool animated) { slideIsAnimated_.store(animated); }

    // NO for a placeholder never replaced when exporting or in the player application.
    bool _shouldRenderImage() const;
    // The same rule for a given running application.
    static bool shouldRenderImage(const PVImageItem& item, bool exporting, const std::string& bundleIdentifier);

    void load() override;
    void unload() override;

private:
    platform::Synchronized<std::shared_ptr<PVImageItem>> imageItem_;
    platform::Synchronized<std::shared_ptr<PVFileRef>> missingImageFile_;
    std::atomic<bool> slideIsAnimated_{false};
};
