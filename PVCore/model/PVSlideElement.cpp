/*
 * Keeps a slide element's media file references, length and flags, and loads further properties on
 * a background queue. The setters record the inverse call for undo and then store inside a change
 * scope, while initialising, reading and copying write the atomic fields directly. Each load
 * request enters two dispatch groups and takes the request count as its ticket; when its block
 * runs, it loads only if that ticket is still current, and it leaves the groups either way. Media
 * is looked for at the reference's own URL, then in the package, and repair can also use the
 * original's location.
 */
#include <PVCore/model/PVSlideElement.h>

#include <PVCore/document/PVAbsoluteFileRef.h>
#include <PVCore/document/PVDocument.h>
#include <PVCore/document/PVFileRef.h>
#include <PVCore/document/PVMediaFileRef.h>
#include <PVCore/model/PVBackgroundQueue.h>

#include <Platform/foundation/CaughtException.h>
#include <Platform/foundation/FileNames.h>
#include <Platform/foundation/KeyTable.h>
#include <Platform/foundation/KeyValueChangeScope.h>
#include <Platform/foundation/KeyedArchiver.h>
#include <Platform/foundation/KeyedUnarchiver.h>

#include <VQFoundation/VQLog.h>

#include <sys/stat.h>

#include <cassert>
#include <map>
#include <mutex>
#include <utility>

using platform::Value;

// The same strings name the values in dictionaries, in archives and in key-value coding. Changing
// one would lose that value from files already written and break observers of the key.
const char* const kPVFileRefKey = "fileRef";
const char* const kPVOriginalFileRefKey = "originalFileRef";
const char* const kPVLengthKey = "length";
const char* const kPVDiscardableKey = "discardable";
const char* const kPVPlaceholderKey = "placeholder";
const char* const kPVPlaceholderReplaceCountKey = "placeholderReplaceCount";
const char* const kPVMediaFileIdentifierKey = "mediaFileIdentifier";
const char* const kPVAsyncPropertiesRequestCountKey = "asyncPropertiesRequestCount";
const char* const kPVAsyncPropertiesReceiveCountKey = "asyncPropertiesReceiveCount";

namespace {

// Registers the class as a side effect of initialising the constant, before any archive is read
// through this file's code.
const bool registeredForArchives = (PVModelElement::registerCodingClass<PVSlideElement>(), true);

std::string pathOf(const std::shared_ptr<PVFileRef>& fileRef) {
    return fileRef ? fileRef->path() : std::string("(null)");
}

// Turns a missing identifier into an empty Value, which identifierFrom turns back into no
// identifier.
Value identifierValue(const std::optional<std::string>& identifier) {
    return identifier ? Value(*identifier) : Value();
}

// Anything that is not a string, the empty Value included, counts as no identifier.
std::optional<std::string> identifierFrom(const Value& value) {
    if (value.isString()) return value.asString();
    return std::nullopt;
}

// The request and receive counts have a null setter, since they are bookkeeping of the loads and
// not meant to be set by key. The other entries call the public setters, so a change by key
// records undo like a direct call. The table is built once and never deleted.
const platform::KeyTable<PVSlideElement>& keyTable() {
    static const auto* table = new platform::KeyTable<PVSlideElement>{
        {kPVFileRefKey, [](const PVSlideElement& e) { return Value(e.fileRef()); },
         [](PVSlideElement& e, const Value& v) { e.setFileRef(v.objectAs<PVFileRef>()); }},
        {kPVOriginalFileRefKey, [](const PVSlideElement& e) { return Value(e.originalFileRef()); },
         [](PVSlideElement& e, const Value& v) { e.setOriginalFileRef(v.objectAs<PVFileRef>()); }},
        {kPVLengthKey, [](const PVSlideElement& e) { return Value(e.length()); },
         [](PVSlideElement& e, const Value& v) { e.setLength(v.unsignedIntegerValue()); }},
        {kPVDiscardableKey, [](const PVSlideElement& e) { return Value(e.isDiscardable()); },
         [](PVSlideElement& e, const Value& v) { e.setDiscardable(v.boolValue()); }},
        {kPVPlaceholderKey, [](const PVSlideElement& e) { return Value(e.isPlaceholder()); },
         [](PVSlideElement& e, const Value& v) { e.setPlaceholder(v.boolValue()); }},
        {kPVPlaceholderReplaceCountKey, [](const PVSlideElement& e) { return Value(e.placeholderReplaceCount()); },
         [](PVSlideElement& e, const Value& v) { e.setPlaceholderReplaceCount(v.unsignedIntegerValue()); }},
        {kPVMediaFileIdentifierKey, [](const PVSlideElement& e) { return identifierValue(e.mediaFileIdentifier()); },
         [](PVSlideElement& e, const Value& v) { e.setMediaFileIdentifier(v.stringValue()); }},
        {kPVAsyncPropertiesRequestCountKey,
         [](const PVSlideElement& e) { return Value(e.asyncPropertiesRequestCount()); }, nullptr},
        {kPVAsyncPropertiesReceiveCountKey,
         [](const PVSlideElement& e) { return Value(e.asyncPropertiesReceiveCount()); }, nullptr},
    };
    return *table;
}

}  // namespace

