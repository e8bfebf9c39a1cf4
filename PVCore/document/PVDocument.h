#pragma once
// PVDocument: the root of the slideshow model. It holds the settings and the ordered slides, the
// document's format values (application and file-format version, language code, optional data) and
// the two flags that govern the model elements: `allowsDataModelUndo` (setters record undo) and
// `allowsUpdatingDataModel` (coalesced updates run; the playback engine clears it while it plays).
// It ends the elements' update walk, runs will-dealloc blocks just before it is destroyed, and owns
// the serial file-IO queue whose group also counts the document's loading work.
//
// A show is stored as a folder package ("*.pvs") holding "Slideshow.plist" (an XML property list),
// "Files" (media copies, title images) and "Cache" (previews, thumbnails); a player bundle holds the
// same directly in its own folder. `makeWithContentsOfURL` reads one into the whole model tree and
// repairs what older versions stored; `saveToURL` writes it back. The document answers the questions
// asked of the show as a whole (chapters, items of a kind, audio playing at a slide, statistics,
// missing media) and keeps the checkpoint times: the moment each slide starts, rebuilt 0.5 s after
// the slides list last changed.
//
// Make documents with PVDocument::make() or makeWithContentsOfURL(). Slides are held as
// PVModelElements (PVSlides in a real show); the slides list is guarded by a recursive lock
// (`slidesLock`), held only while the list itself is read or changed, so it may be read from any
// thread; the flags, values and the checkpoint cache are atomic. Observers of the key "slides" are
// told of every change of the list. Reading, writing, list edits, undo and the repairs run on the
// main thread; the aggregates walk a snapshot of the slides.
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
#include <Platform/foundation/Error.h>
#include <Platform/foundation/KeyedUnarchiver.h>
#include <Platform/foundation/Types.h>
#include <Platform/foundation/Synchronized.h>
#include <Platform/foundation/URL.h>
#include <Platform/foundation/Value.h>
#include <Platform/foundation/Volume.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

class PVCacheFileRef;
class PVChapter;
class PVMediaFileRef;
class PVModelElement;
class PVPlaybackToolbar;
class PVSettings;
class PVSlide;
class PVSlideElement;
class PVTitleItem;
class PVTransitionItem;
class PVVisualItem;

// Document types.
extern const char* const kPictorelloSlideshowUTI;    // "com.velqo.pictorello.file.pvs": a slideshow package
extern const char* const kSlideshowPlayerUTI;        // "com.velqo.pictorello.file.app": a player bundle
extern const char* const kSlideshowTempPackageUTI;   // "com.velqo.pictorello.file.temp": nothing reads or writes it

// Errors of reading, in the domain PVError::Domain ("Pictorello").
enum PVDocumentErrorCode : long {
    PVDocumentErrorException = 7,  // an element reader raised: "ErrorDescriptionOpenException"
    PVDocumentErrorNoData = 8,     // nothing to read, or no "settings" or "slides": "ErrorDescriptionOpenNilData"
};

// The key of a queue-specific value: a document's file-IO queue answers itself under it (a pointer
// that does not own the queue), so code can tell that it runs on that queue.
extern const void* const kPVCurrentQueueKey;

class PVDocument : public platform::Document, public PVNetworkControllerDelegate {
public:
    using Block = std::function<void()>;
    using Slides = std::vector<std::shared_ptr<PVModelElement>>;
    using ErrorOut = std::shared_ptr<platform::Error>*;
    // Ascending slide indexes.
    using Indexes = std::vector<size_t>;
    // The checkpoint times: one PVCheckpointCacheEntry per slide plus one for the end.
    using CheckpointTimes = std::shared_ptr<const platform::Array>;

    // Constructed by the factory only; `init` must run before use.
    PVDocument() = default;
    ~PVDocument() override;

    // A new, empty document of class T (PVDocument or a subclass), initialised with `init`.
    template <class T = PVDocument>
    static std::shared_ptr<T> make();

    // A document of class T read from the package (or player bundle) at the URL, which is its file
    // URL while it is read; null, with the error, when it cannot be read.
    template <class T = PVDocument>
    static std::shared_ptr<T> makeWithContentsOfURL(const platform::URL& url, const std::string& type, ErrorOut error);

    // The defaults of a new document: the running application's build number, file format 3, the
    // user's preferred language, new settings, no slides, empty optional data, every flag off, the
    // file-IO queue and group. False means "nil".
    virtual bool init();

