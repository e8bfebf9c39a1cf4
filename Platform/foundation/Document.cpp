/*
 * Keeps the count of unsaved changes in step with the undo manager through a listener. Saving
 * calls the virtual write first; only its success moves the file URL and then zeroes the count.
 * The write here fails with ENOTSUP, so saving needs a subclass that overrides it.
 */
#include <Platform/foundation/Document.h>

#include <cerrno>
#include <utility>

namespace platform {

Document::Document() : undoManager_(UndoManager::make()) {
    // The manager may outlive the document (someone may hold it): the destructor takes this back.
    undoManager_->setChangeListener([this](UndoManager::Change change) {
        switch (change) {
        case UndoManager::Change::Done: updateChangeCount(ChangeType::Done); break;
        case UndoManager::Change::Undone: updateChangeCount(ChangeType::Undone); break;
        case UndoManager::Change::Redone: updateChangeCount(ChangeType::Redone); break;
        }
    });
}

Document::~Document() { undoManager_->setChangeListener(nullptr); }

bool Document::saveToURL(const URL& url, const std::string& type, std::shared_ptr<Error>* error) {
    if (error) *error = nullptr;
    if (!writeToURL(url, type, error)) return false;
    setFileURL(url);
    updateChangeCount(ChangeType::Cleared);
    return true;
}

bool Document::writeToURL(const URL& url, const std::string&, std::shared_ptr<Error>* error) {
    if (error) *error = Error::posix(ENOTSUP, url.path());
    return false;
}

URL Document::fileURL() const { return fileURL_.load(); }

void Document::setFileURL(URL url) { fileURL_.store(std::move(url)); }

URL Document::autosavedContentsFileURL() const { return autosavedContentsFileURL_.load(); }

void Document::setAutosavedContentsFileURL(URL url) { autosavedContentsFileURL_.store(std::move(url)); }

void Document::updateChangeCount(ChangeType change) {
    switch (change) {
    case ChangeType::Done:
    case ChangeType::Redone: ++changeCount_; break;
    // May go below 0: one undo right after a save gives -1, which still counts as edited, and the
    // redo returns it to 0.
    case ChangeType::Undone: --changeCount_; break;
    case ChangeType::Cleared: changeCount_ = 0; break;
    }
}

long Document::changeCount() const { return changeCount_.load(); }

std::string Document::displayName() const {
    // One copy serves both calls below, so name and extension match even if another thread sets
    // the URL meanwhile.
    URL url = fileURL();
    if (!url.isValid()) return "Untitled";
    std::string name = url.lastPathComponent();
    std::string extension = url.pathExtension();
    // The extra 1 is the dot: "report.txt" has 10 characters, and 10 - 3 - 1 leaves the 6 of
    // "report".
    if (!extension.empty()) name.resize(name.size() - extension.size() - 1);
    return name.empty() ? "Untitled" : name;
}

}  // namespace platform
