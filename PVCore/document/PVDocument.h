#pragma once
// PVDocument: the root of the slideshow model. It holds the ordered slides, the document's format
// values (application and file-format version, language code, optional data) and the two flags
// that govern the model elements: `allowsDataModelUndo` (setters record undo) and
// `allowsUpdatingDataModel` (coalesced updates run; the playback engine clears it while it plays).
// It ends the elements' update walk, runs will-dealloc blocks just before it is destroyed, and owns
// the serial file-IO queue whose group also counts the document's loading work.
//
// Make documents with PVDocument::make(). Slides are held as PVModelElements; the slides list is
// guarded by a recursive lock (`slidesLock`), so it may be read from any thread; the flags and values
// are atomic. Observers of the key "slides" are told of every change of the list.
//
// Folders: media copies go to the "Files" folder and previews and thumbnails to the "Cache" folder.
// Both lie in the package; a document without a file URL, or a subclass that answers YES to
// `shouldCreateTempFolder`, keeps them in a temporary folder of its own instead (PVTempFilesController).
// Folder URLs are worked out on the file-IO queue: callers on any thread wait for the answer, and a
// caller already on that queue runs inline. Never ask for them while holding a lock that a file-IO
// block takes.
#include <PVCore/engine/PVNetworkController.h>
#include <PVCore/model/PVObject.h>

#include <Platform/foundation/DispatchGroup.h>
#include <Platform/foundation/DispatchQueue.h>
#include <Platform/foundation/Document.h>
#include <Platform/foundation/Synchronized.h>
#include <Platform/foundation/URL.h>
#include <Platform/foundation/Value.h>
#include <Platform/foundation/Volume.h>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <type_traits>
#include <vector>

class PVModelElement;
class PVSettings;
class PVVisualItem;

// The key of a queue-specific value: a document's file-IO queue answers itself under it (a pointer
// that does not own the queue), so code can tell that it runs on that queue.
extern const void* const kPVCurrentQueueKey;

class PVDocument : public platform::Document, public PVNetworkControllerDelegate {
public:
    using Block = std::function<void()>;
    using Slides = std::vector<std::shared_ptr<PVModelElement>>;

    // Constructed by the factory only; `init` must run before use.
    PVDocument() = default;
    ~PVDocument() override;

    // A new, empty document of class T (PVDocument or a subclass), initialised with `init`.
    template <class T = PVDocument>
    static std::shared_ptr<T> make();

    // The defaults of a new document: the running application's build number (the main bundle's
    // version as an integer), file format 3, the user's preferred language, new settings, no
    // slides, empty optional data, both flags off, the file-IO queue and group. False means "nil".
    virtual bool init();

    // ---- Values ----

    long applicationVersion() const { return applicationVersion_.load(); }
    void setApplicationVersion(long version);
    long fileFormatVersion() const { return fileFormatVersion_.load(); }
    void setFileFormatVersion(long version);
    std::string languageCode() const;
    void setLanguageCode(std::string languageCode);
    // Extra values kept as they are (a dictionary).
    platform::Value optionalData() const;
    void setOptionalData(platform::Value optionalData);

    bool allowsDataModelUndo() const { return allowsDataModelUndo_.load(); }
    void setAllowsDataModelUndo(bool allows) { allowsDataModelUndo_.store(allows); }
    bool allowsUpdatingDataModel() const { return allowsUpdatingDataModel_.load(); }
    void setAllowsUpdatingDataModel(bool allows) { allowsUpdatingDataModel_.store(allows); }
    bool atomic_hasMissingMediaFiles() const { return hasMissingMediaFiles_.load(); }
    void setAtomic_hasMissingMediaFiles(bool missing) { hasMissingMediaFiles_.store(missing); }

    // ---- Settings ----

    // The show's settings (document and parent this document), made by `init`; replaced whole when
    // a file is read. Read and written atomically, from any thread. Announced as "settings".
    std::shared_ptr<PVSettings> settings() const { return settings_.load(); }
    void setSettings(std::shared_ptr<PVSettings> settings);

    // ---- Slides ----

