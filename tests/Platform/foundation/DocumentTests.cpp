/*
 * Checks a document's name, change count, undo manager and saving, and then the atomic file writer
 * by itself. TextDocument supplies the writing and can be told to fail. Edit changes a value and
 * registers the inverse on the document's undo manager, and through that manager edits, undos and
 * redos reach the document's change count. The undo test pumps the main loop after each step
 * before it reads the count. The file tests work on real files in a temporary folder.
 */
#include "MainLoopFixture.h"

#include <Platform/foundation/Document.h>
#include <Platform/foundation/FileContents.h>

#include <tests/support/TestSupport.h>

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>

namespace {

// A document whose contents are one line of text, written to a file.
class TextDocument : public platform::Document {
public:
    std::string text = "hello";
    bool failWrites = false;

protected:
    // A failure is reported by returning false; the error is filled in only if the caller passed a
    // place for it, since null is allowed.
    bool writeToURL(const platform::URL& url, const std::string&, std::shared_ptr<platform::Error>* error) override {
        if (failWrites) {
            if (error) *error = platform::Error::posix(EACCES, url.path());
            return false;
        }
        // The temporary stream is closed at the end of this statement, so the text has been handed
        // to the file before the method returns.
        std::ofstream(url.path()) << text;
        return true;
    }
};

// Records its inverse on the document's undo manager, as model setters do.
struct Edit : std::enable_shared_from_this<Edit> {
    // Keeps only a reference, so the document must outlive the edit.
    explicit Edit(platform::Document& document) : document(document) {}
    void set(int v) {
        // The old value is captured before it is overwritten. Going from 0, set(1) registers
        // set(0); when undo runs that, the same line registers set(1), which becomes the redo. The
        // edit must be owned by a shared_ptr for shared_from_this to work.
        document.undoManager()->registerUndo<Edit>(shared_from_this(), [old = value](Edit& e) { e.set(old); });
        value = v;
    }
    platform::Document& document;
    int value = 0;
};

TEST(DocumentTest, DisplayNameIsTheFileNameWithoutExtension) {
    struct Case {
        const char* path;
        const char* name;
    };
    const Case cases[] = {
        {"", "Untitled"},
        {"/shows/My Show.pvs", "My Show"},
        {"/shows/archive.tar.gz", "archive.tar"},
        {"/shows/NoExtension", "NoExtension"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        auto document = platform::make<platform::Document>();
        // The empty path stands for a document that was never given a file, which shows as
        // "Untitled". With a file only the last extension goes, so "archive.tar.gz" gives
        // "archive.tar".
        if (*c.path) document->setFileURL(platform::URL::fileURLWithPath(c.path));
        EXPECT_EQ(document->displayName(), c.name);
    }
}

TEST(DocumentTest, ChangeCount) {
    using Change = platform::Document::ChangeType;
    auto document = platform::make<platform::Document>();
    EXPECT_FALSE(document->isDocumentEdited());
    document->updateChangeCount(Change::Done);
    document->updateChangeCount(Change::Done);
    // Done and Redone add one and Undone takes one away: two edits and one undo leave 1, and the
    // redo below makes it 2.
    document->updateChangeCount(Change::Undone);
    EXPECT_EQ(document->changeCount(), 1);
    document->updateChangeCount(Change::Redone);
    EXPECT_EQ(document->changeCount(), 2);
    EXPECT_TRUE(document->isDocumentEdited());
    document->updateChangeCount(Change::Cleared);
    EXPECT_EQ(document->changeCount(), 0);
    // The count goes below zero when changes from before the last clearing are undone; it must not
    // stop at 0, where the document would seem unedited.
    document->updateChangeCount(Change::Undone);
    EXPECT_EQ(document->changeCount(), -1);
}

TEST(DocumentTest, LocationsAndUndoManager) {
    auto document = platform::make<platform::Document>();
    EXPECT_FALSE(document->fileURL().isValid());
    EXPECT_FALSE(document->autosavedContentsFileURL().isValid());
    document->setAutosavedContentsFileURL(platform::URL::fileURLWithPath("/tmp/autosave.pvs"));
    EXPECT_EQ(document->autosavedContentsFileURL().path(), "/tmp/autosave.pvs");
    ASSERT_TRUE(document->undoManager());
    // Each of the two documents has its own undo manager, so an undo in one cannot reach into the
    // other.
    EXPECT_NE(document->undoManager(), platform::make<platform::Document>()->undoManager());
}

class DocumentSaving : public MainLoopTest {};

TEST_F(DocumentSaving, TheChangeCountFollowsUndoAndSaving) {
    auto document = platform::make<TextDocument>();
    auto edit = std::make_shared<Edit>(*document);
    pvtest::TemporaryDirectory folder;
    const auto url = platform::URL::fileURLWithPath((folder / "doc.txt").string());
    struct Step {
        const char* name;
        std::function<void()> action;
        long count;
    } steps[] = {
        {"edit", [&] { edit->set(1); }, 1},
        {"undo", [&] { document->undoManager()->undo(); }, 0},
        {"redo", [&] { document->undoManager()->redo(); }, 1},
        {"save", [&] { EXPECT_TRUE(document->saveToURL(url, "public.plain-text", nullptr)); }, 0},
        {"undo after save", [&] { document->undoManager()->undo(); }, -1},
        {"redo back to the saved state", [&] { document->undoManager()->redo(); }, 0},
    };
    // The rows build on each other and must stay in this order. Saving makes value 1 the state
    // with count 0; undoing from there gives -1, which still counts as edited, and redoing returns
    // to 0.
    for (const auto& step : steps) {
        SCOPED_TRACE(step.name);
        step.action();
        loop.pump();
        EXPECT_EQ(document->changeCount(), step.count);
        EXPECT_EQ(document->isDocumentEdited(), step.count != 0);
    }
    // A successful save also makes the location the document's own.
    EXPECT_EQ(document->fileURL().path(), url.path());
}

TEST_F(DocumentSaving, AFailedSaveChangesNothing) {
    auto document = platform::make<TextDocument>();
    document->failWrites = true;
    // Starts at 1 so that a failed save which wrongly cleared the count would be noticed.
    document->updateChangeCount(platform::Document::ChangeType::Done);
    std::shared_ptr<platform::Error> error;
    EXPECT_FALSE(document->saveToURL(platform::URL::fileURLWithPath("/nowhere/doc.txt"), "t", &error));
    ASSERT_NE(error, nullptr);
    EXPECT_EQ(error->code(), EACCES);
    EXPECT_FALSE(document->fileURL().isValid());
    EXPECT_EQ(document->changeCount(), 1);
    // The base class writes nothing.
    auto plain = platform::make<platform::Document>();
    EXPECT_FALSE(plain->saveToURL(platform::URL::fileURLWithPath("/tmp/x"), "t", &error));
    // The error object of the first save is still in the variable, so the code is what shows that
    // this save replaced it: ENOTSUP in place of EACCES.
    EXPECT_EQ(error->code(), ENOTSUP);
}

TEST(FileContents, AtomicWritesReplaceTheWholeFileOrNothing) {
    pvtest::TemporaryDirectory folder;
    const std::string path = (folder / "file").string();
    // Longer than the new bytes, so a write that did not replace the whole file would leave a tail
    // of the old text.
    std::ofstream(path) << "old contents";
    const platform::Data bytes{'n', 'e', 'w'};
    for (bool flush : {true, false}) {
        EXPECT_EQ(platform::writeFileAtomically(path, bytes, 0640, flush), 0);
        EXPECT_EQ(*platform::readFileContents(path).data, bytes);
        struct stat info {};
        ASSERT_EQ(::stat(path.c_str(), &info), 0);
        // The mask drops the file type and keeps the permission bits. The file existed before with
        // a mode of its own, and the one asked for must replace it.
        EXPECT_EQ(info.st_mode & 0777, 0640u);
    }
    // A folder in the way: the error, and nothing left behind.
    std::filesystem::create_directory(folder / "dir");
    // The writer returns 0 on success and otherwise the errno value itself.
    EXPECT_EQ(platform::writeFileAtomically((folder / "dir").string(), bytes), EISDIR);
    EXPECT_EQ(platform::writeFileAtomically((folder / "missing/file").string(), bytes), ENOENT);
    size_t entries = 0;
    for (const auto& entry : std::filesystem::directory_iterator(folder.path())) entries += entry.exists() ? 1 : 0;
    // The two are "file" and "dir"; a temporary file left by one of the failed writes would make
    // it three.
    EXPECT_EQ(entries, 2u);
}

}  // namespace
