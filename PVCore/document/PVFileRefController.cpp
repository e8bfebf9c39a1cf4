/*
 * Places media, cache and other referenced files into a document's folders, preferring a hard link
 * over a copy, and remembers for each document which originals already have a shadow copy. An
 * import runs from importFile through shouldCreateShadowFile to _linkItemAtURL on the caller's
 * thread or, failing that, to copyItem on the serial queue, then to setFileRef and finishImport.
 * The package and temporary-folder methods use the same link-then-copy order but stay on the
 * caller's thread. State is keyed by the document's address, so watchDocument has to run before a
 * key is first stored; otherwise entries would outlive the document.
 */
#include <PVCore/document/PVFileRefController.h>

#include <PVCore/document/PVDocument.h>
#include <PVCore/items/PVSlide.h>
#include <PVCore/items/PVTitleItem.h>
#include <PVCore/model/PVMask.h>
#include <PVCore/model/PVBackgroundQueue.h>

#include <VQFoundation/VQLog.h>

#include <Platform/foundation/DispatchQueue.h>
#include <Platform/foundation/FileContents.h>
#include <Platform/foundation/FileNames.h>
#include <Platform/foundation/NotificationCenter.h>
#include <Platform/foundation/TypeIdentifier.h>
#include <Platform/foundation/UUID.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>

using platform::Error;
using platform::URL;
namespace fs = std::filesystem;

namespace {

using ErrorPtr = PVFileRefController::ErrorPtr;

// The out pointer is optional. Passing a null error clears it, which public methods do on entry so
// that an early return leaves no stale error behind.
void setError(ErrorPtr* out, ErrorPtr error) {
    if (out) *out = std::move(error);
}

bool exists(const URL& url) {
    // symlink_status does not follow links, so a dangling symlink counts as existing. That suits
    // destinations, where the name is taken even if its target is gone. The error_code overload
    // reports a failure as false instead of throwing.
    std::error_code error;
    return url.isValid() && fs::exists(fs::symlink_status(url.path(), error));
}

bool sameFile(const URL& a, const URL& b) {
    // An inode number is unique only within one device, so both fields must match. Two hard links
    // to one file compare equal, as do a symlink and its target, because stat follows links; a
    // missing file on either side gives false.
    struct stat sa {}, sb {};
    return ::stat(a.path().c_str(), &sa) == 0 && ::stat(b.path().c_str(), &sb) == 0 && sa.st_dev == sb.st_dev &&
           sa.st_ino == sb.st_ino;
}

std::optional<platform::Date> modificationDateOf(const URL& url) {
    struct stat info {};
    if (::stat(url.path().c_str(), &info) != 0) return std::nullopt;
    // Seconds and nanoseconds join into one double: 10 s and 500000000 ns become 10.5.
    return platform::Date::fromUnixTime(double(info.st_mtim.tv_sec) + double(info.st_mtim.tv_nsec) * 1e-9);
}

// The bytes, mode and modification time of a regular file at a new path that must not exist yet; a
// failed copy leaves nothing behind.
bool copyItem(const URL& source, const URL& destination, ErrorPtr* error) {
    std::error_code code;
    struct stat info {};
    if (::stat(source.path().c_str(), &info) != 0) {
        setError(error, Error::posix(errno, source.path()));
        return false;
    }
    // Folders, pipes and devices are refused before anything is created at the destination. A
    // symlink to a regular file passes, since stat looked at its target.
    if (!S_ISREG(info.st_mode)) {
        setError(error, Error::posix(EINVAL, source.path()));
        return false;
    }
    if (!fs::copy_file(source.path(), destination.path(), fs::copy_options::none, code)) {
        setError(error, Error::posix(code ? code.value() : EEXIST, destination.path()));
        // EEXIST means the file at the destination was there before this call and must survive;
        // after another failure, what lies there may be a partial copy and is removed. The error
        // is stored first because remove reuses the same code variable.
        if (code.value() != EEXIST) fs::remove(destination.path(), code);
        return false;
    }
    // Writing the bytes gave the new file a current modification time, so the source's times are
    // put back after the copy. The mask 07777 drops the file type bits and keeps the permission
    // bits: 0100644 becomes 0644.
    const timespec times[2] = {info.st_atim, info.st_mtim};
    if (::chmod(destination.path().c_str(), info.st_mode & 07777) != 0 ||
        ::utimensat(AT_FDCWD, destination.path().c_str(), times, 0) != 0) {
        // errno is read before the removal, which could overwrite it.
        setError(error, Error::posix(errno, destination.path()));
        fs::remove(destination.path(), code);
        return false;
    }
    return true;
}

// A file name given by a reference: one path component.
bool usableName(const std::string& name) { return platform::isSinglePathComponent(name); }

// The extension comes without its dot: "png" gives "<uuid>.png", and an empty one gives the bare
// UUID with no trailing dot.
std::string shadowNameFor(const std::string& extension) {
    std::string name = platform::makeUUIDString();
    if (!extension.empty()) name += "." + extension;
    return name;
}

// The posts for the start and the end of importing carry the same value, the document, so the
// payload does not tell them apart; the state of the import list does.
void postBusy(const std::shared_ptr<PVDocument>& document) {
    platform::NotificationCenter::defaultCenter().postNotificationName(kPVFileRefControllerBusyImportingNotification,
                                                                       platform::Value(document));
}

// A file already at a temporary folder's destination is left and logged as a duplicate.
bool alreadyInTempFolder(const char* operation, const std::string& name, const URL& destination) {
    if (!exists(destination)) return false;
    VQTrace(kVQLogDomainFileIO, 4, "%s\t\tDUPLICATE  %s    ->    already in the temp folder", operation, name.c_str());
    return true;
}

// Links, else copies, a file into a temporary folder, logging which; false with the copy's error.
bool placeInTempFolder(const char* operation, const std::string& name, const URL& source, const URL& destination,
                       ErrorPtr* failure) {
    // The link's error is dropped because a failed link is not final: only the copy's error
    // reaches the caller.
    if (PVFileRefController::_linkItemAtURL(source, destination, nullptr)) {
        VQTrace(kVQLogDomainFileIO, 4, "%s\t\tLINKED %s    ->    temp folder", operation, name.c_str());
        return true;
    }
    if (copyItem(source, destination, failure)) {
        VQTrace(kVQLogDomainFileIO, 4, "%s\t\tCOPIED %s    ->    temp folder", operation, name.c_str());
        return true;
    }
    return false;
}

// The key URL of an import: the original when its file exists, else the source.
URL keyURLFor(const PVMediaFileRef& fileRef) {
    // The answer depends on the disk at the time of the call, so one reference can give a
    // different key once its original disappears. importFile therefore takes the key at the start
    // and carries it into the queued copy.
    const URL original = fileRef.originalURL();
    return exists(original) ? original : fileRef.sourceURL();
}

}  // namespace