    // A snapshot of the slides, in order.
    Slides slides() const;
    // Replaces the slides: the old ones lose document and parent, the new ones get this document
    // as both. Announced as a change of "slides". The slides lock is held only to swap the list:
    // the changes of the slides' links are announced, and replaced slides are released, after it.
    void setSlides(Slides slides);
    unsigned long countOfSlides() const;
    // The slide at the index; null when the index is not below the count.
    std::shared_ptr<PVModelElement> objectInSlidesAtIndex(unsigned long index) const;
    // The index of the slide by identity; platform::NotFound for an element that is not a slide.
    unsigned long indexOfElement(const PVModelElement& element) const;
    // The lock of the slides list (recursive).
    std::recursive_mutex& slidesLock() const { return slidesLock_; }
    // Every visual item of every slide: slides in order, each slide's items back to front.
    std::vector<std::shared_ptr<PVVisualItem>> allVisualItems() const;

    // The time in seconds from the start of the show at which slide `index` starts (the slide count
    // gives the end of the show). 0.0 here: the checkpoint-times cache comes with the document's
    // timeline.
    virtual double checkpointTimeAtIndex(unsigned long index);

    // The end of the model elements' update walk: both do nothing.
    void setNeedsUpdate() {}
    void update() {}

    // ---- Will-dealloc blocks ----

    // Appends a block run, in the order added, just before the document is destroyed, and answers
    // its token (0 for an empty block, which is ignored). A block that throws is logged and the
    // others still run. Adding one from a running will-dealloc block of the document throws
    // platform::Exception.
    PVObject::WillDeallocToken addWillDeallocBlock(Block block);
    // Takes the block of the token out; nothing once the blocks have begun to run.
    void removeWillDeallocBlock(PVObject::WillDeallocToken token);

    // ---- File IO and loading ----

    // The serial queue "com.velq.pictorello.documentFileIO" on which the document's folders are
    // worked out and its cache files written.
    const std::shared_ptr<platform::DispatchQueue>& fileIOQueue() const { return fileIOQueue_; }
    // The group of the document's outstanding file-IO and loading work.
    const std::shared_ptr<platform::DispatchGroup>& fileIOGroup() const { return fileIOGroup_; }
    void enterDocumentLoadingGroup();
    void exitDocumentLoadingGroup();

    // ---- Folders and temporary files (PVDocument+Folders.cpp) ----

    // What the file system says about the volume holding a URL; replaceable so that tests can fake
    // other volumes and failed look-ups.
    using VolumeLookup = std::function<platform::VolumeProperties(const platform::URL&)>;

    // Whether the calling thread runs a block of `queue` by its value for kPVCurrentQueueKey.
    static bool runningOnQueue(const std::shared_ptr<platform::DispatchQueue>& queue);
    // Whether the calling thread runs a block of any document's file-IO queue.
    static bool runningOnFileIOQueue();
    // Runs the block synchronously on the queue, or at once when already running on it (or when
    // there is no queue). Nothing for an empty block.
    static void dispatchSyncQueue(const std::shared_ptr<platform::DispatchQueue>& queue, const Block& block);

    // NO: the folders lie in the package. A subclass answers YES to keep them in a temporary folder.
    virtual bool shouldCreateTempFolder() const;
    // The temporary folder, made or replaced first when it is missing or no longer on the volume
    // where temporary folders are made; invalid when none could be made (logged).
    platform::URL tempFolderURL();
    // With shouldCreateTempFolder only: the temporary folder is removed in the background and the
    // three folder URLs are cleared. Nothing in this class.
    void deleteTempFolder();
    // The "Files" and "Cache" folders. A package's folders are named from the file URL once and
    // kept, and not created here; without a file URL (or with shouldCreateTempFolder) they lie in
    // the temporary folder and are created when missing. Invalid when there is neither.
    platform::URL shadowFilesFolderURL();
    platform::URL cacheFilesFolderURL();

    // Storage of the three folders; an invalid URL is none.
    platform::URL atomic_tempFolderURL() const { return tempFolderURL_.load(); }
    void setAtomic_tempFolderURL(platform::URL url) { tempFolderURL_.store(std::move(url)); }
    platform::URL atomic_shadowFilesFolderURL() const { return shadowFilesFolderURL_.load(); }
    void setAtomic_shadowFilesFolderURL(platform::URL url) { shadowFilesFolderURL_.store(std::move(url)); }
    platform::URL atomic_cacheFilesFolderURL() const { return cacheFilesFolderURL_.load(); }
    void setAtomic_cacheFilesFolderURL(platform::URL url) { cacheFilesFolderURL_.store(std::move(url)); }

    // Replaces the volume look-up (an empty one restores the file system's).
    void setVolumeLookup(VolumeLookup lookup);

