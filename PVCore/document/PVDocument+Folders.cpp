// PVDocument: the "Files", "Cache" and temporary folders, worked out on the file-IO queue.
#include <PVCore/document/PVDocument.h>

#include <PVCore/document/PVTempFilesController.h>

#include <VQFoundation/VQLog.h>

#include <filesystem>
#include <system_error>
#include <utility>

using platform::URL;
using platform::VolumeProperties;

namespace {

// Only the address matters, as a unique key for queue-specific values; the content is not read.
const char currentQueueKey = 0;

// Whether a looked-up volume property is known; an unknown one is logged with the look-up's error.
template <class T>
bool isKnown(const VolumeProperties::Property<T>& property, const char* key, const char* operation) {
    // Tests whether a value is present, not what it is: a read-only property known to be false
    // still answers true here.
    if (property.value) return true;
    VQLog("%s - Failed to retrieve %s...\n%s", operation, key,
          property.error ? property.error->description().c_str() : "(no error)");
    return false;
}

}  // namespace

const void* const kPVCurrentQueueKey = &currentQueueKey;

bool PVDocument::runningOnQueue(const std::shared_ptr<platform::DispatchQueue>& queue) {
    // A queue is recognised only if it carries its own pointer under the key.
    return queue && platform::DispatchQueue::currentSpecific(kPVCurrentQueueKey).get() == queue.get();
}

bool PVDocument::runningOnFileIOQueue() {
    // Holds on any queue that has a value under the key, whichever document it serves, since a
    // static method has no queue of its own to compare.
    return platform::DispatchQueue::currentSpecific(kPVCurrentQueueKey) != nullptr;
}

void PVDocument::dispatchSyncQueue(const std::shared_ptr<platform::DispatchQueue>& queue, const Block& block) {
    if (!block) return;
    // Waiting on a serial queue from its own block would deadlock, so the block runs in place
    // there. This lets folderURL, updatedTempFolder and deleteTempFolder nest. Without a queue it
    // runs on the calling thread.
    if (!queue || runningOnQueue(queue)) block();
    else queue->sync(block);
}

bool PVDocument::shouldCreateTempFolder() const {
    // False makes folderURL try the document's package first and turns deleteTempFolder into a
    // no-op; true would send folderURL straight to the temporary folder.
    return false;
}

void PVDocument::setVolumeLookup(VolumeLookup lookup) {
    volumeLookup_.store(std::move(lookup));
}

VolumeProperties PVDocument::volumeProperties(const URL& url) const {
    // Works on a loaded copy, so replacing the lookup meanwhile does not affect this call.
    VolumeLookup lookup = volumeLookup_.load();
    return lookup ? lookup(url) : VolumeProperties::forURL(url);
}

URL PVDocument::tempFolderURL() {
    URL folder;
    dispatchSyncQueue(fileIOQueue_, [&] { folder = updatedTempFolder(); });
    return folder;
}

bool PVDocument::isOnSameVolume(const URL& folder, const URL& other) const {
    const VolumeProperties a = volumeProperties(folder);
    const VolumeProperties b = volumeProperties(other);
    const char* operation = __PRETTY_FUNCTION__;
    const bool uuidA = isKnown(a.uuidString, "NSURLVolumeUUIDStringKey", operation);
    const bool uuidB = isKnown(b.uuidString, "NSURLVolumeUUIDStringKey", operation);
    // The UUIDs decide alone when both are known. If just one is, the volume paths are compared
    // instead: "/" against "/media/disk" answers false.
    if (uuidA && uuidB) return *a.uuidString.value == *b.uuidString.value;
    const bool urlA = isKnown(a.url, "NSURLVolumeURLKey", operation);
    const bool urlB = isKnown(b.url, "NSURLVolumeURLKey", operation);
    // Volumes that cannot be identified count as different, which makes updatedTempFolder replace
    // the folder.
    return urlA && urlB && a.url.value->path() == b.url.value->path();
}