std::shared_ptr<PVFileRefController> PVFileRefController::sharedController() {
    // The pointer is initialised once, even with several threads calling, and is never deleted, so
    // the controller stays usable while other static objects are being destroyed at exit.
    static const auto* controller = new std::shared_ptr<PVFileRefController>(platform::make<PVFileRefController>());
    return *controller;
}

std::string PVFileRefController::keyForDocument(const PVDocument& document) {
    char key[32];
    // 32 bytes hold a 64-bit address: "0x", 16 hex digits and the terminator make 19. The key
    // identifies a document only while it lives, since a later one may get the same address.
    std::snprintf(key, sizeof key, "%p", static_cast<const void*>(&document));
    return key;
}

void PVFileRefController::watchDocument(const std::shared_ptr<PVDocument>& document, const std::string& key) {
    {
        std::lock_guard guard(lock());
        // insert reports false for a key already present, so a document gets one dealloc block
        // however often it is used.
        if (!watched_.insert(key).second) return;
    }
    // Added outside the controller's lock: the block runs under the document's lock and takes ours.
    std::weak_ptr<PVFileRefController> weakSelf = std::static_pointer_cast<PVFileRefController>(shared_from_this());
    // The block captures the key by value and the controller weakly, so it needs neither the dying
    // document nor a living controller.
    document->addWillDeallocBlock([weakSelf, key] {
        auto self = weakSelf.lock();
        if (!self) return;
        std::lock_guard guard(self->lock());
        self->todoFileMap_.erase(key);
        self->shadowFileMap_.erase(key);
        // Without this, a new document at the same address would be taken as already watched and
        // its entries would never be dropped.
        self->watched_.erase(key);
    });
}