    // A new document of the same class whose settings, slides and optional data are deep copies
    // (through keyed archives), with the same versions and language; the copies are stored as they
    // come from the archive (their document links are not set).
    std::shared_ptr<PVDocument> copy() const;
    // The classes a copy of model elements through a keyed archive admits: the model's, attributed
    // text's and the property lists'.
    static const platform::KeyedUnarchiver::ClassSet& modelArchiveClasses();

    // The build number of the running application: the main bundle's version when it is a whole
    // number, else kMaxRevisionNumber.
    static long runningBuildNumber();

    // ---- Reading and writing the package (PVDocument+Package.cpp) ----

    static bool isSlideshowFormat(const std::string& type) { return type == kPictorelloSlideshowUTI; }
    static bool isPlayerFormat(const std::string& type) { return type == kSlideshowPlayerUTI; }

    // Reads "Slideshow.plist" of the package (only a regular file, read whole, within the property
    // list's size limit) inside the loading group. No such file: error 8. A file that cannot be read
    // gives its POSIX error, a list that does not parse the parser's error. A type that is neither
    // package type reads the URL's own file and parses nothing.
    bool readFromURL(const platform::URL& url, const std::string& type, ErrorOut error);
    // Parses the data when the package held a "Slideshow.plist"; an exception raised while building
    // the model becomes error 7 (logged). No data: error 8.
    bool readFromData(const std::shared_ptr<const platform::Data>& data, const std::string& type, ErrorOut error);
    // The reader proper: known uuids reset, versions and language ("fileFormatVersion" 2 and
    // "languageCode" "en" when missing), settings (error 8 without), slides (error 8 without;
    // entries that are no dictionary are left out), older top-level chapters, optional data (its
    // "loadThreadSleep" copied into the user defaults, held to 0..999,999,999), then the repairs.
    // Values of a wrong kind throw platform::Exception.
    bool readDataModelFromData(const platform::Data& data, ErrorOut error);
    // The show as an XML property list: the format version, the running build number, the user's
    // preferred language (also stored as the document's), the settings, the optional data and every
    // slide. None when it cannot be written (logged).
    std::optional<platform::Data> dataForDataModelOfType(const std::string& type);

    // Whether the last read found a "Slideshow.plist".
    bool isPackageFormat() const { return packageFormat_.load(); }
    // The results of the first two repairs of the last read.
    bool repairedTiming() const { return repairedTiming_.load(); }
    bool repairedLayout() const { return repairedLayout_.load(); }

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

    // A snapshot of the slides, in order, taken under the slides lock.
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

    // The five edits of the list. Each records its inverse on the document's own undo manager
    // (whatever allowsDataModelUndo says), announces an indexed change of "slides", attaches the new
    // slides (document and parent) and detaches the old ones, and marks the checkpoint times stale.
    // An index past the list is ignored (the count appends an insertion); indexes not ascending, or
    // not one per slide, are refused and logged. Replacing a slide by itself does nothing.
    void insertObjectInSlidesAtIndex(const std::shared_ptr<PVModelElement>& slide, unsigned long index);
    // Slide i goes to indexes[i] of the list that results.
    void insertObjectsInSlidesAtIndexes(const Slides& slides, const Indexes& indexes);
    void removeObjectFromSlidesAtIndex(unsigned long index);
    void removeObjectsFromSlidesAtIndexes(const Indexes& indexes);
    void replaceObjectInSlidesAtIndex(unsigned long index, const std::shared_ptr<PVModelElement>& slide);

    // ---- Aggregates (over a snapshot of the slides; slides in order) ----

