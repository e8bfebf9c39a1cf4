#pragma once
// PVEngineTextureTilesCache: the uploaded texture tiles of image and title engine items, kept after
// use under their file and scale, so that a picture shown again on the next slide at about the same
// size takes the tiles already on the graphics card instead of being read, decoded and uploaded
// again. One process-wide instance; entries stay until removed (no size limit, no ageing), and an
// entry keeps its tiles, and so their textures, alive.
//
// Entries are kept apart by share group (the OpenGL contexts whose objects the tiles' textures
// are): a look-up answers only tiles of the asker's group, so an engine on its own context (a
// slide preview made while a show runs) never draws textures its context cannot name. Tiles
// without a context are of group 0.
//
// A look-up for an asked scale d takes, of the tiles stored for the file, the one whose scale is
// nearest d within [0.9 d, 2 d] (ties to the larger), so the answer does not depend on the order of
// storage.
//
// Threads: filled and consulted on the engine's loading queue and emptied by the engine's clean-up
// on its own thread; every operation takes the cache's mutex. Tiles are released outside it.
#include <PVCore/document/PVFileRef.h>
#include <PVCore/render/PVTextureTiles.h>

#include <Platform/foundation/Object.h>
#include <Platform/text/AttributedString.h>

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

// One visual item of the engine's preload slide, as the still-needed test compares it: the engine
// gathers these from the slide at its preload index (hidden items included).
struct PVEnginePreloadPicture {
    // The item's file: a title's cached image file, else the item's file reference.
    std::string path;
    // A title's text; none for other items.
    std::shared_ptr<const platform::text::AttributedString> text;
    // The engine's proposed texture scale for the item (PVProposedScaleForVisualItem).
    double proposedScale = 1;
};

class PVSlide;

class PVEngineTextureTilesCache : public platform::Object {
public:
    using TilesPtr = std::shared_ptr<PVTextureTiles>;
    // File key to scale key to tiles.
    using TilesDictionary = std::map<std::string, std::map<std::string, TilesPtr>>;
    // The pictures of the preload slide; none when the preload index is no valid slide index.
    using PreloadSlide = std::optional<std::vector<PVEnginePreloadPicture>>;

    // The pictures of the slide at the engine's preload index (none: no slide there), each visual
    // item's file and text with its proposed scale under the view's factors.
    static PreloadSlide preloadSlideWithSlide(const std::shared_ptr<PVSlide>& slide, double backingScaleFactor,
                                              double stageScaleFactor);

    static std::shared_ptr<PVEngineTextureTilesCache> sharedCache();

    // The share group of a loading context, else of a display context; 0 for neither.
    static std::uint64_t shareGroupOfContexts(const platform::gl::Context* loadContext,
                                              const platform::gl::Context* displayContext);
    // The share group of the tiles' contexts.
    static std::uint64_t shareGroupOfTiles(const TilesPtr& tiles);

    // The file reference's path; none for no reference.
    static std::optional<std::string> keyForFileRef(const std::shared_ptr<PVFileRef>& fileRef);
    // The scale in whole percent, "%d" of (scale x 100 + 0.5) truncated: 0.5 gives "50".
    static std::string keyForScale(double scale);

    // Stores the tiles, in their share group, under the file and the key of their own scale,
    // replacing what is stored there; no tiles remove the entry under "0" of group 0. Nothing
    // without a file key.
    void setTextureTiles(const TilesPtr& tiles, const std::shared_ptr<PVFileRef>& fileRef);
    // The stored tiles of the share group for the file whose scale is nearest the asked one
    // within [0.9 d, 2 d].
    TilesPtr textureTilesForFileRef(const std::shared_ptr<PVFileRef>& fileRef, double desiredScale,
                                    std::uint64_t shareGroup) const;
    // Removes what is stored for the file, in the tiles' share group, under the key of their scale.
    void removeTextureTiles(const TilesPtr& tiles, const std::shared_ptr<PVFileRef>& fileRef);
    void removeAllTextureTiles();
    void removeAllTextureTilesOfShareGroup(std::uint64_t shareGroup);

    // Whether an item of the preload slide shows the same file at a proposed scale q with
    // 0.9 s <= q <= 2 s, s the tiles' scale: then an unloading item keeps the tiles cached.
    bool engineStillNeedsTextureTiles(const TilesPtr& tiles, const std::shared_ptr<PVFileRef>& fileRef,
                                      const PreloadSlide& preloadSlide) const;
    // The same against the titles of the preload slide, matching their text by equality.
    bool engineStillNeedsTextureTiles(const TilesPtr& tiles, const platform::text::AttributedString& text,
                                      const PreloadSlide& preloadSlide) const;

    // What the share group holds.
    TilesDictionary textureTiles(std::uint64_t shareGroup) const;

private:
    mutable std::mutex mutex_;
    std::map<std::uint64_t, TilesDictionary> textureTiles_;
};