// Records the reference as the shadow copy of an original, replacing an earlier one; a null
// reference removes the record. An invalid URL or null document changes nothing.
void PVFileRefController::setFileRef(const std::shared_ptr<PVMediaFileRef>& fileRef, const URL& originalURL,
                                     const std::shared_ptr<PVDocument>& document) {
    if (!document || !originalURL.isValid()) return;
    const std::string key = keyForDocument(*document);
    // Has to come before the guard below, because it takes the controller's lock itself and then
    // calls into the document.
    watchDocument(document, key);
    std::lock_guard guard(lock());
    auto& map = shadowFileMap_[key];
    if (fileRef)
        map[originalURL.absoluteString()] = fileRef;
    else
        map.erase(originalURL.absoluteString());
}

std::shared_ptr<PVMediaFileRef> PVFileRefController::fileRefForOriginalURL(const URL& originalURL,
                                                                           const std::shared_ptr<PVDocument>& document) {
    if (!document || !originalURL.isValid()) return nullptr;
    std::lock_guard guard(lock());
    // find is used instead of operator[], so a mere lookup adds no entry for a document that is
    // not being watched. The inner key is the URL's text, so two spellings of one location are
    // separate records.
    auto documentMap = shadowFileMap_.find(keyForDocument(*document));
    if (documentMap == shadowFileMap_.end()) return nullptr;
    auto entry = documentMap->second.find(originalURL.absoluteString());
    return entry == documentMap->second.end() ? nullptr : entry->second;
}

std::vector<std::shared_ptr<PVMediaFileRef>> PVFileRefController::todoFileRefsForDocument(
    const std::shared_ptr<PVDocument>& document) {
    if (!document) return {};
    const std::string key = keyForDocument(*document);
    // Needed even for a read, because operator[] below creates an empty list when the document has
    // none.
    watchDocument(document, key);
    std::lock_guard guard(lock());
    // The list is copied while the lock is held, so the caller can iterate over it while imports
    // start and finish.
    return todoFileMap_[key];
}

bool PVFileRefController::isImportingFilesForDocument(const std::shared_ptr<PVDocument>& document) {
    if (!document) return false;
    std::lock_guard guard(lock());
    auto list = todoFileMap_.find(keyForDocument(*document));
    // finishImport leaves an emptied list in the map, so both a missing and an empty list mean
    // idle.
    return list != todoFileMap_.end() && !list->second.empty();
}

void PVFileRefController::cleanupForClosingDocument(const std::shared_ptr<PVDocument>& document) {
    if (!document) return;
    std::lock_guard guard(lock());
    // The key stays in watched_, so records added after this call are still dropped when the
    // document is destroyed. Imports in progress stay listed for finishImport to remove.
    shadowFileMap_.erase(keyForDocument(*document));
}

bool PVFileRefController::shouldCreateShadowFile(const std::shared_ptr<PVMediaFileRef>& fileRef,
                                                 const std::shared_ptr<PVDocument>& document) {
    if (!fileRef) return false;
    const URL key = keyURLFor(*fileRef);
    if (!key.isValid()) return false;
    auto recorded = fileRefForOriginalURL(key, document);
    // A record alone is not enough: its file may have been deleted, and then a fresh copy is made
    // under a new name.
    if (!recorded || !exists(recorded->url())) return true;
    auto copied = recorded->modificationDate(), current = fileRef->modificationDate();
    // The comparison is strict and needs both dates. Copied at 100 with the source now at 120 asks
    // for a new copy; 120 against 120, or a missing date, reuses the old one.
    return copied && current && *copied < *current;
}

