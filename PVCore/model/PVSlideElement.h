#pragma once
// PVSlideElement: the base of the items of a slide that bear media, visual items (image, title,
// movie) and audio items. Besides the model-element contract it holds what they share: the
// reference to the media file (`fileRef`, read back as a PVMediaFileRef) and to the file's original
// location (`originalFileRef`, a PVAbsoluteFileRef), the number of slides the item spans, the
// placeholder state of an item that waits for its media, the identifier under which the document
// knows the media file, and the loading of media properties (a movie's or sound's duration) on the
// serial background queue.
//
// Asynchronous properties: each request enters the document's loading group and the element's
// group and queues one block on PVBackgroundQueue's serial queue; the block loads
// (`loadAsyncPropertiesForDocument`, overridden by the media classes) only when no newer forced
// request was made since, and always counts itself received. `waitForAsyncProperties` blocks until
// the element's loads have finished: never call it on the serial or the priority background queue
// (it would wait for itself), nor while holding a lock that a load takes.
//
// Threads: every field is atomic storage (the playback engine and the loading queue read `fileRef`
// and the placeholder state while the main thread changes them). Setters run on the main thread;
// the request count is raised by requesting threads, the receive count on the serial queue.
#include <PVCore/model/PVModelElement.h>

#include <Platform/foundation/DispatchGroup.h>
#include <Platform/foundation/Synchronized.h>
#include <Platform/foundation/URL.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

class PVFileRef;

extern const char* const kPVFileRefKey;                      // "fileRef"
extern const char* const kPVOriginalFileRefKey;              // "originalFileRef"
extern const char* const kPVLengthKey;                       // "length"
extern const char* const kPVDiscardableKey;                  // "discardable"
extern const char* const kPVPlaceholderKey;                  // "placeholder"
extern const char* const kPVPlaceholderReplaceCountKey;      // "placeholderReplaceCount"
extern const char* const kPVMediaFileIdentifierKey;          // "mediaFileIdentifier"
extern const char* const kPVAsyncPropertiesRequestCountKey;  // "asyncPropertiesRequestCount"
extern const char* const kPVAsyncPropertiesReceiveCountKey;  // "asyncPropertiesReceiveCount"

class PVSlideElement : public PVModelElement {
public:
    // ---- Public properties with undoable setters (none asks for an update) ----

    std::shared_ptr<PVFileRef> fileRef() const { return atomic_fileRef(); }
    // Ignored when the old reference names the same path. The old reference loses document and
    // parent, the new one gets the element's document and the element as parent; an element that
    // loads asynchronous properties then reloads them, forced. Subclasses that read the media (its
    // size, its orientation) override it and call it first.
    virtual void setFileRef(const std::shared_ptr<PVFileRef>& fileRef);
    std::shared_ptr<PVFileRef> originalFileRef() const { return atomic_originalFileRef(); }
    // Always stored; detaches the old reference and attaches the new one.
    void setOriginalFileRef(const std::shared_ptr<PVFileRef>& fileRef);
    // The number of slides the element spans from its own (1 by default).
    uint64_t length() const { return atomic_length(); }
    void setLength(uint64_t length);
    bool isPlaceholder() const { return atomic_placeholder(); }
    // Refused while the element's own flag is locked; a change resets the replace count (not
    // recorded for undo).
    void setPlaceholder(bool placeholder);
    bool isDiscardable() const { return atomic_discardable(); }
    void setDiscardable(bool discardable);
    uint64_t placeholderReplaceCount() const { return atomic_placeholderReplaceCount(); }
    void setPlaceholderReplaceCount(uint64_t count);
    // Empty for none.
    std::optional<std::string> mediaFileIdentifier() const { return atomic_mediaFileIdentifier(); }
    // The document stops using the old identifier and starts using the new one.
    void setMediaFileIdentifier(const std::optional<std::string>& identifier);

    // Sets the replace count to 0 through storage; called when the placeholder flag changes.
    // Subclasses that keep more placeholder state override it and call it first.
    virtual void resetPlaceholder();

    // The kind of media, as the document is told it ("" here; "text" for titles...).
    virtual std::string mediaType() const;

