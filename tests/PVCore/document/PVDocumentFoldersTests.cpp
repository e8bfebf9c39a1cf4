// PVDocument's folders: a package's "Files" and "Cache", temporary folders in our own root, their
// replacement when the root's volume changes (faked), confinement of their removal, and the
// clean-up of stale temporary items.
#include "DocumentTestSupport.h"

#include <PVCore/document/PVDocument.h>
#include <PVCore/document/PVTempFilesController.h>
#include <PVCore/model/PVBackgroundQueue.h>

#include <Platform/foundation/Volume.h>

#include <tests/support/LogCapture.h>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

namespace fs = std::filesystem;
using platform::URL;
using platform::VolumeProperties;

namespace {

// A document that keeps its folders in a temporary folder even with a file URL.
class TemporaryFoldersDocument : public PVDocument {
public:
    // Keeps the temporary folder in use for documents with a file URL, and lets deleteTempFolder
    // act, which does nothing in the base class.
    bool shouldCreateTempFolder() const override { return true; }
};

// Folders are removed on the shared background queue, so a check that one is gone, or was spared,
// means something only after this wait.
void waitForBackgroundRemovals() {
    PVBackgroundQueue::sharedQueue()->operationQueue()->waitUntilAllOperationsAreFinished();
}

// A writable volume with both identifying values known. Tests overwrite single fields to fake a
// failed look-up or a read-only volume.
VolumeProperties volume(std::string uuid, std::string mountPoint = "/") {
    VolumeProperties properties;
    properties.isReadOnly.value = false;
    properties.uuidString.value = std::move(uuid);
    properties.url.value = URL::fileURLWithPath(mountPoint);
    return properties;
}

// The added slash keeps a sibling such as "/a/Items2" from counting as inside "/a/Items". The
// comparison is of text only and resolves neither links nor "..".
bool isInside(const URL& url, const fs::path& folder) {
    return url.path().rfind(folder.string() + "/", 0) == 0;
}

using DocumentFolders = pvtest::CacheHomeTest;

TEST_F(DocumentFolders, APackageAnswersItsFoldersAndCreatesNeither) {
    auto document = PVDocument::make();
    document->setFileURL(URL::fileURLWithPath((scratch / "Show.pvs").string()));
    EXPECT_EQ(document->shadowFilesFolderURL().path(), (scratch / "Show.pvs/Files").string());
    EXPECT_EQ(document->cacheFilesFolderURL().path(), (scratch / "Show.pvs/Cache").string());
    // Asking for the folders only names them; neither they nor the package come into being.
    EXPECT_FALSE(fs::exists(scratch / "Show.pvs"));
    // The atomic_ getter reads what is stored without making a folder, so it can show that none
    // was made.
    EXPECT_FALSE(document->atomic_tempFolderURL().isValid());
    // Named once and kept.
    document->setFileURL(URL::fileURLWithPath((scratch / "Moved.pvs").string()));
    EXPECT_EQ(document->shadowFilesFolderURL().path(), (scratch / "Show.pvs/Files").string());
}

TEST_F(DocumentFolders, WithoutAFileURLTheFoldersExistInATemporaryFolderAndStay) {
    auto document = PVDocument::make();
    const URL files = document->shadowFilesFolderURL();
    const URL cache = document->cacheFilesFolderURL();
    const URL temporary = document->atomic_tempFolderURL();
    ASSERT_TRUE(temporary.isValid());
    // The temporary folder is a direct child of the root, not nested deeper.
    EXPECT_EQ(temporary.URLByDeletingLastPathComponent().path(), temporaryItemsRoot().string());
    EXPECT_EQ(files, temporary.URLByAppendingPathComponent("Files"));
    EXPECT_EQ(cache, temporary.URLByAppendingPathComponent("Cache"));
    EXPECT_TRUE(fs::is_directory(files.path()));
    EXPECT_TRUE(fs::is_directory(cache.path()));
    // Exactly mode 0700: other users can neither list nor enter the folder.
    EXPECT_EQ(fs::status(temporary.path()).permissions(), fs::perms::owner_all);

    // Asking again gives the same folders rather than a fresh set.
    EXPECT_EQ(document->shadowFilesFolderURL(), files);
    EXPECT_EQ(document->tempFolderURL(), temporary);
}

TEST_F(DocumentFolders, ConcurrentFirstCallsShareOneTemporaryFolder) {
    auto document = PVDocument::make();
    constexpr int kThreads = 8;
    // Sized before the threads start, so each one writes its own element and no lock is needed.
    std::vector<URL> answers(kThreads);
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i) {
        // The index is captured by value, as the loop changes it while the threads run.
        threads.emplace_back([&, i] {
            // Odd threads ask for the cache and even ones for the files, so two different first
            // calls race to make the parent folder they share.
            answers[i] = (i % 2 ? document->cacheFilesFolderURL() : document->shadowFilesFolderURL())
                             .URLByDeletingLastPathComponent();
        });
    }
    for (auto& thread : threads) thread.join();
    for (const URL& answer : answers) EXPECT_EQ(answer, document->atomic_tempFolderURL());
    // Counts what lies in the root: a thread that lost the race must not leave a second folder
    // behind.
    EXPECT_EQ(std::distance(fs::directory_iterator(temporaryItemsRoot()), fs::directory_iterator()), 1);
}