// ---- Setters ----

void PVSlideElement::setFileRef(const std::shared_ptr<PVFileRef>& fileRef) {
    VQTrace(kVQLogDomainFileIO, 4, "%s inFileRef=%s", __PRETTY_FUNCTION__, pathOf(fileRef).c_str());
    const auto old = atomic_fileRef();
    // An equal reference ends the call before undo, notification or reload. The test needs an old
    // reference, so with none set the call goes on, even for null.
    if (old && old->isEqualToFileRef(fileRef.get())) return;
    // The lambda holds the old reference by shared pointer, which keeps it alive for as long as
    // the undo step exists.
    recordUndoInvocation<PVSlideElement>([old](PVSlideElement& e) { e.setFileRef(old); });
    detachChild(old);
    attachChild(fileRef);
    {
        platform::KeyValueChangeScope change(*this, kPVFileRefKey);
        setAtomic_fileRef(fileRef);
    }
    // The inner block has closed the change scope, so observers have been told of the new
    // reference before a load is requested. Forcing raises the request count, which makes blocks
    // still queued for the previous file skip their load.
    if (shouldLoadAsyncProperties()) reloadAsyncPropertiesForDocument(document(), true);
}

void PVSlideElement::setOriginalFileRef(const std::shared_ptr<PVFileRef>& fileRef) {
    VQTrace(kVQLogDomainFileIO, 4, "%s inFileRef=%s", __PRETTY_FUNCTION__, pathOf(fileRef).c_str());
    const auto old = atomic_originalFileRef();
    // There is no equality test here, so each call records an undo step, and no reload follows.
    recordUndoInvocation<PVSlideElement>([old](PVSlideElement& e) { e.setOriginalFileRef(old); });
    // Detaching comes before attaching: if the same object is passed again, it ends up attached,
    // while the reverse order would leave it detached.
    detachChild(old);
    attachChild(fileRef);
    platform::KeyValueChangeScope change(*this, kPVOriginalFileRefKey);
    setAtomic_originalFileRef(fileRef);
}

void PVSlideElement::setLength(uint64_t length) {
    VQTrace(kVQLogDomainModel, 4, "%s inLength=%llu", __PRETTY_FUNCTION__, static_cast<unsigned long long>(length));
    const uint64_t old = atomic_length();
    if (old == length) return;
    // Undo calls this setter again, which in turn records the opposite call. Going from 5 to 8
    // records setLength(5), and running that records setLength(8). The old value must be captured
    // before the store.
    recordUndoInvocation<PVSlideElement>([old](PVSlideElement& e) { e.setLength(old); });
    platform::KeyValueChangeScope change(*this, kPVLengthKey);
    setAtomic_length(length);
}