    // The document begins using the identifier when the element comes to a document from none, and
    // ends it when it leaves for none (a move straight between documents tells neither); then the
    // base's, and both references get the document.
    void setDocument(const std::shared_ptr<PVDocument>& document) override;

    // ---- Asynchronous properties ----

    bool shouldLoadAsyncProperties() const { return shouldLoadAsyncProperties_.load(); }
    void setShouldLoadAsyncProperties(bool shouldLoad) { shouldLoadAsyncProperties_.store(shouldLoad); }
    uint64_t asyncPropertiesRequestCount() const { return asyncPropertiesRequestCount_.load(); }
    uint64_t asyncPropertiesReceiveCount() const { return asyncPropertiesReceiveCount_.load(); }
    // The element's group of loads in flight, made at the first use.
    std::shared_ptr<platform::DispatchGroup> asyncPropertiesGroup() const;

    // With shouldLoadAsyncProperties: a forced request, or the first one, raises the request count;
    // the document's loading group (when there is a document) and the element's group are entered;
    // a block on the serial background queue then loads when its ticket (the request count now) is
    // still the request count, adds 1 to the receive count and leaves both groups.
    void reloadAsyncPropertiesForDocument(const std::shared_ptr<PVDocument>& document, bool forced);
    // With shouldLoadAsyncProperties and a document: requests a forced load when none was ever
    // requested, then waits, without a time limit, until the element's loads have finished.
    void waitForAsyncProperties();
    // Once a load block has finished (whether it loaded or not).
    bool didLoadAsyncProperties() const { return asyncPropertiesReceiveCount() > 0; }
    // The load itself, on the serial background queue; the base only logs.
    virtual void loadAsyncPropertiesForDocument(const std::shared_ptr<PVDocument>& document);

    // The file to read the media from: the reference's url when it can be read, else the place
    // inside the package where a moved file was found (PVMediaFileRef::fileInPackageURL) when
    // that can be read; invalid when neither can.
    platform::URL readableMediaURL() const;
    // readableMediaURL for a load of the media's properties: when it is invalid, a warning naming
    // the caller and the reference's path is logged.
    platform::URL readableMediaURLForLoad(const char* caller) const;
    // The media reference of an item read without one, found by the original file's name: the
    // original location, else the package's `folders` in order. Only a regular file counts, and in
    // the package only one directly in the folder once links are resolved. Stored (as a child) when
    // found; logged as "<operation> ERROR - failed to heal fileRef for missing media file" otherwise.
    void repairMissingFileRef(const std::shared_ptr<PVDocument>& document, std::initializer_list<const char*> folders,
                              const char* operation);

    // What a preview of the item shows: the reference's url and displayName.
    platform::URL previewItemURL() const;
    std::string previewItemTitle() const;

    // ---- Readers by class name ----

    // Makes an element of a registered class from its dictionary form (null when it reads none).
    using Reader = std::function<std::shared_ptr<PVSlideElement>(
        const platform::Value& plist, const std::shared_ptr<PVDocument>& document,
        const std::shared_ptr<platform::Object>& parent)>;
    // Registers the reader of a class (its source file does, at load time); a later registration
    // under the same name replaces the earlier one. Thread-safe.
    static void registerReader(const std::string& className, Reader reader);
    // The element that the reader registered under the class name makes of the dictionary; null
    // when no reader is registered under it (logged) or the reader makes none. A slide reads its
    // "audioItems" through the reader "PVAudioItem".
    static std::shared_ptr<PVSlideElement> makeWithRegisteredReader(const std::string& className,
                                                                    const platform::Value& plist,
                                                                    const std::shared_ptr<PVDocument>& document,
                                                                    const std::shared_ptr<platform::Object>& parent);

    // ---- Storage: atomic, no undo, no announcement ----