void PVFileRefController::importFile(const std::shared_ptr<PVMediaFileRef>& fileRef,
                                     const std::shared_ptr<PVDocument>& document, CompletionBlock completion) {
    // The bulk import methods rely on this: they pass the null result of a failed cast straight
    // in. The completion is not called in this case.
    if (!fileRef || !document) return;
    const URL key = keyURLFor(*fileRef);
    if (!shouldCreateShadowFile(fileRef, document)) {
        // The new reference adopts the file name of the recorded copy, so both share one shadow
        // file. Without a valid key there is no record, and the completion still gets a null
        // error.
        if (auto recorded = fileRefForOriginalURL(key, document))
            fileRef->didCopyFileToShadowFolderOfDocument(document, recorded->shadowFilename());
        if (completion) completion(nullptr);
        return;
    }
    const URL source = fileRef->sourceURL();
    const std::string shadowName = shadowNameFor(source.pathExtension());
    const URL folder = document->shadowFilesFolderURL();
    // Checked before the reference joins the import list, so this exit has no list entry or busy
    // notification to undo.
    if (!folder.isValid()) {
        VQLog("PVFileRefController::importFile ERROR no files folder for %s", source.path().c_str());
        if (completion) completion(Error::posix(ENOENT, source.path()));
        return;
    }
    const URL destination = folder.URLByAppendingPathComponent(shadowName);
    {
        const std::string documentKey = keyForDocument(*document);
        watchDocument(document, documentKey);
        // The guard ends with this block, before the file work and before setFileRef and
        // finishImport, which lock for themselves.
        std::lock_guard guard(lock());
        auto& todo = todoFileMap_[documentKey];
        todo.push_back(fileRef);
        // A size of 1 means the list was empty until now. A second import started while the first
        // is pending makes it 2 and posts nothing.
        if (todo.size() == 1) postBusy(document);
    }
    fileRef->setIsCopyingToShadowFile(true);
    if (_linkItemAtURL(source, destination, nullptr)) {
        // The reference is told its shadow name before setFileRef publishes it, because another
        // import that finds the record reads shadowFilename from it. The queued copy below keeps
        // the same order.
        fileRef->didCopyFileToShadowFolderOfDocument(document, shadowName);
        setFileRef(fileRef, key, document);
        if (completion) completion(nullptr);
        // Comes after the completion, so the post that ends the busy period follows the last
        // completion. The queued copy does the same.
        finishImport(fileRef, document, false);
        VQTrace(kVQLogDomainFileIO, 4, "%s\t\tLINKED %s into temp folder    ->    %s", "PVFileRefController::importFile",
                source.lastPathComponent().c_str(), shadowName.c_str());
        return;
    }
    // The queued block holds the controller weakly but the document strongly. The document
    // therefore cannot be destroyed, nor its address reused as a key, before finishImport has run.
    std::weak_ptr<PVFileRefController> weakSelf = std::static_pointer_cast<PVFileRefController>(shared_from_this());
    PVBackgroundQueue::dispatchAsyncSerial([weakSelf, fileRef, document, source, destination, shadowName, key,
                                            completion = std::move(completion)] {
        ErrorPtr error;
        if (copyItem(source, destination, &error)) {
            fileRef->didCopyFileToShadowFolderOfDocument(document, shadowName);
            if (auto self = weakSelf.lock()) self->setFileRef(fileRef, key, document);
            VQTrace(kVQLogDomainFileIO, 4, "%s\t\tCOPIED %s into temp folder    ->    %s", "PVFileRefController::importFile",
                    source.lastPathComponent().c_str(), shadowName.c_str());
        } else {
            VQTrace(kVQLogDomainFileIO, 4, "%s\t\tFAILED to copy %s into temp folder", "PVFileRefController::importFile",
                    source.lastPathComponent().c_str());
        }
        if (completion) completion(error);
        // Runs after a failed copy too; otherwise the reference would stay listed and the document
        // would look busy for good.
        if (auto self = weakSelf.lock()) self->finishImport(fileRef, document, true);
    });
}

void PVFileRefController::finishImport(const std::shared_ptr<PVMediaFileRef>& fileRef,
                                       const std::shared_ptr<PVDocument>& document, bool onMainQueue) {
    std::lock_guard guard(lock());
    auto list = todoFileMap_.find(keyForDocument(*document));
    if (list == todoFileMap_.end()) return;
    auto& todo = list->second;
    // Matches by pointer and removes one occurrence. A reference imported twice at once is listed
    // twice, and each finish takes away one entry.
    auto it = std::find(todo.begin(), todo.end(), fileRef);
    if (it == todo.end()) return;
    todo.erase(it);
    if (!todo.empty()) return;
    // The queued copy ends on a background thread, so its post is sent to the main queue with the
    // document kept alive until then. The link path posts directly on the importing caller's
    // thread.
    if (onMainQueue)
        platform::DispatchQueue::main()->async([document] { postBusy(document); });
    else
        postBusy(document);
}

