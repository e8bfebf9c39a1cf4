#pragma once
// PVEngineTitleItem: shows one title of a slide from its pre-rendered image. Its load takes cached
// tiles of the title's image file when there are some, else the title's bitmap (read back from its
// PNG or rendered) under the title's lock, drawn into a locked buffer and uploaded; the title's
// bitmap then leaves memory, the file stays. A load that gives up is logged and counts as done.
//
// Threads: as PVEngineImageItem.
#include <PVCore/engine/PVEngineVisualItem.h>

#include <memory>

class PVTitleItem;

class PVEngineTitleItem : public PVEngineVisualItem {
public:
    using PVEngineVisualItem::PVEngineVisualItem;

    std::shared_ptr<PVTitleItem> titleItem() const { return titleItem_.load(); }
    void setTitleItem(std::shared_ptr<PVTitleItem> item) { titleItem_.store(std::move(item)); }

    void load() override;
    void unload() override;

private:
    platform::Synchronized<std::shared_ptr<PVTitleItem>> titleItem_;
};