void PVSlideElement::setPlaceholder(bool placeholder) {
    VQTrace(kVQLogDomainModel, 4, "%s inPlaceholder=%d", __PRETTY_FUNCTION__, int(placeholder));
    // A locked element ignores the call without a message. Of the setters in this class, this one
    // alone tests the lock itself.
    if (isLocked()) return;
    const bool old = atomic_placeholder();
    if (old == placeholder) return;
    recordUndoInvocation<PVSlideElement>([old](PVSlideElement& e) { e.setPlaceholder(old); });
    {
        platform::KeyValueChangeScope change(*this, kPVPlaceholderKey);
        setAtomic_placeholder(placeholder);
    }
    // Runs after the change has been announced, and only when the flag really changed. The replace
    // count starts again at 0 whichever way the flag went, so undoing the flag also leaves it at
    // 0.
    resetPlaceholder();
}

void PVSlideElement::setDiscardable(bool discardable) {
    VQTrace(kVQLogDomainModel, 4, "%s inDiscardable=%d", __PRETTY_FUNCTION__, int(discardable));
    const bool old = atomic_discardable();
    if (old == discardable) return;
    recordUndoInvocation<PVSlideElement>([old](PVSlideElement& e) { e.setDiscardable(old); });
    platform::KeyValueChangeScope change(*this, kPVDiscardableKey);
    setAtomic_discardable(discardable);
}

void PVSlideElement::setPlaceholderReplaceCount(uint64_t count) {
    const uint64_t old = atomic_placeholderReplaceCount();
    if (old == count) return;
    recordUndoInvocation<PVSlideElement>([old](PVSlideElement& e) { e.setPlaceholderReplaceCount(old); });
    platform::KeyValueChangeScope change(*this, kPVPlaceholderReplaceCountKey);
    setAtomic_placeholderReplaceCount(count);
}

// Keeps the document's record of used media files in step with the field. Changing from "a" to "b"
// ends the use of "a", stores, and then begins the use of "b". Without a document neither call is
// made; setDocument begins the use once a document arrives.
void PVSlideElement::setMediaFileIdentifier(const std::optional<std::string>& identifier) {
    const auto old = atomic_mediaFileIdentifier();
    // Setting the same identifier must end here, or its use would be ended and begun again for
    // nothing.
    if (old && old == identifier) return;
    const auto document = this->document();
    if (old && document) document->endUsingMediaFileWithIdentifier(*old, mediaType());
    recordUndoInvocation<PVSlideElement>([old](PVSlideElement& e) { e.setMediaFileIdentifier(old); });
    {
        platform::KeyValueChangeScope change(*this, kPVMediaFileIdentifierKey);
        setAtomic_mediaFileIdentifier(identifier);
    }
    if (identifier && document) document->beginUsingMediaFileWithIdentifier(*identifier, mediaType());
}

// Writes the field directly, so neither an undo step nor a change notice for the count results.
void PVSlideElement::resetPlaceholder() {
    setAtomic_placeholderReplaceCount(0);
}

// The result goes to the document with each begin and end call, so an override must give the same
// type for both calls of a pair.
std::string PVSlideElement::mediaType() const {
    return {};
}

void PVSlideElement::setDocument(const std::shared_ptr<PVDocument>& document) {
    VQTrace(kVQLogDomainModel, 4, "%s", __PRETTY_FUNCTION__);
    // The old document has to be fetched before the base call replaces it. Comparing it with the
    // new one tells the cases apart: from none to a document begins the use of the media file, and
    // from a document to none ends it.
    const auto old = this->document();
    if (const auto identifier = atomic_mediaFileIdentifier()) {
        if (!document && old) old->endUsingMediaFileWithIdentifier(*identifier, mediaType());
        if (document && !old) document->beginUsingMediaFileWithIdentifier(*identifier, mediaType());
    }
    PVModelElement::setDocument(document);
    // The file references keep a document of their own, so they have to be told separately.
    if (auto fileRef = atomic_fileRef()) fileRef->setDocument(document);
    if (auto fileRef = atomic_originalFileRef()) fileRef->setDocument(document);
}

// ---- Asynchronous properties ----