void PVFileRefController::importMediaFile(const std::shared_ptr<PVMediaFileRef>& fileRef,
                                          const std::shared_ptr<PVDocument>& document) {
    importFile(fileRef, document, [](ErrorPtr error) {
        if (error) VQLog("%s ERROR %s", "PVFileRefController::importMediaFile", error->description().c_str());
    });
}

void PVFileRefController::importMediaFilesForSlides(const std::vector<std::shared_ptr<PVSlide>>& slides,
                                                    const std::shared_ptr<PVDocument>& document) {
    for (const auto& slide : slides)
        if (slide) importMediaFilesForVisualItems(slide->visualItems(), document);
}

void PVFileRefController::importMediaFilesForVisualItems(const std::vector<std::shared_ptr<PVVisualItem>>& items,
                                                         const std::shared_ptr<PVDocument>& document) {
    for (const auto& item : items) {
        if (!item) continue;
        // A reference that is not a PVMediaFileRef, or is absent, casts to null and is ignored by
        // importFile.
        importMediaFile(std::dynamic_pointer_cast<PVMediaFileRef>(item->fileRef()), document);
        if (auto mask = item->mask()) importMediaFile(std::dynamic_pointer_cast<PVMediaFileRef>(mask->file()), document);
        if (auto title = std::dynamic_pointer_cast<PVTitleItem>(item)) title->createCachedImageAsync(true);
    }
}

void PVFileRefController::importMediaFilesForAudioItems(const std::vector<std::shared_ptr<PVSlideElement>>& items,
                                                        const std::shared_ptr<PVDocument>& document) {
    for (const auto& item : items)
        if (item) importMediaFile(std::dynamic_pointer_cast<PVMediaFileRef>(item->fileRef()), document);
}

// Makes two attempts, and the error reported is that of the second. Both need source and
// destination on one volume, so callers fall back to copying when this returns false.
bool PVFileRefController::_linkItemAtURL(const URL& source, const URL& destination, ErrorPtr* error) {
    if (::link(source.path().c_str(), destination.path().c_str()) == 0) return true;
    // The temporary name sits in the source's own folder, so /a/clip.mov is linked as
    // /a/.TMP-clip.mov before being moved. That folder must be writable for this attempt to work.
    // RENAME_NOREPLACE makes the move fail where a plain rename would silently replace an existing
    // destination.
    const URL temporary =
        source.URLByDeletingLastPathComponent().URLByAppendingPathComponent(".TMP-" + source.lastPathComponent());
    ErrorPtr failure;
    if (::link(source.path().c_str(), temporary.path().c_str()) != 0) {
        failure = Error::posix(errno, temporary.path());
    } else if (::renameat2(AT_FDCWD, temporary.path().c_str(), AT_FDCWD, destination.path().c_str(), RENAME_NOREPLACE) != 0) {
        // errno must be saved before unlink, which may change it.
        failure = Error::posix(errno, destination.path());
        ::unlink(temporary.path().c_str());
    } else {
        return true;
    }
    VQTrace(kVQLogDomainFileIO, 3, "%s error = %s", "PVFileRefController::_linkItemAtURL", failure->description().c_str());
    setError(error, std::move(failure));
    return false;
}