    // Told by slide elements when they start and stop using a media file; nothing here.
    virtual void beginUsingMediaFileWithIdentifier(const std::string& identifier, const std::string& mediaType);
    virtual void endUsingMediaFileWithIdentifier(const std::string& identifier, const std::string& mediaType);

    // ---- Phone remote (PVDocument+iPhoneRemote.cpp) ----
    // The document runs the remote link as the shared network controller's delegate, on the main
    // thread. An authoring client starts it; the player never does.

    // The number of the last command sent to or received from the phone (0 at first); any thread.
    unsigned long iPhoneLastCommand() const { return iPhoneLastCommand_.load(); }
    void setIPhoneLastCommand(unsigned long command) { iPhoneLastCommand_.store(command); }
    // Becomes the controller's delegate and publishes the service under the show's title (else the
    // display name) on a port the system chooses.
    void iPhoneRemotePrepare();
    // Records the message's "command" and sends the message; the link ends once a stop message
    // (command 13) sent here has been written.
    void iPhoneSendDataWithDictionary(const platform::Dictionary& message);
    // Withdraws the service, closes the sockets and lets the controller go. Doing it again, or for
    // a document whose link is not the running one, does nothing.
    void iPhoneRemoteCleanup();

    void controllerDidPublishSerciveOfType(PVNetworkController& controller, const std::string& type) override;
    bool controllerWillConnect(PVNetworkController& controller) override;
    void controllerDidConnectToHost(PVNetworkController& controller, const std::string& host, uint16_t port,
                                    const std::shared_ptr<platform::Error>& error) override;
    void controllerDidSendDataWithTag(PVNetworkController& controller, long tag, bool endsLink) override;
    // Decodes the message (a keyed archive of a dictionary of property-list values; anything else is
    // dropped, logged) and records its command.
    void controllerDidReceiveData(PVNetworkController& controller, const platform::Data& payload) override;
    void controllerWillDisconnectWithError(PVNetworkController& controller,
                                           const std::shared_ptr<platform::Error>& error) override;
    void controllerDidDisconnect(PVNetworkController& controller) override;

    // ---- Key-value coding: "applicationVersion", "fileFormatVersion", "languageCode",
    // "optionalData", "settings", "slides" (an array of the slide objects) ----

    platform::Value valueForKey(const std::string& key) const override;
    void setValueForKey(const platform::Value& value, const std::string& key) override;

protected:
    // Drops the cached previews and thumbnails of its slides and items from the FIFO caches, then
    // runs the will-dealloc blocks.
    void willDealloc() override;

private:
    static void attachSlide(const std::shared_ptr<PVModelElement>& slide, const std::shared_ptr<PVDocument>& document);

    // The steps of the folder getters, on the file-IO queue.
    platform::URL folderURL(platform::Synchronized<platform::URL>& field, const char* name, const char* operation);
    platform::URL updatedTempFolder();
    bool isOnSameVolume(const platform::URL& folder, const platform::URL& other) const;
    platform::VolumeProperties volumeProperties(const platform::URL& url) const;

    std::atomic<long> applicationVersion_{0};
    std::atomic<long> fileFormatVersion_{0};
    std::atomic<bool> allowsDataModelUndo_{false};
    std::atomic<bool> allowsUpdatingDataModel_{false};
    std::atomic<bool> hasMissingMediaFiles_{false};
    std::atomic<unsigned long> iPhoneLastCommand_{0};

    platform::Synchronized<std::string> languageCode_;
    platform::Synchronized<std::shared_ptr<PVSettings>> settings_;
    platform::Synchronized<platform::Value> optionalData_;

    mutable std::recursive_mutex slidesLock_;
    Slides slides_;

    PVObject::WillDeallocBlocks willDeallocBlocks_;  // guarded by lock()

    std::shared_ptr<platform::DispatchQueue> fileIOQueue_;
    std::shared_ptr<platform::DispatchGroup> fileIOGroup_;

    platform::Synchronized<platform::URL> tempFolderURL_;
    platform::Synchronized<platform::URL> shadowFilesFolderURL_;
    platform::Synchronized<platform::URL> cacheFilesFolderURL_;
    platform::Synchronized<VolumeLookup> volumeLookup_;
};

template <class T>
std::shared_ptr<T> PVDocument::make() {
    static_assert(std::is_base_of_v<PVDocument, T>, "documents derive from PVDocument");
    auto document = platform::make<T>();
    if (!document->init()) return nullptr;
    return document;
}