std::shared_ptr<platform::DispatchGroup> PVSlideElement::asyncPropertiesGroup() const {
    // The lock joins the test and the creation into one step. Without it two threads could each
    // make a group, and one would wait on a group that no load ever entered.
    std::lock_guard guard(groupMutex_);
    auto group = atomic_asyncPropertiesGroup();
    if (!group) {
        group = platform::DispatchGroup::make();
        asyncPropertiesGroup_.store(group);
    }
    return group;
}

// Queues one load. A forced call takes a new ticket; an unforced one raises the count only from 0
// and otherwise shares the current ticket. With the count at 3, a forced call makes it 4 and
// outdates blocks holding 3, while an unforced call queues another block with ticket 3.
void PVSlideElement::reloadAsyncPropertiesForDocument(const std::shared_ptr<PVDocument>& document, bool forced) {
    VQTrace(kVQLogDomainModel, 3, "%s %p", __PRETTY_FUNCTION__, static_cast<void*>(this));
    if (!shouldLoadAsyncProperties()) return;
    if (forced || asyncPropertiesRequestCount_.load() == 0) ++asyncPropertiesRequestCount_;
    // Both groups are entered here and not inside the block; otherwise a waiter arriving before
    // the block starts would find the group empty and return too early.
    if (document) document->enterDocumentLoadingGroup();
    auto group = asyncPropertiesGroup();
    group->enter();
    const uint64_t ticket = asyncPropertiesRequestCount_.load();
    // The block shares ownership of the element, so it cannot be destroyed while the load is
    // queued or running. This requires that the element is already held by a shared pointer.
    auto self = std::static_pointer_cast<PVSlideElement>(shared_from_this());
    PVBackgroundQueue::dispatchAsyncSerial([self, document, group, ticket] {
        // The groups are left and the block counted however the load ends. The element's group goes last, so
        // a waiter woken by it finds the document's loading group left as well.
        struct Finish {
            // These are references to the block's own captures, which outlive this local object.
            PVSlideElement& element;
            const std::shared_ptr<PVDocument>& document;
            const std::shared_ptr<platform::DispatchGroup>& group;
            ~Finish() {
                // The count rises before either group is left, so a woken waiter already sees it.
                // Blocks that skip their load are counted too.
                ++element.asyncPropertiesReceiveCount_;
                if (document) document->exitDocumentLoadingGroup();
                group->leave();
            }
        } finish{*self, document, group};
        // A later forced request makes this ticket old, and the work is left to the later block.
        // If three forced requests are queued before the first block runs, the first two skip and
        // the third loads.
        if (ticket == self->asyncPropertiesRequestCount_.load()) self->loadAsyncPropertiesForDocument(document);
    });
}

// Blocks the calling thread until the queued loads have finished. It returns at once when loading
// is switched off or the element has no document.
void PVSlideElement::waitForAsyncProperties() {
    if (!shouldLoadAsyncProperties()) return;
    const auto document = this->document();
    if (!document) return;
    // A wait on the serial queue would wait for itself.
    assert(!PVBackgroundQueue::sharedQueue()->serialQueueVIP()->isCurrent());
    // If nothing has been requested yet, the group would be empty and the wait pointless, so a
    // load is requested first.
    if (asyncPropertiesRequestCount_.load() == 0) reloadAsyncPropertiesForDocument(document, true);
    auto group = asyncPropertiesGroup();
    // An empty group means that every load entered so far has already finished.
    if (group->isEmpty()) return;
    VQTrace(kVQLogDomainModel, 3, "%s %p", __PRETTY_FUNCTION__, static_cast<void*>(this));
    group->wait();
}

// The base element has nothing to load. An override is called from the queued block, on the
// background queue and not on the thread that asked for the reload.
void PVSlideElement::loadAsyncPropertiesForDocument(const std::shared_ptr<PVDocument>&) {
    VQTrace(kVQLogDomainModel, 3, "%s %p", __PRETTY_FUNCTION__, static_cast<void*>(this));
}

