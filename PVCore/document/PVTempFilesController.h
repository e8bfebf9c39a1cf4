#pragma once
// PVTempFilesController: the application's folder of temporary items and its clean-up.
//
// Every temporary folder of a document (PVDocument::tempFolderURL) is made, mode 0700, directly in
// one root of ours, $XDG_CACHE_HOME/Velqo/Pictorello/TemporaryItems, never in /tmp. At start-up the
// application removes what earlier runs left there (`deleteAllTempFiles`). Nothing outside the root
// is ever removed: a folder handed to `removeTemporaryFolder` must lie inside it, and symbolic links
// are removed, never followed.
//
// Threads: all operations may run on any thread; removal of a document's folder runs on the shared
// background queue, the clean-up on its caller's thread.
#include <Platform/foundation/Object.h>
#include <Platform/foundation/URL.h>
#include <Platform/foundation/Value.h>

#include <memory>

class PVTempFilesController : public platform::Object {
public:
    // The moment the core library was loaded into the process (recorded once, at load).
    static platform::Date applicationLaunchTime();
    // The process-wide instance, made once.
    static std::shared_ptr<PVTempFilesController> sharedController();

    // Removes every entry of the root whose own modification time (links not followed) lies more
    // than 300 s before the launch time. Failures to list or remove are ignored.
    void deleteAllTempFiles();

    // The root, created (0700) when missing; invalid when it cannot be made (logged).
    static platform::URL temporaryItemsFolderURL();
    // A new, empty folder (0700) in the root; invalid when none can be made (logged).
    static platform::URL makeTemporaryFolder();
    // Removes the folder with everything in it on the shared background queue, without waiting,
    // when it lies strictly inside the root once symbolic links are resolved; otherwise nothing
    // (logged).
    static void removeTemporaryFolder(const platform::URL& folder);
};