bool PVFileRefController::copyFile(const std::shared_ptr<PVFileRef>& fileRef, const URL& folder, bool allowLinking,
                                   ErrorPtr* error) {
    constexpr const char* kOperation = "PVFileRefController::copyFile";
    setError(error, nullptr);
    // Having no file to place counts as success, so copyFiles includes such references in its
    // total.
    if (!fileRef || !fileRef->fileExists() || !fileRef->url().isValid()) return true;
    const URL source = fileRef->url();
    const URL destination = folder.URLByAppendingPathComponent(source.lastPathComponent());
    // The branches below run from cheapest to dearest: keep a file of that name, link, copy. With
    // allowLinking false, an image skips the link and gets its own bytes, while a movie is still
    // linked and shares its inode with the source.
    ErrorPtr copyError;
    // Only the name is compared, not the contents. A caller that wants the existing file replaced
    // has to remove it first, as the subfolder overload does.
    if (exists(destination)) {
        fileRef->setIsInsidePackage(true);
        VQTrace(kVQLogDomainFileIO, 4, "%s\t\tDUPLICATE %s    ->    already in the document", kOperation,
                source.lastPathComponent().c_str());
    } else if ((allowLinking || !platform::TypeIdentifier::conformsTo(fileRef->uti(), platform::TypeIdentifier::Image)) &&
               _linkItemAtURL(source, destination, nullptr)) {
        fileRef->setIsInsidePackage(true);
        VQTrace(kVQLogDomainFileIO, 4, "%s\t\tLINKED %s    ->    document", kOperation, source.lastPathComponent().c_str());
    } else if (copyItem(source, destination, &copyError)) {
        fileRef->setIsInsidePackage(true);
        VQTrace(kVQLogDomainFileIO, 4, "%s\t\tCOPIED %s    ->    document", kOperation, source.lastPathComponent().c_str());
    } else {
        fileRef->setIsInsidePackage(false);
        VQTrace(kVQLogDomainFileIO, 4, "%s\t\tFAILED to copy %s    ->    document", kOperation,
                source.lastPathComponent().c_str());
    }
    // The date is read from the placed file, so after a duplicate it is that of the file already
    // there. Only media references carry it.
    if (fileRef->isInsidePackage())
        if (auto media = std::dynamic_pointer_cast<PVMediaFileRef>(fileRef)) media->setModificationDate(modificationDateOf(destination));
    // Still null after a duplicate or a link, since copyItem is the one step that fills it.
    setError(error, copyError);
    return copyError == nullptr;
}

unsigned long PVFileRefController::copyFiles(const std::vector<std::shared_ptr<PVFileRef>>& fileRefs, const URL& folder,
                                             bool allowLinking, ErrorPtr* error, const ProgressBlock& progress) {
    unsigned long placed = 0;
    ErrorPtr first;
    // A failure does not stop the loop. With three references of which the second fails, progress
    // reports 1, 1 and 2 of 3, and the result is 2 with the second's error.
    for (const auto& fileRef : fileRefs) {
        ErrorPtr one;
        if (copyFile(fileRef, folder, allowLinking, &one)) ++placed;
        if (one && !first) first = one;
        if (progress) progress(fileRef, placed, fileRefs.size());
    }
    setError(error, first);
    return placed;
}

bool PVFileRefController::copyFile(const std::shared_ptr<PVFileRef>& fileRef, const std::string& subfolder,
                                   const std::shared_ptr<PVDocument>& document, ErrorPtr* error) {
    setError(error, nullptr);
    if (!fileRef || !document) return false;
    const URL package = document->fileURL();
    const std::string name = URL::fileURLWithPath(fileRef->path()).lastPathComponent();
    // Bad arguments return false with the error left null. The subfolder must be a single path
    // component, which keeps the destination directly under the package.
    if (!package.isValid() || fileRef->path().empty() || name.empty() || !usableName(subfolder)) return false;
    const URL folder = package.URLByAppendingPathComponent(subfolder);
    const URL destination = folder.URLByAppendingPathComponent(name);
    // Must come before the removal: when the reference already points at the destination, removing
    // that file would delete the very source to be placed.
    if (sameFile(fileRef->url(), destination)) return true;  // already there: nothing to remove or place
    std::error_code ignored;
    // Clears the way, because copyFile would otherwise keep an older file of the same name as a
    // duplicate. The result is ignored since usually nothing is there.
    fs::remove(destination.path(), ignored);
    return copyFile(fileRef, folder, true, error);
}

