#include <Platform/foundation/Document.h>

#include <gtest/gtest.h>

namespace {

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
    document->updateChangeCount(Change::Undone);
    EXPECT_EQ(document->changeCount(), 1);
    document->updateChangeCount(Change::Redone);
    EXPECT_EQ(document->changeCount(), 2);
    EXPECT_TRUE(document->isDocumentEdited());
    document->updateChangeCount(Change::Cleared);
    EXPECT_EQ(document->changeCount(), 0);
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
    EXPECT_NE(document->undoManager(), platform::make<platform::Document>()->undoManager());
}

}  // namespace