URL PVDocument::updatedTempFolder() {
    // Temporary folders are made in the one root of ours, whatever volume the document lies on, so
    // the folder is current while it is on the root's volume. (Comparing it with the document's
    // volume would replace it at every call for a document on another disk.)
    const URL root = PVTempFilesController::temporaryItemsFolderURL();
    const URL current = atomic_tempFolderURL();
    if (current.isValid() && root.isValid() && isOnSameVolume(current, root)) return current;

    // Has to come before the new URL is stored, because it works on the stored one and would
    // otherwise remove the fresh folder.
    deleteTempFolder();
    URL fresh;
    if (root.isValid()) {
        const VolumeProperties rootVolume = volumeProperties(root);
        // Only a volume known to be read-only stops the attempt; when the property is unknown,
        // making the folder is still tried.
        if (isKnown(rootVolume.isReadOnly, "NSURLVolumeIsReadOnlyKey", __PRETTY_FUNCTION__) &&
            *rootVolume.isReadOnly.value) {
            VQLog("%s: no temporary folder: %s lies on a read-only volume", __PRETTY_FUNCTION__,
                  root.path().c_str());
        } else {
            fresh = PVTempFilesController::makeTemporaryFolder();
        }
    }
    // An invalid result is stored too, so the previous folder is not taken for current.
    setAtomic_tempFolderURL(fresh);
    VQTrace(kVQLogDomainFileIO, 3, "%s -> %s", __PRETTY_FUNCTION__, fresh.description().c_str());
    return fresh;
}

void PVDocument::deleteTempFolder() {
    if (!shouldCreateTempFolder()) return;
    dispatchSyncQueue(fileIOQueue_, [this] {
        const URL folder = atomic_tempFolderURL();
        if (folder.isValid()) PVTempFilesController::removeTemporaryFolder(folder);
        setAtomic_tempFolderURL({});
        // These two may point into the folder just removed, so they are forgotten along with it.
        setAtomic_shadowFilesFolderURL({});
        setAtomic_cacheFilesFolderURL({});
    });
}

URL PVDocument::folderURL(platform::Synchronized<URL>& field, const char* name, const char* operation) {
    URL answer;
    dispatchSyncQueue(fileIOQueue_, [&] {
        if (!shouldCreateTempFolder()) {
            // A URL worked out earlier is answered without looking at the disk, including one that
            // came from the temporary fallback below.
            if (URL known = field.load(); known.isValid()) {
                answer = known;
                return;
            }
            // For a document at /a/Show and the name "Cache" this gives /a/Show/Cache; the folder
            // is not created here. Without a valid file URL the result is invalid and the
            // temporary folder is used.
            URL inPackage = fileURL().URLByAppendingPathComponent(name);
            field.store(inPackage);
            if (inPackage.isValid()) {
                answer = inPackage;
                return;
            }
        }
        if (URL temporary = updatedTempFolder(); temporary.isValid()) {
            URL folder = temporary.URLByAppendingPathComponent(name);
            field.store(folder);
            std::error_code error;
            // symlink_status looks at the link itself, so even a dangling link counts as existing
            // and nothing is created in its place.
            if (!std::filesystem::exists(std::filesystem::symlink_status(folder.path(), error))) {
                VQTrace(kVQLogDomainFileIO, 3, "%s -> %s", operation, folder.description().c_str());
                std::filesystem::create_directories(folder.path(), error);
                // A failure is only logged and the URL is answered all the same, so a valid URL
                // does not prove that the folder exists.
                if (error) VQLog("%s: cannot make %s: %s", operation, folder.path().c_str(), error.message().c_str());
            }
        }
        // With no temporary folder this is whatever the field holds, which after the package
        // attempt is the invalid URL stored above.
        answer = field.load();
    });
    return answer;
}

URL PVDocument::shadowFilesFolderURL() {
    return folderURL(shadowFilesFolderURL_, "Files", __PRETTY_FUNCTION__);
}

URL PVDocument::cacheFilesFolderURL() {
    return folderURL(cacheFilesFolderURL_, "Cache", __PRETTY_FUNCTION__);
}