// Tries the reference's own URL first, then the file in the package, which only a PVMediaFileRef
// can name. The comparison with >= relies on the status values being ordered so that read-only and
// everything above it can be read. When neither is readable, or there is no reference, the result
// is an invalid URL.
platform::URL PVSlideElement::readableMediaURL() const {
    const auto fileRef = atomic_fileRef();
    const platform::URL url = fileRef ? fileRef->url() : platform::URL();
    if (PVFileRef::statusForURL(url) >= PVFileRefStatusReadOnly) return url;
    const auto mediaRef = std::dynamic_pointer_cast<PVMediaFileRef>(fileRef);
    const platform::URL fallback = mediaRef ? mediaRef->fileInPackageURL() : platform::URL();
    return PVFileRef::statusForURL(fallback) >= PVFileRefStatusReadOnly ? fallback : platform::URL();
}

// Gives the same result as readableMediaURL and adds a log line under the caller's name on
// failure. The caller still has to test the URL with isValid.
platform::URL PVSlideElement::readableMediaURLForLoad(const char* caller) const {
    const platform::URL url = readableMediaURL();
    if (!url.isValid()) {
        const auto fileRef = atomic_fileRef();
        VQLog("%s WARNING file at %s is not readable!", caller, fileRef ? fileRef->path().c_str() : "(null)");
    }
    return url;
}

namespace {

// Since stat follows symbolic links, a link to a regular file passes, while a folder or a dangling
// link fails. An invalid URL is turned away before its path is used.
bool isRegularFile(const platform::URL& url) {
    struct stat status {};
    return url.isValid() && ::stat(url.path().c_str(), &status) == 0 && S_ISREG(status.st_mode);
}

}  // namespace

// Looks first where the original reference points, then for the same file name in the given
// package folders, in their order; the first match wins. If the original was /Photos/a.jpg and is
// gone, the folder "images" makes it try images/a.jpg inside the package. A document without a
// valid file URL leaves only the first place.
void PVSlideElement::repairMissingFileRef(const std::shared_ptr<PVDocument>& document,
                                          std::initializer_list<const char*> folders, const char* operation) {
    const auto original = atomic_originalFileRef();
    platform::URL candidate = original ? original->originalURL() : platform::URL();
    const std::string name = candidate.lastPathComponent();
    // The name is appended to folder paths below, so it must be a single component; otherwise it
    // could lead out of the folder. If it is not, the search is skipped and the candidate fails
    // the final test.
    if (!isRegularFile(candidate) && platform::isSinglePathComponent(name)) {
        // Clearing the candidate means that a search without a match leaves an invalid URL, which
        // ends at the log line.
        candidate = platform::URL();
        const platform::URL package = document ? document->fileURL() : platform::URL();
        for (const char* folder : folders) {
            if (!package.isValid()) break;
            // Only a regular file directly in the package's folder, once links are resolved.
            const auto file = package.URLByAppendingPathComponent(folder).URLByAppendingPathComponent(name);
            const auto resolved = file.URLByResolvingSymlinksInPath();
            if (isRegularFile(resolved) &&
                platform::isPathStrictlyInsideFolder(resolved.path(), package.URLByResolvingSymlinksInPath().path())) {
                // The test used the resolved path, but the path inside the package is what gets
                // stored.
                candidate = file;
                break;
            }
        }
    }
    if (isRegularFile(candidate)) {
        // The new reference gets its document and parent by hand and is stored directly, so the
        // repair makes no undo step, announces nothing and starts no load.
        auto fileRef = PVFileRef::fileRefWithURL<PVMediaFileRef>(candidate);
        fileRef->setDocument(document);
        fileRef->setParentElement(shared_from_this());
        setAtomic_fileRef(std::move(fileRef));
        return;
    }
    // On failure the existing reference stays as it was.
    VQLog("%s ERROR - failed to heal fileRef for missing media file", operation);
}

// Gives the reference's URL without testing whether it can be read, unlike readableMediaURL.
platform::URL PVSlideElement::previewItemURL() const {
    auto fileRef = atomic_fileRef();
    return fileRef ? fileRef->url() : platform::URL();
}

