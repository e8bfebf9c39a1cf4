#include <Platform/foundation/Document.h>

#include <utility>

namespace platform {

Document::Document() : undoManager_(UndoManager::make()) {}

Document::~Document() = default;

URL Document::fileURL() const {
    std::lock_guard guard(mutex_);
    return fileURL_;
}

void Document::setFileURL(URL url) {
    std::lock_guard guard(mutex_);
    fileURL_ = std::move(url);
}

URL Document::autosavedContentsFileURL() const {
    std::lock_guard guard(mutex_);
    return autosavedContentsFileURL_;
}

void Document::setAutosavedContentsFileURL(URL url) {
    std::lock_guard guard(mutex_);
    autosavedContentsFileURL_ = std::move(url);
}

void Document::updateChangeCount(ChangeType change) {
    std::lock_guard guard(mutex_);
    switch (change) {
    case ChangeType::Done:
    case ChangeType::Redone: ++changeCount_; break;
    case ChangeType::Undone: --changeCount_; break;
    case ChangeType::Cleared: changeCount_ = 0; break;
    }
}

long Document::changeCount() const {
    std::lock_guard guard(mutex_);
    return changeCount_;
}

std::string Document::displayName() const {
    URL url = fileURL();
    if (!url.isValid()) return "Untitled";
    std::string name = url.lastPathComponent();
    std::string extension = url.pathExtension();
    if (!extension.empty()) name.resize(name.size() - extension.size() - 1);
    return name.empty() ? "Untitled" : name;
}

}  // namespace platform