    std::shared_ptr<PVFileRef> atomic_fileRef() const { return fileRef_.load(); }
    void setAtomic_fileRef(std::shared_ptr<PVFileRef> fileRef) { fileRef_.store(std::move(fileRef)); }
    std::shared_ptr<PVFileRef> atomic_originalFileRef() const { return originalFileRef_.load(); }
    void setAtomic_originalFileRef(std::shared_ptr<PVFileRef> fileRef) { originalFileRef_.store(std::move(fileRef)); }
    uint64_t atomic_length() const { return length_.load(); }
    void setAtomic_length(uint64_t length) { length_.store(length); }
    bool atomic_discardable() const { return discardable_.load(); }
    void setAtomic_discardable(bool discardable) { discardable_.store(discardable); }
    bool atomic_placeholder() const { return placeholder_.load(); }
    void setAtomic_placeholder(bool placeholder) { placeholder_.store(placeholder); }
    uint64_t atomic_placeholderReplaceCount() const { return placeholderReplaceCount_.load(); }
    void setAtomic_placeholderReplaceCount(uint64_t count) { placeholderReplaceCount_.store(count); }
    std::optional<std::string> atomic_mediaFileIdentifier() const { return mediaFileIdentifier_.load(); }
    void setAtomic_mediaFileIdentifier(std::optional<std::string> identifier) {
        mediaFileIdentifier_.store(std::move(identifier));
    }
    std::shared_ptr<platform::DispatchGroup> atomic_asyncPropertiesGroup() const {
        return asyncPropertiesGroup_.load();
    }
    void setAtomic_asyncPropertiesGroup(std::shared_ptr<platform::DispatchGroup> group) {
        asyncPropertiesGroup_.store(std::move(group));
    }

    // ---- Contract ----

    // No references, length 1, not discardable, not a placeholder, count 0, no identifier, no
    // asynchronous loading, both counters 0, no group.
    void initDataFields() override;
    // "fileRef" and "originalFileRef" (each when set), "length", "placeholder", "discardable",
    // "placeholderReplaceCount", "mediaFileIdentifier" (when set) and both counters.
    platform::Value plist() const override;
    // Reads those keys; the references through PVMediaFileRef and PVAbsoluteFileRef, with the
    // element as parent, stored even when they give none; numbers and flags read always (missing
    // ones 0 or NO); the identifier stored without telling the document.
    bool initWithPlist(const platform::Value& plist, const std::shared_ptr<PVDocument>& document,
                       const std::shared_ptr<platform::Object>& parent) override;
    // The references (when set), "length", "discardable", "placeholder", "placeholderReplaceCount",
    // "mediaFileIdentifier" (nil allowed) and both counters.
    void encodeWithCoder(platform::KeyedArchiver& coder) const override;
    bool initWithCoder(platform::KeyedUnarchiver& coder) override;
    static std::vector<std::string> codingClasses();

    // ---- Key-value coding: the public properties above, by their key constants ----

    platform::Value valueForKey(const std::string& key) const override;
    void setValueForKey(const platform::Value& value, const std::string& key) override;
    // nil: no reference, length 0, not a placeholder, no identifier, through the setters.
    void setNilValueForKey(const std::string& key) override;

protected:
    std::shared_ptr<PVModelElement> newInstance() const override;
    // Copies of both references (no document, no parent), the numbers, flags, identifier (the
    // document is not told) and counters; not the group.
    void copyFieldsFrom(const PVModelElement& source) override;
    // Tells the document (while there is one) that the element stops using its media file, while
    // mediaType still answers the subclass's; then the base's.
    void willDealloc() override;

private:
    platform::Synchronized<std::shared_ptr<PVFileRef>> fileRef_;
    platform::Synchronized<std::shared_ptr<PVFileRef>> originalFileRef_;
    std::atomic<uint64_t> length_{1};
    std::atomic<bool> discardable_{false};
    std::atomic<bool> placeholder_{false};
    std::atomic<uint64_t> placeholderReplaceCount_{0};
    platform::Synchronized<std::optional<std::string>> mediaFileIdentifier_;
    std::atomic<bool> shouldLoadAsyncProperties_{false};
    std::atomic<uint64_t> asyncPropertiesRequestCount_{0};
    std::atomic<uint64_t> asyncPropertiesReceiveCount_{0};
    mutable std::mutex groupMutex_;  // makes the group once
    // Made at the first use, also by a reader.
    mutable platform::Synchronized<std::shared_ptr<platform::DispatchGroup>> asyncPropertiesGroup_;
};