std::string PVSlideElement::previewItemTitle() const {
    auto fileRef = atomic_fileRef();
    return fileRef ? fileRef->displayName() : std::string();
}

// ---- Readers by class name ----

namespace {

// The mutex guards the map, so readers may be registered and looked up from different threads.
struct ReaderRegistry {
    std::mutex mutex;
    std::map<std::string, PVSlideElement::Reader, std::less<>> readers;
};

// The registry is made on first use, so static initialisers in other source files can register
// readers whatever order they run in.
ReaderRegistry& readerRegistry() {
    static ReaderRegistry registry;
    return registry;
}

}  // namespace

void PVSlideElement::registerReader(const std::string& className, Reader reader) {
    auto& registry = readerRegistry();
    std::lock_guard guard(registry.mutex);
    // A second registration under the same class name replaces the first.
    registry.readers[className] = std::move(reader);
}

std::shared_ptr<PVSlideElement> PVSlideElement::makeWithRegisteredReader(const std::string& className,
                                                                         const Value& plist,
                                                                         const std::shared_ptr<PVDocument>& document,
                                                                         const std::shared_ptr<platform::Object>& parent) {
    // The reader is copied out under the lock and called after its release. A reader may therefore
    // make further elements through this function; with the lock still held, that would deadlock,
    // since std::mutex cannot be locked twice by one thread.
    Reader reader;
    {
        auto& registry = readerRegistry();
        std::lock_guard guard(registry.mutex);
        if (auto it = registry.readers.find(className); it != registry.readers.end()) reader = it->second;
    }
    // An unknown class name is logged and gives null, so the caller must be ready for no element.
    if (!reader) {
        VQLog("%s: no reader for class %s", __PRETTY_FUNCTION__, className.c_str());
        return nullptr;
    }
    return reader(plist, document, parent);
}

// ---- Contract ----

void PVSlideElement::initDataFields() {
    // Writes the fields directly, without undo or notification. The length starts at 1, and
    // loading starts switched off, so reload and wait do nothing until it is turned on. The group
    // stays null until asyncPropertiesGroup first needs it.
    PVModelElement::initDataFields();
    setAtomic_fileRef(nullptr);
    setAtomic_originalFileRef(nullptr);
    setAtomic_length(1);
    setAtomic_discardable(false);
    setAtomic_placeholder(false);
    setAtomic_placeholderReplaceCount(0);
    setAtomic_mediaFileIdentifier(std::nullopt);
    setShouldLoadAsyncProperties(false);
    asyncPropertiesRequestCount_.store(0);
    asyncPropertiesReceiveCount_.store(0);
    setAtomic_asyncPropertiesGroup(nullptr);
}

Value PVSlideElement::plist() const {
    VQTrace(kVQLogDomainFileIO, 4, "%s", __PRETTY_FUNCTION__);
    Value plist = PVModelElement::plist();
    // Missing references and a missing identifier leave their keys out, and initWithPlist then
    // keeps the references at null.
    if (auto fileRef = atomic_fileRef()) plist.set(kPVFileRefKey, fileRef->plist());
    if (auto fileRef = atomic_originalFileRef()) plist.set(kPVOriginalFileRefKey, fileRef->plist());
    plist.set(kPVLengthKey, atomic_length());
    plist.set(kPVPlaceholderKey, atomic_placeholder());
    plist.set(kPVDiscardableKey, atomic_discardable());
    plist.set(kPVPlaceholderReplaceCountKey, atomic_placeholderReplaceCount());
    if (auto identifier = atomic_mediaFileIdentifier()) plist.set(kPVMediaFileIdentifierKey, *identifier);
    plist.set(kPVAsyncPropertiesRequestCountKey, asyncPropertiesRequestCount());
    plist.set(kPVAsyncPropertiesReceiveCountKey, asyncPropertiesReceiveCount());
    return plist;
}