bool PVFileRefController::linkMediaFiles(const std::vector<std::shared_ptr<PVMediaFileRef>>& fileRefs,
                                         const URL& fromFolder, const std::shared_ptr<PVDocument>& document,
                                         ErrorPtr* error) {
    constexpr const char* kOperation = "PVFileRefController::linkMediaFiles";
    setError(error, nullptr);
    if (!document) return false;
    const URL shadowFolder = document->shadowFilesFolderURL();
    ErrorPtr first;
    for (const auto& fileRef : fileRefs) {
        if (!fileRef) continue;
        std::string name = fileRef->shadowFilename();
        URL source, destination;
        // A reference with a shadow name is taken from fromFolder under that name. One without
        // gets a new or a recorded name, and its bytes come from its own sourceURL.
        if (!name.empty()) {
            if (!usableName(name)) continue;
            source = fromFolder.URLByAppendingPathComponent(name);
            fileRef->setIsInsidePackage(true);
        } else {
            if (shouldCreateShadowFile(fileRef, document)) {
                const std::string extension = fileRef->originalURL().pathExtension();
                // The new name takes its extension from the original, so an original without one
                // is skipped and does not count as a failure.
                if (extension.empty()) continue;
                name = shadowNameFor(extension);
                fileRef->didCopyFileToShadowFolderOfDocument(document, name);
                setFileRef(fileRef, fileRef->originalURL(), document);
            } else {
                // This looks up the original URL, while shouldCreateShadowFile may have matched
                // the source URL, so the record can be null here and the name is then empty.
                auto recorded = fileRefForOriginalURL(fileRef->originalURL(), document);
                name = recorded ? recorded->shadowFilename() : std::string();
                if (!usableName(name)) continue;
                fileRef->didCopyFileToShadowFolderOfDocument(document, name);
                fileRef->setIsInsidePackage(true);
            }
            source = fileRef->sourceURL();
        }
        destination = shadowFolder.URLByAppendingPathComponent(name);
        // A file already in place and a missing source are both passed over without an error, so a
        // true result does not mean that each reference was placed.
        if (alreadyInTempFolder(kOperation, name, destination) || !exists(source)) continue;
        ErrorPtr failure;
        if (placeInTempFolder(kOperation, name, source, destination, &failure)) {
            setFileRef(fileRef, fileRef->originalURL(), document);
        } else if (fileRef->originalURL().lastPathComponent().rfind("title-", 0) != 0) {
            // Reached when the original's name does not start with "title-": rfind from position 0
            // returns 0 just for a prefix. A failure for "title-1.png" is passed over quietly,
            // while "my-title-1.png" is logged and reported.
            VQLog("%s\t\tFAILED to copy %s    ->     temp folder", kOperation, name.c_str());
            if (!first) first = failure;
        }
    }
    setError(error, first);
    return first == nullptr;
}

bool PVFileRefController::linkCacheFiles(const std::vector<std::shared_ptr<PVCacheFileRef>>& fileRefs,
                                         const URL& fromFolder, const std::shared_ptr<PVDocument>& document,
                                         ErrorPtr* error) {
    constexpr const char* kOperation = "PVFileRefController::linkCacheFiles";
    setError(error, nullptr);
    if (!document) return false;
    const URL cacheFolder = document->cacheFilesFolderURL();
    ErrorPtr first;
    for (const auto& fileRef : fileRefs) {
        if (!fileRef) continue;
        const std::string stored = fileRef->cacheFilename();
        // One leading slash is removed for use as a file name: "/thumb.png" becomes "thumb.png".
        // The stored form is kept, because the reference is given that one back after placement.
        const std::string name = !stored.empty() && stored.front() == '/' ? stored.substr(1) : stored;
        if (!usableName(name)) continue;
        fileRef->setIsInsidePackage(true);
        const URL destination = cacheFolder.URLByAppendingPathComponent(name);
        if (alreadyInTempFolder(kOperation, name, destination)) continue;
        ErrorPtr failure;
        // The source is not checked beforehand as in linkMediaFiles, so a cache file missing from
        // fromFolder fails in the copy and is reported as an error.
        if (placeInTempFolder(kOperation, name, fromFolder.URLByAppendingPathComponent(name), destination, &failure)) {
            fileRef->didCopyFileToCacheFolderOfDocument(document, stored);
        } else {
            VQLog("%s\t\tFAILED to copy %s    ->     temp folder", kOperation, name.c_str());
            if (!first) first = failure;
        }
    }
    setError(error, first);
    return first == nullptr;
}

std::shared_ptr<const platform::Data> PVFileRefController::fileContentsAtURL(const URL& url, ErrorPtr* error) {
    setError(error, nullptr);
    // A URL that is invalid or not a file URL gives null with the error also null, so callers
    // should test the data and not the error.
    if (!url.isValid() || !url.isFileURL()) return nullptr;
    platform::FileContents contents = platform::readFileContents(url.path());
    if (!contents.data) setError(error, Error::posix(contents.error, url.path()));
    return contents.data;
}