    // The chapters of the slides that have one; none when no slide has one.
    std::optional<std::vector<std::shared_ptr<PVChapter>>> chapters() const;
    unsigned long countOfChapters() const;
    std::shared_ptr<PVChapter> objectInChaptersAtIndex(unsigned long index) const;
    unsigned long countOfTransitionItems() const { return countOfSlides(); }
    std::shared_ptr<PVTransitionItem> objectInTransitionItemsAtIndex(unsigned long index) const;
    // Every visual item of every slide, each slide's items in order (back to front).
    std::vector<std::shared_ptr<PVVisualItem>> allVisualItems() const;
    // The same walk restricted to items of the named class or a class derived from it.
    unsigned long countOfVisualItemsOfClass(std::string_view className) const;
    std::shared_ptr<PVVisualItem> objectInVisualItemsOfClass(std::string_view className, unsigned long index) const;
    unsigned long countOfVisualItems() const { return countOfVisualItemsOfClass("PVVisualItem"); }
    std::shared_ptr<PVVisualItem> objectInVisualItemsAtIndex(unsigned long index) const {
        return objectInVisualItemsOfClass("PVVisualItem", index);
    }
    unsigned long countOfImageItems() const { return countOfVisualItemsOfClass("PVImageItem"); }
    std::shared_ptr<PVVisualItem> objectInImageItemsAtIndex(unsigned long index) const {
        return objectInVisualItemsOfClass("PVImageItem", index);
    }
    unsigned long countOfMovieItems() const { return countOfVisualItemsOfClass("PVMovieItem"); }
    std::shared_ptr<PVVisualItem> objectInMovieItemsAtIndex(unsigned long index) const {
        return objectInVisualItemsOfClass("PVMovieItem", index);
    }
    unsigned long countOfTitleItems() const { return countOfVisualItemsOfClass("PVTitleItem"); }
    std::shared_ptr<PVVisualItem> objectInTitleItemsAtIndex(unsigned long index) const {
        return objectInVisualItemsOfClass("PVTitleItem", index);
    }
    // Every audio item of every slide, each slide's in order.
    std::vector<std::shared_ptr<PVSlideElement>> allAudioItems() const;
    unsigned long countOfAudioItems() const;
    std::shared_ptr<PVSlideElement> objectInAudioItemsAtIndex(unsigned long index) const;
    // The audio items that play at the slide: those of slide i, for i from the index down to 0, whose
    // span reaches it (a length of 0 reaches nothing); nearest slides first. None past the slides.
    std::optional<std::vector<std::shared_ptr<PVSlideElement>>> audioItemsPlayingAtIndex(unsigned long index) const;
    std::shared_ptr<PVSlide> slideWithUUID(const std::string& uuid) const;
    std::shared_ptr<PVSlideElement> audioItemWithUUID(const std::string& uuid) const;
    // Every media file reference the show uses: per slide each visual item's media file (and a
    // title's image file) and its mask's file, then each audio item's; last the settings' background
    // and foreground layer files.
    std::vector<std::shared_ptr<PVMediaFileRef>> mediaFileRefs() const;
    // Every cache file reference: per slide its preview and thumbnail files (only while the snippet
    // description has no identifier), then its visual items' thumbnail files.
    std::vector<std::shared_ptr<PVCacheFileRef>> cacheFileRefs() const;
    // The smallest zoom of every transform of every visual item, never above 1.0.
    double minimumZoom() const;
    // "duration" (the end of the show), "stageSize", and the counts of slides, chapters, visual,
    // image, movie, title and audio items.
    platform::Value statistics();
    // The credits of the show's music with the licence notice after an empty line; "" without audio
    // items or credits.
    std::string audioCredits() const;
    // Whether a media file is missing: a visual item (titles aside) without media or whose file does
    // not exist, a mask file that does not exist, an audio item without media or whose file does not
    // exist, or a layer file that does not exist. Computed, not stored.
    bool hasMissingMediaFiles() const;

    // ---- Repairs after reading, and shrinking to a stage ----

    // A slide's incoming transition that lasts longer than the slide is shortened to it (stored, no
    // undo). YES when one was.
    bool fixTimingInconsistencies();
    // Documents before version 4040 and format 2: every title is 10.0 wider, and a title whose
    // stored data was incomplete marks the document edited. YES when it ran.
    bool fixLayoutOfTitleItems();
    // Every title whose stored data was incomplete renders its image and file again. YES when one did.
    bool fixCachedTitleImages();
    // Scales the show for a stage `factor` times the size: the stage width and height (rounded half
    // up), every transform's position and zoom, those of the masks and the layers, through storage so
    // locked elements scale too, and every title's shadows. The titles forget their images; those
    // rendered for the new stage stay in memory (see isStageAdjusted). A factor that is not above 0
    // and finite is refused (logged).
    void adjustStageSizeWithFactor(double factor);
    // YES once the stage has been adjusted. Title images are then kept in memory and not written
    // into the package, whose title files must keep matching the document stored beside them.
    bool isStageAdjusted() const { return stageAdjusted_.load(); }

    // ---- Checkpoint times (PVDocument+CheckpointTimes.cpp) ----