TEST_F(DocumentFolders, AVolumeChangeOfTheRootReplacesTheTemporaryFolder) {
    auto document = PVDocument::make<TemporaryFoldersDocument>();
    document->setFileURL(URL::fileURLWithPath((scratch / "Show.pvs").string()));
    std::atomic<bool> moved{false};
    std::string oldFolder;
    // The lookup captures moved and oldFolder by reference, so the test can change its answers
    // later without installing a new one.
    document->setVolumeLookup([&](const URL& url) {
        // After the move, everything but the old folder lies on a second volume.
        const bool inOld = !oldFolder.empty() && url.path().rfind(oldFolder, 0) == 0;
        // Before the move every path is on volume 1. After it the root is on 2 and the old folder
        // on 1, so the two disagree and the folder is replaced. The new folder is on 2 like the
        // root, so it stays.
        return volume(moved && !inOld ? "2" : "1");
    });

    const URL first = document->shadowFilesFolderURL();
    ASSERT_TRUE(isInside(first, temporaryItemsRoot()));
    EXPECT_TRUE(fs::is_directory(first.path()));
    // Filled in only now, because the folder's name is not known until the document has made it.
    oldFolder = document->atomic_tempFolderURL().path();
    EXPECT_EQ(document->shadowFilesFolderURL(), first);

    moved = true;
    const URL second = document->shadowFilesFolderURL();
    EXPECT_NE(second, first);
    EXPECT_TRUE(isInside(second, temporaryItemsRoot()));
    EXPECT_TRUE(fs::is_directory(second.path()));
    // Files and Cache move together; a cache URL kept from before would still point into the old
    // folder.
    EXPECT_EQ(document->cacheFilesFolderURL().URLByDeletingLastPathComponent(),
              second.URLByDeletingLastPathComponent());
    waitForBackgroundRemovals();
    EXPECT_FALSE(fs::exists(oldFolder));
    // The replacement happens once. With root and folder on one volume again, the next question
    // changes nothing.
    EXPECT_EQ(document->shadowFilesFolderURL(), second);
}

