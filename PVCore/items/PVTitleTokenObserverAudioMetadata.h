#pragma once
// PVTitleTokenObserverAudioMetadata: the title-token kinds that list the show's music (song names,
// albums, artists, web addresses: the sorted distinct values of the music items) or give the
// credits of all its audio items. Values an item lacks are asked of the authoring application: a
// copy of the item is posted synchronously as "updateAudioItemMetadata" for an observer to fill in
// (nothing in the core framework observes it). Every "updateAudioCredits" an audio item posts drops
// the title's bitmap while the kind is active.
//
// Threads as PVTitleTokenObserver's. The "updateAudioCredits" handler runs on the posting thread;
// values are read, and the metadata notification posted, on the rendering thread.
#include <PVCore/items/PVTitleTokenObserver.h>

#include <Platform/foundation/Value.h>

#include <atomic>
#include <memory>
#include <string>
#include <vector>

class PVAudioItem;
class PVSlideElement;

class PVTitleTokenObserverAudioMetadata : public PVTitleTokenObserver {
public:
    // The base's steps, then "updateAudioCredits" from any sender observed until destruction.
    void prepare() override;
    // Ends the key-path observations and marks the kind closing.
    void cleanup() override;
    bool isClosing() const { return isClosing_.load(); }
    void setIsClosing(bool closing) { isClosing_.store(closing); }

    // The sorted distinct strings of the key over the document's music items (a list value gives
    // each of its strings).
    std::vector<std::string> valuesForKey(const std::string& key) const;
    // The item's value of the key after asking the application to fill in a detached copy of the
    // item ("updateAudioItemMetadata", posted synchronously with the copy); null when still missing.
    static platform::Value valueForMissingKey(const std::string& key, const std::shared_ptr<PVAudioItem>& item);
    // The item's value of the key, asked of the application when the item has none.
    static platform::Value creditValue(const std::string& key, const std::shared_ptr<PVAudioItem>& item);

private:
    std::atomic<bool> isClosing_{false};
};

class PVTitleTokenObserverAudioSongs : public PVTitleTokenObserverAudioMetadata {
public:
    static const PVTitleTokenKind& kind();
    const PVTitleTokenKind* tokenKind() const override { return &kind(); }
    // The songs' names, one per line.
    std::optional<std::string> renderedStringForTokenString() const override;
};

class PVTitleTokenObserverAudioAlbums : public PVTitleTokenObserverAudioMetadata {
public:
    static const PVTitleTokenKind& kind();
    const PVTitleTokenKind* tokenKind() const override { return &kind(); }
    std::optional<std::string> renderedStringForTokenString() const override;
};

class PVTitleTokenObserverAudioArtists : public PVTitleTokenObserverAudioMetadata {
public:
    static const PVTitleTokenKind& kind();
    const PVTitleTokenKind* tokenKind() const override { return &kind(); }
    std::optional<std::string> renderedStringForTokenString() const override;
};

class PVTitleTokenObserverAudioURLs : public PVTitleTokenObserverAudioMetadata {
public:
    static const PVTitleTokenKind& kind();
    const PVTitleTokenKind* tokenKind() const override { return &kind(); }
    std::optional<std::string> renderedStringForTokenString() const override;
};

class PVTitleTokenObserverAudioCredits : public PVTitleTokenObserverAudioMetadata {
public:
    static const PVTitleTokenKind& kind();
    const PVTitleTokenKind* tokenKind() const override { return &kind(); }
    // The credits of every audio item of the show.
    std::optional<std::string> renderedStringForTokenString() const override;

    // The credits text of the items, in order, one block per file: "“name” by artist" (the format
    // "SongByArtistFormat" of the strings table "PVCore") or "“name”", then the first web address,
    // blocks parted by an empty line; no line feeds at the end of the last block. "" for no items.
    static std::string creditsForAudioItems(const std::vector<std::shared_ptr<PVSlideElement>>& items);
};