    // Marks the times stale and asks for one rebuild 0.5 s after the last such call.
    void setNeedsCheckpointTimesUpdate();
    // Rebuilds the times now when they are stale or were never built.
    void updateCheckpointTimesCache();
    // The time in seconds from the start of the show at which slide `index` starts (the slide count
    // gives the end of the show); 0.0 past the end. Built first when never built.
    virtual double checkpointTimeAtIndex(unsigned long index);
    // NO when the slide ending at the checkpoint waited for an audio marker and found none; YES past
    // the end.
    bool isDefinedCheckpointTimeAtIndex(unsigned long index);
    // Whether a marker of an audio item playing at the slide lies after the time (seconds on the
    // show's time line); a looping item is searched over at most 1000 repeats.
    bool hasAudioMarkerAfterTime(double time, const PVSlide& slide);
    CheckpointTimes checkpointTimesCache() const { return checkpointTimes_.load(); }
    void setCheckpointTimesCache(CheckpointTimes times) { checkpointTimes_.store(std::move(times)); }
    uint64_t checkpointTimesUpdateRequestCount() const { return checkpointRequests_.load(); }
    uint64_t checkpointTimesUpdatePerformCount() const { return checkpointPerforms_.load(); }

    // The end of the model elements' update walk: both do nothing.
    void setNeedsUpdate() {}
    void update() {}

    // ---- Hooks and small values ----

    bool hasUserInterface() const { return false; }
    // Drops every undo action, then counts one change.
    void clearUndoHistory();
    // Only logs.
    void didFinishLoadingDocument();
    // The part of the path behind the first of ".ssp/", ".pvs/", ".app/", ".saver/" found (tried in
    // that order); the whole path when none is.
    static std::string relativeComponentOfBundlePath(const std::string& path);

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

    // ---- An authoring host's playback buttons (none here) ----

    // The toolbar whose buttons the viewer's keys press instead of acting on the engine.
    virtual std::shared_ptr<PVPlaybackToolbar> toolbarController() const { return nullptr; }
    // A closing document's toolbar is not used.
    virtual bool isClosing() const { return false; }

protected:
    // Drops the cached previews and thumbnails of its slides and items from the FIFO caches, then
    // runs the will-dealloc blocks.
    void willDealloc() override;
    // A package or player bundle: the folder with "Files" and "Cache" made when missing, the files
    // of the folders the document used until now (a temporary folder, another package) placed in
    // them, and "Slideshow.plist" replaced whole (flushed, then renamed into place). The document
    // then uses the package's folders. Other types are refused.
    bool writeToURL(const platform::URL& url, const std::string& type, ErrorOut error) override;
    // A bare document of the receiver's class for copy(); subclasses answer their own.
    virtual std::shared_ptr<PVDocument> newDocument() const;

private:
    static void attachSlide(const std::shared_ptr<PVModelElement>& slide, const std::shared_ptr<PVDocument>& document);
    // The steps of the list edits: the checked indexes' change announced, the list changed under the
    // lock, then the links.
    void insertSlides(const Slides& slides, const Indexes& indexes);
    void removeSlides(const Indexes& indexes);
    // The slides of the snapshot that are PVSlides, and their titles.
    std::vector<std::shared_ptr<PVSlide>> slideObjects() const;
    std::vector<std::shared_ptr<PVTitleItem>> allTitleItems() const;
    // The steps of the reader.
    bool readSettings(const platform::Value& root, ErrorOut error);
    bool readSlides(const platform::Value& root, ErrorOut error);
    void readLegacyChapters(const platform::Value& root);
    void readOptionalData(const platform::Value& root);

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
    std::atomic<bool> stageAdjusted_{false};
    std::atomic<bool> packageFormat_{false};
    std::atomic<bool> repairedTiming_{false};
    std::atomic<bool> repairedLayout_{false};
    std::atomic<unsigned long> iPhoneLastCommand_{0};

    platform::Synchronized<CheckpointTimes> checkpointTimes_;
    std::atomic<uint64_t> checkpointRequests_{0};
    std::atomic<uint64_t> checkpointPerforms_{0};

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
std::shared_ptr<T> PVDocument::makeWithContentsOfURL(const platform::URL& url, const std::string& type, ErrorOut error) {
    static_assert(std::is_base_of_v<PVDocument, T>, "documents derive from PVDocument");
    auto document = platform::make<T>();
    if (!document->init()) return nullptr;
    document->setFileURL(url);
    if (!document->readFromURL(url, type, error)) return nullptr;
    return document;
}

template <class T>
std::shared_ptr<T> PVDocument::make() {
    static_assert(std::is_base_of_v<PVDocument, T>, "documents derive from PVDocument");
    auto document = platform::make<T>();
    if (!document->init()) return nullptr;
    return document;
}
