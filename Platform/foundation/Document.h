#pragma once
// Document: the platform's document base class. It holds what every document has whatever its
// contents: where it lives (its file URL and the URL of its autosaved contents), its undo manager,
// a count of unsaved changes that follows the undo manager (a change made, undone or redone) and
// that saving clears, and the name shown for it.
//
// Subclasses add the model and how it is written (writeToURL). Documents are Objects made with
// platform::make<T> (their will-dealloc hook runs just before destruction). The URLs and the change
// count may be read from any thread; the undo manager and saving are for the main thread.
#include <Platform/foundation/Error.h>
#include <Platform/foundation/Object.h>
#include <Platform/foundation/Synchronized.h>
#include <Platform/foundation/URL.h>
#include <Platform/foundation/UndoManager.h>

#include <atomic>
#include <memory>
#include <string>

namespace platform {

class Document : public Object {
public:
    // What `updateChangeCount` records.
    enum class ChangeType {
        Done,     // a change was made: one more unsaved change
        Undone,   // a change was undone: one less
        Redone,   // an undone change was made again: one more
        Cleared,  // the document was saved or reverted: no unsaved changes
    };

    Document();
    ~Document() override;

    // The document's location; invalid for a document that was never saved.
    URL fileURL() const;
    void setFileURL(URL url);
    // Where the autosaved contents lie; invalid when there are none.
    URL autosavedContentsFileURL() const;
    void setAutosavedContentsFileURL(URL url);

    // The document's undo manager, made with the document.
    const std::shared_ptr<UndoManager>& undoManager() const { return undoManager_; }

    // Saves: writeToURL, and once that succeeded the URL becomes the file URL and the change count
    // is cleared. On failure nothing of the document changes and the error (when asked for) says why.
    bool saveToURL(const URL& url, const std::string& type, std::shared_ptr<Error>* error);

    void updateChangeCount(ChangeType change);
    // The number of unsaved changes (negative after undoing past the saved state).
    long changeCount() const;
    bool isDocumentEdited() const { return changeCount() != 0; }

    // The file name without its extension, "Untitled" for a document without a file URL.
    std::string displayName() const;

protected:
    // Writes the document's contents of the type at the URL; the error (when asked for) on failure.
    // This class writes nothing and answers an error.
    virtual bool writeToURL(const URL& url, const std::string& type, std::shared_ptr<Error>* error);

private:
    const std::shared_ptr<UndoManager> undoManager_;
    Synchronized<URL> fileURL_;
    Synchronized<URL> autosavedContentsFileURL_;
    std::atomic<long> changeCount_{0};
};

}  // namespace platform
