#pragma once
// PVFileRefController: the process-wide service that places files into a document's folders and
// reads files whole. Importing puts a media file into the document's "Files" folder as a shadow copy
// with a fresh UUID name (a hard link when the volume allows, a copy on the serial background queue
// otherwise) and reuses the copy of an original file already imported; observers hear
// "PVFileRefControllerBusyImporting" when a document starts and stops importing. Placement copies
// or links referenced files into a package subfolder or a document's temporary folders. Copies keep
// the file's mode and modification time.
//
// Threads: any. The maps of shadow copies and import lists are guarded by the controller's lock();
// a document's entries go when the document is destroyed (its address may be reused). The link of an
// import runs on the caller's thread, a fallback copy on the serial background queue.
#include <PVCore/document/PVCacheFileRef.h>
#include <PVCore/document/PVFileRef.h>
#include <PVCore/document/PVMediaFileRef.h>

#include <Platform/foundation/Error.h>
#include <Platform/foundation/Object.h>
#include <Platform/foundation/URL.h>

#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

class PVDocument;
class PVSlide;
class PVSlideElement;
class PVVisualItem;

// Posted (object: the document) when a document's import list becomes non-empty, and again when it
// becomes empty.
inline constexpr const char* kPVFileRefControllerBusyImportingNotification = "PVFileRefControllerBusyImporting";
// Exported; nothing posts it.
inline constexpr const char* kPVFileRefControllerImportProgressNotification = "PVFileRefControllerImportProgress";

class PVFileRefController : public platform::Object {
public:
    using ErrorPtr = std::shared_ptr<platform::Error>;
    using CompletionBlock = std::function<void(ErrorPtr error)>;
    using ProgressBlock = std::function<void(const std::shared_ptr<PVFileRef>& fileRef, unsigned long placed,
                                             unsigned long total)>;

    static std::shared_ptr<PVFileRefController> sharedController();

    // ---- Importing into the shadow folder ----

    // Nothing for a null reference. The completion runs on the caller's thread after a link or a
    // reuse, on the serial background queue after a copy, with the copy's error.
    void importFile(const std::shared_ptr<PVMediaFileRef>& fileRef, const std::shared_ptr<PVDocument>& document,
                    CompletionBlock completion);
    // Whether a new shadow copy is needed: none recorded for the original, its file gone, or the
    // source modified since it was copied.
    bool shouldCreateShadowFile(const std::shared_ptr<PVMediaFileRef>& fileRef, const std::shared_ptr<PVDocument>& document);
    // importFile with a completion that logs an error.
    void importMediaFile(const std::shared_ptr<PVMediaFileRef>& fileRef, const std::shared_ptr<PVDocument>& document);
    // importMediaFile for every slide's visual items (below).
    void importMediaFilesForSlides(const std::vector<std::shared_ptr<PVSlide>>& slides,
                                   const std::shared_ptr<PVDocument>& document);
    // For each item its media reference and its mask's file; a title item then renders its cached
    // bitmap, its file saved in the background.
    void importMediaFilesForVisualItems(const std::vector<std::shared_ptr<PVVisualItem>>& items,
                                        const std::shared_ptr<PVDocument>& document);
    // Each audio item's media reference.
    void importMediaFilesForAudioItems(const std::vector<std::shared_ptr<PVSlideElement>>& items,
                                       const std::shared_ptr<PVDocument>& document);
    bool isImportingFilesForDocument(const std::shared_ptr<PVDocument>& document);
    double importProgressForDocument(const std::shared_ptr<PVDocument>&) { return 0.0; }

    // ---- Placing files ----

    // The reference's file into the folder under its own name: linked (except images when linking
    // is off) or copied; a file already there counts as placed. Nothing, and true, when the
    // reference has no file.
    bool copyFile(const std::shared_ptr<PVFileRef>& fileRef, const platform::URL& folder, bool allowLinking,
                  ErrorPtr* error);
    // Places each in order; the count placed, the first error kept, progress after each.
    unsigned long copyFiles(const std::vector<std::shared_ptr<PVFileRef>>& fileRefs, const platform::URL& folder,
                            bool allowLinking, ErrorPtr* error, const ProgressBlock& progress = nullptr);
    // Into <package>/<subfolder>, replacing a file of that name; the file itself already there (the
    // same device and inode) is left alone and counts as placed.
    bool copyFile(const std::shared_ptr<PVFileRef>& fileRef, const std::string& subfolder,
                  const std::shared_ptr<PVDocument>& document, ErrorPtr* error);
    // A saved document's media and cache files into the document's temporary folders.
    bool linkMediaFiles(const std::vector<std::shared_ptr<PVMediaFileRef>>& fileRefs, const platform::URL& fromFolder,
                        const std::shared_ptr<PVDocument>& document, ErrorPtr* error);
    bool linkCacheFiles(const std::vector<std::shared_ptr<PVCacheFileRef>>& fileRefs, const platform::URL& fromFolder,
                        const std::shared_ptr<PVDocument>& document, ErrorPtr* error);
    // Forgets the document's shadow copies (its import list stays).
    void cleanupForClosingDocument(const std::shared_ptr<PVDocument>& document);

    // ---- Reading ----

    // The whole file read with pread (regular files only, at most 1 GiB); null (the error filled
    // when asked for) on failure. The data does not depend on the file afterwards.
    std::shared_ptr<const platform::Data> fileContentsAtURL(const platform::URL& url, ErrorPtr* error);

    // ---- The maps ----

    void setFileRef(const std::shared_ptr<PVMediaFileRef>& fileRef, const platform::URL& originalURL,
                    const std::shared_ptr<PVDocument>& document);
    std::shared_ptr<PVMediaFileRef> fileRefForOriginalURL(const platform::URL& originalURL,
                                                          const std::shared_ptr<PVDocument>& document);
    std::vector<std::shared_ptr<PVMediaFileRef>> todoFileRefsForDocument(const std::shared_ptr<PVDocument>& document);
    static std::string keyForDocument(const PVDocument& document);

    // A hard link at the destination, else a link beside the source moved there (never over an
    // existing file); false with the error otherwise, and no temporary link left behind.
    static bool _linkItemAtURL(const platform::URL& source, const platform::URL& destination, ErrorPtr* error);

private:
    // Makes sure the document's entries go when it is destroyed; called without holding lock().
    void watchDocument(const std::shared_ptr<PVDocument>& document, const std::string& key);
    void finishImport(const std::shared_ptr<PVMediaFileRef>& fileRef, const std::shared_ptr<PVDocument>& document,
                      bool onMainQueue);

    std::map<std::string, std::vector<std::shared_ptr<PVMediaFileRef>>> todoFileMap_;
    std::map<std::string, std::map<std::string, std::shared_ptr<PVMediaFileRef>>> shadowFileMap_;
    std::set<std::string> watched_;
};