TEST_F(DocumentFolders, VolumeLookUpsDecideByUUIDThenByMountPoint) {
    auto failure = platform::Error::posix(EACCES);
    struct Case {
        const char* name;
        bool folderUUIDKnown, folderURLKnown;
        const char* folderUUID;
        const char* folderMount;
        bool kept;
        const char* logged;
    };
    // The root is always on volume "1" mounted at "/". With "9" the folder is replaced although
    // the mount points agree, so a known UUID has the last word. With no UUID, equal mount points
    // keep it. With neither known, it is replaced.
    const Case cases[] = {
        {"same uuid", true, true, "1", "/other", true, nullptr},
        {"other uuid, same mount point", true, true, "9", "/", false, nullptr},
        {"unknown uuid, same mount point", false, true, "", "/", true,
         "Failed to retrieve NSURLVolumeUUIDStringKey..."},
        {"nothing known", false, false, "", "", false, "Failed to retrieve NSURLVolumeURLKey..."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto document = PVDocument::make<TemporaryFoldersDocument>();
        std::string folder;
        document->setVolumeLookup([&](const URL& url) {
            // While folder is still empty every path gets the root's volume, so the first call
            // makes a folder without a conflict. Afterwards the folder's own path gets the answers
            // of the case.
            if (folder.empty() || url.path() != folder) return volume("1", "/");
            VolumeProperties properties = volume(c.folderUUID, c.folderMount);
            if (!c.folderUUIDKnown) properties.uuidString = {std::nullopt, failure};
            if (!c.folderURLKnown) properties.url = {std::nullopt, failure};
            return properties;
        });
        folder = document->tempFolderURL().path();
        // Starts after the folder is made, so it holds only what the second question logs.
        pvtest::LogCapture log;
        EXPECT_EQ(document->tempFolderURL().path() == folder, c.kept);
        if (c.logged) EXPECT_TRUE(log.contains(c.logged));
        else EXPECT_TRUE(log.lines().empty());
    }
    // Replaced folders are still being removed in the background, and the fixture's scratch folder
    // must not go away under that work.
    waitForBackgroundRemovals();
}

TEST_F(DocumentFolders, NoTemporaryFolderOnAReadOnlyRoot) {
    auto document = PVDocument::make();
    document->setVolumeLookup([](const URL&) {
        VolumeProperties properties = volume("1");
        properties.isReadOnly.value = true;
        return properties;
    });
    pvtest::LogCapture log;
    // With no place to write, the answer is an invalid URL, not an exception.
    EXPECT_FALSE(document->shadowFilesFolderURL().isValid());
    EXPECT_TRUE(log.contains("lies on a read-only volume"));
    // The root itself has been made; it is only the document's folder in it that is missing.
    EXPECT_TRUE(fs::is_empty(temporaryItemsRoot()));
}

TEST_F(DocumentFolders, DeleteTempFolderRemovesOnlyInsideTheRootAndOnlyInSubclasses) {
    // The base class keeps its folder.
    auto plain = PVDocument::make();
    const URL kept = plain->tempFolderURL();
    // The base class ignores the request, so both the folder and its stored URL survive.
    plain->deleteTempFolder();
    waitForBackgroundRemovals();
    EXPECT_TRUE(fs::is_directory(kept.path()));
    EXPECT_EQ(plain->atomic_tempFolderURL(), kept);

    // A subclass removes its folder and forgets the three URLs.
    auto temporary = PVDocument::make<TemporaryFoldersDocument>();
    const URL files = temporary->shadowFilesFolderURL();
    // Gives the folder some content, so that the removal has to deal with more than empty
    // directories.
    pvtest::writeFile(files.path() + "/copy.jpg");
    temporary->deleteTempFolder();
    waitForBackgroundRemovals();
    EXPECT_FALSE(fs::exists(files.URLByDeletingLastPathComponent().path()));
    // All three URLs must be forgotten together, or a later question would answer a folder that no
    // longer exists.
    EXPECT_FALSE(temporary->atomic_tempFolderURL().isValid());
    EXPECT_FALSE(temporary->atomic_shadowFilesFolderURL().isValid());
    EXPECT_FALSE(temporary->atomic_cacheFilesFolderURL().isValid());

    // A folder outside the root, or reaching out of it through a link, is never removed.
    const fs::path outside = scratch / "outside";
    pvtest::writeFile(outside / "keep.jpg");
    fs::create_symlink(outside, temporaryItemsRoot() / "link");
    // The first path is plainly outside. The other two begin with the root's own path, but one
    // leads out through a link and the other means the root's parent, so comparing text alone
    // would let them pass.
    for (const fs::path& folder : {outside, temporaryItemsRoot() / "link", temporaryItemsRoot() / ".."}) {
        SCOPED_TRACE(folder.string());
        pvtest::LogCapture log;
        // Stores the folder directly, as the document would never choose such a one itself.
        temporary->setAtomic_tempFolderURL(URL::fileURLWithPath(folder.string()));
        temporary->deleteTempFolder();
        waitForBackgroundRemovals();
        EXPECT_TRUE(log.contains("is not inside the folder of temporary items"));
    }
    EXPECT_TRUE(fs::exists(outside / "keep.jpg"));
    // The link is left in place as well, not just what it points to.
    EXPECT_TRUE(fs::is_symlink(temporaryItemsRoot() / "link"));
}

TEST_F(DocumentFolders, DeleteAllTempFilesRemovesEntriesOlderThanFiveMinutesBeforeLaunch) {
    const fs::path root = PVTempFilesController::temporaryItemsFolderURL().path();
    const fs::path target = scratch / "target";
    pvtest::writeFile(target / "keep.jpg");
    pvtest::writeFile(root / "recent/file");
    pvtest::writeFile(root / "stale/file");
    fs::create_symlink(target, root / "staleLink");
    const double launch = PVTempFilesController::applicationLaunchTime().unixTime();
    // Sets the access and modification times, counted back from the launch. AT_SYMLINK_NOFOLLOW
    // dates the link itself; otherwise the target would be aged and the link would stay new.
    auto age = [&](const fs::path& entry, double secondsBeforeLaunch) {
        const double when = launch - secondsBeforeLaunch;
        const timespec times[2] = {{time_t(when), 0}, {time_t(when), 0}};
        ASSERT_EQ(::utimensat(AT_FDCWD, entry.c_str(), times, AT_SYMLINK_NOFOLLOW), 0);
    };
    // Done after the files are written, since creating a file in a folder renews the folder's
    // modification time. The limit is 300 seconds before launch: 200 is within it and stays, 400
    // is beyond it and goes.
    age(root / "recent", 200);
    age(root / "stale", 400);
    age(root / "staleLink", 400);

    PVTempFilesController::sharedController()->deleteAllTempFiles();
    // Checked at once, without a wait, because this clean-up finishes before it returns.
    EXPECT_TRUE(fs::exists(root / "recent/file"));
    EXPECT_FALSE(fs::exists(root / "stale"));
    EXPECT_FALSE(fs::is_symlink(root / "staleLink"));
    // The stale link was removed as a link, without following it into the folder it names.
    EXPECT_TRUE(fs::exists(target / "keep.jpg"));
}

TEST(DocumentFileIOQueue, NestedCallsRunInlineAndTheQueueDoesNotKeepItselfAlive) {
    auto document = PVDocument::make();
    auto other = PVDocument::make();
    // Nothing exists at this path and nothing needs to, as a package's folders are only named.
    document->setFileURL(URL::fileURLWithPath("/shows/Show.pvs"));
    const auto& queue = document->fileIOQueue();
    EXPECT_FALSE(PVDocument::runningOnQueue(queue));
    EXPECT_FALSE(PVDocument::runningOnFileIOQueue());
    bool nested = false;
    URL folderInside;
    // A block that waited for its own queue would never finish, so a nested call has to recognise
    // the queue and run in place.
    PVDocument::dispatchSyncQueue(queue, [&] {
        EXPECT_TRUE(PVDocument::runningOnQueue(queue));
        // One test is for this very queue and the other for any document's file queue; inside the
        // block only the first tells the two documents apart.
        EXPECT_FALSE(PVDocument::runningOnQueue(other->fileIOQueue()));
        EXPECT_TRUE(PVDocument::runningOnFileIOQueue());
        PVDocument::dispatchSyncQueue(queue, [&] { nested = true; });
        // Asks the document from within its own queue, which must answer instead of waiting for
        // the block it is called from.
        folderInside = document->shadowFilesFolderURL();
    });
    EXPECT_TRUE(nested);
    EXPECT_EQ(folderInside.path(), "/shows/Show.pvs/Files");

    // The queue's worker may hold it for a moment after the last block returned; then it goes.
    std::weak_ptr<platform::DispatchQueue> weakQueue = document->fileIOQueue();
    // The weak pointer is taken before this, as queue refers to the document's own member and may
    // not be used once the document is gone.
    document.reset();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    // Polls instead of checking once and gives up after ten seconds, so a queue that holds itself
    // fails the test rather than hanging it.
    while (!weakQueue.expired() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_TRUE(weakQueue.expired());
}

}  // namespace
