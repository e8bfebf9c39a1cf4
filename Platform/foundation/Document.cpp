#include <Platform/foundation/Document.h>

#include <utility>

namespace platform {

Document::Document() : undoManager_(UndoManager::make()) {}

Document::~Document() = default;

URL Document::fileURL() const { return fileURL_.load(); }

void Document::setFileURL(URL url) { fileURL_.store(std::move(url)); }

URL Document::autosavedContentsFileURL() const { return autosavedContentsFileURL_.load(); }

void Document::setAutosavedContentsFileURL(URL url) { autosavedContentsFileURL_.store(std::move(url)); }

void Document::updateChangeCount(ChangeType change) {
    switch (change) {
    case ChangeType::Done:
    case ChangeType::Redone: ++changeCount_; break;
    case ChangeType::Undone: --changeCount_; break;
    case ChangeType::Cleared: changeCount_ = 0; break;
    }
}

long Document::changeCount() const { return changeCount_.load(); }

std::string Document::displayName() const {
    URL url = fileURL();
    if (!url.isValid()) return "Untitled";
    std::string name = url.lastPathComponent();
    std::string extension = url.pathExtension();
    if (!extension.empty()) name.resize(name.size() - extension.size() - 1);
    return name.empty() ? "Untitled" : name;
}

}  // namespace platform