bool PVSlideElement::initWithPlist(const Value& plist, const std::shared_ptr<PVDocument>& document,
                                   const std::shared_ptr<platform::Object>& parent) {
    VQTrace(kVQLogDomainFileIO, 4, "%s", __PRETTY_FUNCTION__);
    if (!PVModelElement::initWithPlist(plist, document, parent)) return false;
    // The references read below get this element as their parent, so it must already be owned by a
    // shared pointer. The two kinds differ: the file reference is read as a PVMediaFileRef, the
    // original as a PVAbsoluteFileRef.
    const auto self = shared_from_this();
    if (const Value* fileRef = plist.find(kPVFileRefKey))
        setAtomic_fileRef(PVMediaFileRef::fileRefWithPlist(*fileRef, document, self));
    if (const Value* fileRef = plist.find(kPVOriginalFileRefKey))
        setAtomic_originalFileRef(PVAbsoluteFileRef::fileRefWithPlist(*fileRef, document, self));
    setAtomic_length(plist.get(kPVLengthKey).unsignedIntegerValue());
    setAtomic_placeholder(plist.get(kPVPlaceholderKey).boolValue());
    setAtomic_discardable(plist.get(kPVDiscardableKey).boolValue());
    setAtomic_placeholderReplaceCount(plist.get(kPVPlaceholderReplaceCountKey).unsignedIntegerValue());
    setAtomic_mediaFileIdentifier(identifierFrom(plist.get(kPVMediaFileIdentifierKey)));
    asyncPropertiesRequestCount_.store(plist.get(kPVAsyncPropertiesRequestCountKey).unsignedIntegerValue());
    asyncPropertiesReceiveCount_.store(plist.get(kPVAsyncPropertiesReceiveCountKey).unsignedIntegerValue());
    return true;
}

void PVSlideElement::encodeWithCoder(platform::KeyedArchiver& coder) const {
    VQTrace(kVQLogDomainModel, 3, "%s", __PRETTY_FUNCTION__);
    PVModelElement::encodeWithCoder(coder);
    if (auto fileRef = atomic_fileRef()) coder.encodeObject(Value(fileRef), kPVFileRefKey);
    if (auto fileRef = atomic_originalFileRef()) coder.encodeObject(Value(fileRef), kPVOriginalFileRefKey);
    // Unsigned values travel as signed 64-bit integers and are cast back in initWithCoder, which
    // restores the same number.
    coder.encodeInteger(static_cast<int64_t>(atomic_length()), kPVLengthKey);
    coder.encodeBool(atomic_discardable(), kPVDiscardableKey);
    coder.encodeBool(atomic_placeholder(), kPVPlaceholderKey);
    coder.encodeInteger(static_cast<int64_t>(atomic_placeholderReplaceCount()), kPVPlaceholderReplaceCountKey);
    // Encoded even without an identifier, as an empty Value, which reads back as none.
    coder.encodeObject(identifierValue(atomic_mediaFileIdentifier()), kPVMediaFileIdentifierKey);
    coder.encodeInteger(static_cast<int64_t>(asyncPropertiesRequestCount()), kPVAsyncPropertiesRequestCountKey);
    coder.encodeInteger(static_cast<int64_t>(asyncPropertiesReceiveCount()), kPVAsyncPropertiesReceiveCountKey);
}

bool PVSlideElement::initWithCoder(platform::KeyedUnarchiver& coder) {
    if (!PVModelElement::initWithCoder(coder)) return false;
    // When a key is absent, the field is left as it is. The decoded object must be a PVFileRef of
    // some kind; which subclass it is comes from the archive and is not fixed here as in
    // initWithPlist.
    if (coder.containsKey(kPVFileRefKey)) setAtomic_fileRef(coder.decodeObject(kPVFileRefKey).objectAs<PVFileRef>());
    if (coder.containsKey(kPVOriginalFileRefKey))
        setAtomic_originalFileRef(coder.decodeObject(kPVOriginalFileRefKey).objectAs<PVFileRef>());
    setAtomic_length(static_cast<uint64_t>(coder.decodeInteger(kPVLengthKey)));
    setAtomic_discardable(coder.decodeBool(kPVDiscardableKey));
    setAtomic_placeholder(coder.decodeBool(kPVPlaceholderKey));
    setAtomic_placeholderReplaceCount(static_cast<uint64_t>(coder.decodeInteger(kPVPlaceholderReplaceCountKey)));
    if (coder.containsKey(kPVMediaFileIdentifierKey))
        setAtomic_mediaFileIdentifier(identifierFrom(coder.decodeObject(kPVMediaFileIdentifierKey)));
    asyncPropertiesRequestCount_.store(static_cast<uint64_t>(coder.decodeInteger(kPVAsyncPropertiesRequestCountKey)));
    asyncPropertiesReceiveCount_.store(static_cast<uint64_t>(coder.decodeInteger(kPVAsyncPropertiesReceiveCountKey)));
    return true;
}

std::vector<std::string> PVSlideElement::codingClasses() {
    auto classes = PVModelElement::codingClasses();
    // The class's own name goes in front of those of its base class.
    classes.insert(classes.begin(), "PVSlideElement");
    return classes;
}

std::shared_ptr<PVModelElement> PVSlideElement::newInstance() const {
    (void)registeredForArchives;
    return platform::make<PVSlideElement>();
}

void PVSlideElement::copyFieldsFrom(const PVModelElement& source) {
    PVModelElement::copyFieldsFrom(source);
    const auto& other = static_cast<const PVSlideElement&>(source);
    // The references are copied, not shared, because each carries a single parent element and
    // document. The source must be a PVSlideElement, as the static_cast does not check it. The
    // dispatch group is not taken over, so waiting on the copy never waits for the source's loads.
    setAtomic_fileRef(copyOf(other.atomic_fileRef()));
    setAtomic_originalFileRef(copyOf(other.atomic_originalFileRef()));
    setAtomic_length(other.atomic_length());
    setAtomic_discardable(other.atomic_discardable());
    setAtomic_placeholder(other.atomic_placeholder());
    setAtomic_placeholderReplaceCount(other.atomic_placeholderReplaceCount());
    setAtomic_mediaFileIdentifier(other.atomic_mediaFileIdentifier());
    setShouldLoadAsyncProperties(other.shouldLoadAsyncProperties());
    asyncPropertiesRequestCount_.store(other.asyncPropertiesRequestCount());
    asyncPropertiesReceiveCount_.store(other.asyncPropertiesReceiveCount());
}

void PVSlideElement::willDealloc() {
    if (const auto document = this->document()) {
        // An exception is logged and goes no further, so the base class's teardown below still
        // runs.
        try {
            document->endUsingMediaFileWithIdentifier(atomic_mediaFileIdentifier().value_or(std::string()),
                                                      mediaType());
        } catch (...) {
            platform::logCaughtException("PVSlideElement::willDealloc");
        }
    }
    PVModelElement::willDealloc();
}

// ---- Key-value coding ----

Value PVSlideElement::valueForKey(const std::string& key) const {
    if (auto value = keyTable().get(*this, key)) return *value;
    return PVModelElement::valueForKey(key);
}

void PVSlideElement::setValueForKey(const Value& value, const std::string& key) {
    // The table reports whether it took the key; otherwise the base class handles it.
    if (!keyTable().set(*this, key, value)) PVModelElement::setValueForKey(value, key);
}

// Uses the ordinary setters, so a nil value records undo and respects the placeholder's lock. The
// length becomes 0 here and not the 1 of a new element. Keys not listed, such as "discardable", go
// to the base class.
void PVSlideElement::setNilValueForKey(const std::string& key) {
    if (key == kPVFileRefKey) setFileRef(nullptr);
    else if (key == kPVOriginalFileRefKey) setOriginalFileRef(nullptr);
    else if (key == kPVLengthKey) setLength(0);
    else if (key == kPVPlaceholderKey) setPlaceholder(false);
    else if (key == kPVMediaFileIdentifierKey) setMediaFileIdentifier(std::nullopt);
    else PVModelElement::setNilValueForKey(key);
}
