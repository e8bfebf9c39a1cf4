// File references: resolution of the three kinds, file status by access tests, the search inside a
// package for files that moved, the older dictionary forms, confinement of names taken from a
// document, the dictionary and archive forms (the archive also read by Python's plistlib), and the
// lock around recording a copy.
#include "DocumentTestSupport.h"

#include <PVCore/document/PVAbsoluteFileRef.h>
#include <PVCore/document/PVCacheFileRef.h>
#include <PVCore/document/PVDocument.h>
#include <PVCore/document/PVFileRef.h>
#include <PVCore/document/PVMediaFileRef.h>

#include <Platform/foundation/Exception.h>
#include <Platform/foundation/KeyedArchiver.h>
#include <Platform/foundation/KeyedUnarchiver.h>
#include <Platform/foundation/PropertyList.h>

#include <tests/support/LogCapture.h>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>

namespace fs = std::filesystem;
using platform::Dictionary;
using platform::URL;
using platform::Value;

namespace {

// Checks file references against real files and links in scratch folders, mostly by comparing the
// URL a reference resolves to with one built by `fileURL`. Most tests run on the `PackageTest`
// fixture, whose document gives references a package folder to resolve in. A reference starts from
// a source URL, may have a copy recorded in a document, and is then resolved, copied, written out
// or read back. Recording a copy moves no bytes, so a test needing the copied file must create it
// itself.
URL fileURL(const fs::path& path) {
    return URL::fileURLWithPath(path.string());
}

// A package "Show.pvs" in a scratch folder and a document opened from it.
class PackageTest : public testing::Test {
protected:
    // The folder exists before the document is given its URL, but nothing is written in it. Tests
    // that need Files, Images, Audio or Cache create them.
    PackageTest() {
        fs::create_directories(package);
        document->setFileURL(fileURL(package));
    }

    // Declared first because `package` is initialised from it; members are built in declaration
    // order and destroyed in reverse.
    pvtest::TemporaryDirectory scratch;
    const fs::path package = scratch / "Show.pvs";
    // The fixture is the only lasting owner: references hold the document weakly, and one test
    // relies on it expiring when this pointer is reset.
    const std::shared_ptr<PVDocument> document = PVDocument::make();
};

// A reference to a file outside the package, copied into the document as `shadowName`.
std::shared_ptr<PVMediaFileRef> shadowedRef(const std::shared_ptr<PVDocument>& document, const fs::path& original,
                                            const std::string& shadowName) {
    auto ref = PVFileRef::fileRefWithURL<PVMediaFileRef>(fileURL(original));
    // Records document and name only. No file appears under Files, so the resolved URL may name a
    // file that does not exist.
    ref->didCopyFileToShadowFolderOfDocument(document, shadowName);
    return ref;
}

TEST(PVFileRefBase, AbstractOperationsRaiseProgrammerError) {
    // Requires both a throw and the exact exception. The failure is non-fatal, so one call that
    // returns normally does not hide the results of the others.
    auto expectProgrammerError = [](const std::function<void()>& call) {
        try {
            call();
            ADD_FAILURE() << "no exception";
        } catch (const platform::Exception& e) {
            EXPECT_EQ(e.name(), "Programmer Error");
            // The reason is compared in full, so any rewording of the message must be made here
            // too.
            EXPECT_EQ(e.reason(), "PVFileRef is an abstract base class that should never be instantiated directly. "
                                  "Use one of the subclasse instead.");
        }
    };
    auto bare = PVModelElement::make<PVFileRef>();
    expectProgrammerError([&] { bare->url(); });
    expectProgrammerError([&] { bare->originalURL(); });
    // The factories are static and need no object, so the base class has to refuse here as well,
    // before any reference is produced.
    expectProgrammerError([] { PVFileRef::fileRefWithURL<PVFileRef>(URL::fileURLWithPath("/x")); });
    expectProgrammerError([] { PVFileRef::fileRefWithPlist(Value::dictionary(), nullptr, nullptr); });
    // With a concrete class, empty input is an ordinary case: an invalid URL, an empty path and a
    // null reference each give null and raise nothing.
    EXPECT_EQ(PVFileRef::fileRefWithURL<PVMediaFileRef>(URL()), nullptr);
    EXPECT_EQ(PVFileRef::fileRefWithPath<PVMediaFileRef>(""), nullptr);
    EXPECT_EQ(PVFileRef::fileRefWithFileRef<PVMediaFileRef>(nullptr), nullptr);
}

TEST(PVFileRefBase, StatusByAccessTests) {
    pvtest::TemporaryDirectory dir;
    // When the test runs as root, the statuses are taken by another user, who needs search
    // permission on this folder to reach the files in it.
    fs::permissions(dir.path(), fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                    fs::perms::others_read | fs::perms::others_exec);
    // The owner bits decide the result: 0644 reads and writes, 0444 only reads, and 0200 can be
    // written but not read, which must count as unreadable.
    const std::array<std::pair<const char*, mode_t>, 3> files{{{"rw", 0644}, {"ro", 0444}, {"wo", 0200}}};
    const bool root = ::geteuid() == 0;
    const uid_t nobody = 65534;
    for (const auto& [name, mode] : files) {
        pvtest::writeFile(dir / name);
        ::chmod((dir / name).c_str(), mode);
        // Root passes every permission test: the test drops to an ordinary user that owns the files.
        if (root) {
            // Ownership makes the owner bits apply. If root kept the files, 0644 would give the
            // other user read access only, and "rw" would come out as read-only.
            ASSERT_EQ(::chown((dir / name).c_str(), nobody, nobody), 0);
        }
    }
    const char* names[] = {"rw", "ro", "wo", "missing"};
    auto statuses = [&] {
        std::array<unsigned char, 4> result{};
        // One byte for each status lets the array cross the pipe as raw bytes. The order follows
        // `names`, and the expected array below relies on it.
        for (size_t i = 0; i < 4; ++i) result[i] = (unsigned char)PVFileRef::statusForURL(fileURL(dir / names[i]));
        return result;
    };

    std::array<unsigned char, 4> seen{};
    if (!root) {
        seen = statuses();
    } else {
        int channel[2];
        ASSERT_EQ(::pipe(channel), 0);
        // Dropping root cannot be undone within a process, so a child does it and the parent keeps
        // its rights for the tests that follow.
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        // The child makes no gtest assertions, as their results would stay in its own memory. It
        // reports through the pipe and leaves with `_exit`, so it neither carries on with the test
        // run nor flushes output buffers inherited from the parent.
        if (child == 0) {
            ::close(channel[0]);
            // The group goes first: once the user id has changed, the process no longer has the
            // right to change its group.
            if (::setgid(nobody) == 0 && ::setuid(nobody) == 0) {
                const auto result = statuses();
                (void)!::write(channel[1], result.data(), result.size());
            }
            ::_exit(0);
        }
        ::close(channel[1]);
        // The parent has closed its own write end, so if the child exits without writing, this
        // returns 0 instead of blocking forever.
        const ssize_t got = ::read(channel[0], seen.data(), seen.size());
        ::close(channel[0]);
        int status = 0;
        ::waitpid(child, &status, 0);
        // A short read means that the child could not change user, which says nothing about the
        // statuses, so the test is skipped rather than failed. The child has already been reaped
        // by then.
        if (got != ssize_t(seen.size())) GTEST_SKIP() << "cannot drop to an ordinary user";
    }
    EXPECT_EQ(seen, (std::array<unsigned char, 4>{PVFileRefStatusReadWrite, PVFileRefStatusReadOnly,
                                                  PVFileRefStatusUnreadable, PVFileRefStatusMissing}));
    // An invalid URL and a URL that is not a file URL have no file to test, and both count as
    // missing.
    EXPECT_EQ(PVFileRef::statusForURL(URL()), PVFileRefStatusMissing);
    EXPECT_EQ(PVFileRef::statusForURL(URL::URLWithString("http://example.com/x")), PVFileRefStatusMissing);
}

TEST(PVFileRefBase, RelativePathForAbsolutePathTriesTheMarkersInOrder) {
    struct Case {
        const char* path;
        const char* part;  // nullptr: none
    };
    // The third row fixes the order of the markers: its path holds both ".app" and ".ssp". Cutting
    // after ".app" would give "x.ssp/Images/y"; the expected "Images/y" shows that ".ssp" wins
    // although it comes later in the path.
    const Case cases[] = {{"/Users/a/Show.pvs/Images/x.jpg", "Images/x.jpg"},
                          {"/tmp/x.jpg", nullptr},
                          {"/a/B.app/x.ssp/Images/y", "Images/y"},
                          {"/a/Player.app/Files/z", "Files/z"},
                          {"/a/S.saver/Images/q", "Images/q"}};
    for (const Case& c : cases) {
        auto part = PVFileRef::relativePathForAbsolutePath(c.path);
        if (c.part) EXPECT_EQ(part, std::optional<std::string>(c.part)) << c.path;
        else EXPECT_FALSE(part) << c.path;
    }
}

TEST_F(PackageTest, AMediaReferenceResolvesToItsShadowCopyOnlyWithDocumentAndName) {
    const fs::path original = scratch / "photo.jpg";
    pvtest::writeFile(original);
    auto ref = PVFileRef::fileRefWithPath<PVMediaFileRef>(original.string());
    ASSERT_TRUE(ref);
    EXPECT_EQ(ref->version(), 5);
    EXPECT_EQ(ref->url(), fileURL(original));
    EXPECT_EQ(ref->originalURL(), fileURL(original));
    EXPECT_EQ(ref->uti(), "public.jpeg");
    EXPECT_TRUE(ref->modificationDate());
    EXPECT_EQ(ref->displayName(), "photo.jpg");
    EXPECT_TRUE(ref->fileExists());
    EXPECT_EQ(ref->description(), "PVMediaFileRef: " + original.string());

    // A name alone changes nothing, because the shadow location needs a document and a name
    // together.
    ref->setShadowFilename("copy.jpg");
    EXPECT_EQ(ref->url(), fileURL(original));  // no shadow document yet
    // Set by hand so that the next call can be seen to clear it: recording the copy also ends the
    // copying state.
    ref->setIsCopyingToShadowFile(true);
    ref->didCopyFileToShadowFolderOfDocument(document, "copy.jpg");
    EXPECT_FALSE(ref->isCopyingToShadowFile());
    EXPECT_EQ(ref->path(), (package / "Files/copy.jpg").string());
    // Resolution does not look at the disk. The path already names the copy, yet no file was put
    // there, so the reference reports that it does not exist.
    EXPECT_FALSE(ref->fileExists());
    EXPECT_EQ(ref->initialPath(), original.string());

    // Equality goes by the resolved path: this reference reaches copy.jpg through its source URL,
    // the other through its shadow name, and they still count as equal.
    auto same = PVFileRef::fileRefWithURL<PVMediaFileRef>(fileURL(package / "Files/copy.jpg"));
    EXPECT_TRUE(ref->isEqualToFileRef(same.get()));
    EXPECT_FALSE(ref->isEqualToFileRef(nullptr));
    auto none = PVModelElement::make<PVMediaFileRef>();
    EXPECT_FALSE(none->isEqualToFileRef(none.get()));  // neither has a path

    // The shadow document is held weakly.
    auto copy = std::static_pointer_cast<PVMediaFileRef>(ref->copy());
    // The copy carries the shadow document and name along, so it resolves to the same file without
    // a new recording.
    EXPECT_EQ(copy->shadowDocument(), document);
    EXPECT_EQ(copy->path(), ref->path());
    std::weak_ptr<PVDocument> weak = document;
    // Drops the last owner. The document expires although `ref` and `copy` both refer to it, and
    // `ref` then falls back to its source URL.
    const_cast<std::shared_ptr<PVDocument>&>(document).reset();
    EXPECT_TRUE(weak.expired());
    EXPECT_EQ(ref->url(), fileURL(original));
}

TEST_F(PackageTest, FileInPackageURLTakesTheFirstCandidateThatExists) {
    struct Case {
        const char* name;
        std::vector<const char*> files;  // made inside the package ("Folder/" makes a folder)
        const char* answer;              // nullptr: none
    };
    // In the first two rows two candidates exist, which settles their precedence: Files before
    // Images, then Images before Audio for the original name. The row with an empty Images folder
    // gets a path that does not exist, so a valid answer is no proof that the file is there.
    const Case cases[] = {
        {"the shadow copy", {"Files/s.jpg", "Images/o.jpg"}, "Files/s.jpg"},
        {"the original name in Images", {"Files/", "Images/o.jpg", "Audio/o.jpg"}, "Images/o.jpg"},
        {"the original name in Audio", {"Images/", "Audio/o.jpg"}, "Audio/o.jpg"},
        {"the shadow name in Images", {"Images/s.jpg", "Audio/"}, "Images/s.jpg"},
        {"the shadow name in Audio", {"Files/", "Images/", "Audio/s.jpg"}, "Audio/s.jpg"},
        {"only Images, without the file", {"Images/"}, "Images/s.jpg"},
        {"none of the folders", {"Other/"}, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The package is rebuilt for each row, so that files from an earlier row cannot satisfy a
        // later search. The document's URL stays right because the path is the same.
        fs::remove_all(package);
        for (const char* file : c.files) {
            if (std::string(file).back() == '/') fs::create_directories(package / file);
            else pvtest::writeFile(package / file);
        }
        // The original folder does not exist; its URL only supplies the name "o.jpg", against the
        // shadow name "s.jpg".
        auto ref = shadowedRef(document, "/Old/Place/o.jpg", "s.jpg");
        const URL found = ref->fileInPackageURL();
        if (c.answer) EXPECT_EQ(found, fileURL(package / c.answer));
        else EXPECT_FALSE(found.isValid());
    }
    // Without a shadow document there is nothing to search.
    auto lone = PVFileRef::fileRefWithURL<PVMediaFileRef>(URL::fileURLWithPath("/Old/Place/o.jpg"));
    lone->setShadowFilename("s.jpg");
    EXPECT_FALSE(lone->fileInPackageURL().isValid());
}

TEST_F(PackageTest, OlderDictionaryForms) {
    // This file exists inside the package while "gone.jpg" in the table does not, so the rows
    // cover both checked and unchecked paths.
    pvtest::writeFile(package / "Images/x.jpg");
    const fs::path outside = scratch / "outside.jpg";
    pvtest::writeFile(outside);
    const std::string packagePath = package.string();
    struct Case {
        const char* name;
        Dictionary plist;
        std::string source;    // "" for no reference
        std::string original;  // "" for none
        // Text the log must contain. A null pointer means that the log is not examined, not that
        // it has to be empty.
        const char* logged;
    };
    // None of these dictionaries has a "className", unlike the current form used in other tests.
    // For a package that moved, the part after the old package is kept and put under the present
    // one: "/Old/Place/Show.pvs/Images/gone.jpg" becomes "Images/gone.jpg" in this package. A key
    // that cannot be used is logged and the next one is tried, as with the bookmark and the http
    // URL.
    const Case cases[] = {
        {"relative path", {{"relativePath", "Images/x.jpg"}}, packagePath + "/Images/x.jpg", "", nullptr},
        {"a bookmark, then the absolute path",
         {{"bookmarkData", platform::Data{1, 2, 3}}, {"absolutePath", outside.string()}},
         outside.string(), "", "cannot be resolved here"},
        {"only the initial path", {{"initialPath", outside.string()}}, outside.string(), outside.string(), nullptr},
        {"the last known path inside a package that moved, unchecked",
         {{"lastKnownPath", "/Old/Place/Show.pvs/Images/gone.jpg"}}, packagePath + "/Images/gone.jpg", "", nullptr},
        {"a relative path that leaves the package",
         {{"relativePath", "../../x.jpg"}}, "", "", "leaves the document"},
        {"an http url is skipped",
         {{"url", "http://example.com/x.jpg"}, {"initialPath", "/Old/Place/Show.pvs/Images/x.jpg"}},
         packagePath + "/Images/x.jpg", "/Old/Place/Show.pvs/Images/x.jpg", "is not a file URL"},
        {"a file url", {{"url", fileURL(outside).absoluteString()}}, outside.string(), "", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        pvtest::LogCapture log;
        // The document is passed twice, once as the base for relative paths and once as the parent
        // element. Both roles are checked below.
        auto ref = PVMediaFileRef::fileRefWithPlist(c.plist, document, document);
        if (c.source.empty()) {
            EXPECT_EQ(ref, nullptr);
        } else {
            ASSERT_TRUE(ref);
            EXPECT_EQ(ref->sourceURL().path(), c.source);
            // An invalid URL has an empty path, so the "" in the table also asserts that no
            // original was recorded.
            EXPECT_EQ(ref->originalURL().path(), c.original);
            EXPECT_EQ(ref->document(), document);
            EXPECT_EQ(ref->parentElement(), document);
        }
        if (c.logged) {
            EXPECT_TRUE(log.contains(c.logged));
        }
    }
    // Without a document the relative forms have no base.
    EXPECT_EQ(PVMediaFileRef::fileRefWithPlist(Dictionary{{"relativePath", "Images/x.jpg"}}, nullptr, nullptr),
              nullptr);
}

TEST_F(PackageTest, NamesFromADocumentNeverReachOutside) {
    const fs::path sentinel = scratch / "sentinel";
    pvtest::writeFile(sentinel / "secret.jpg", "secret");
    fs::create_directories(package / "Files");
    fs::create_directories(package / "Images");
    fs::create_directories(package / "Cache");
    // Link targets are relative to the folder holding the link: from Files, "../../sentinel"
    // climbs out of Files and of the package to the scratch folder.
    fs::create_symlink("../../sentinel", package / "Files/evil");
    fs::create_symlink("../../sentinel/secret.jpg", package / "Cache/evil.jpg");
    // Here the folder itself is the link, so even a plain name such as "secret.jpg" would land
    // outside if it were looked up in Audio.
    fs::create_symlink("../sentinel", package / "Audio");
    fs::create_symlink("../../sentinel/new.jpg", package / "Files/dangling.jpg");  // a file made here lands outside
    // Taken before any reference is used and compared at the very end, so that a change made in
    // the folder by any of the calls between shows up.
    const auto before = pvtest::folderSnapshot(sentinel);
    pvtest::LogCapture log;  // every rejection is logged
    // Both sides of the prefix test have their links resolved; otherwise a link in the path of the
    // scratch folder itself could make them differ. An invalid URL counts as not reaching the
    // folder.
    const std::string resolvedSentinel = fs::canonical(sentinel).string();
    auto intoSentinel = [&](const URL& url) {
        return url.isValid() && url.URLByResolvingSymlinksInPath().path().rfind(resolvedSentinel, 0) == 0;
    };

    // The names cover climbing out, an absolute path, a subfolder, the parent folder, no name at
    // all, and the links prepared above: "evil" in Files, "evil.jpg" in Cache, and "secret.jpg"
    // through Audio.
    const std::string names[] = {"../../sentinel/secret.jpg", "/etc/passwd", "a/b", "..", "", "evil", "evil.jpg",
                                 "secret.jpg"};
    for (const std::string& name : names) {
        SCOPED_TRACE(name);
        auto media = shadowedRef(document, scratch / "o.jpg", name);
        EXPECT_FALSE(intoSentinel(media->url()));
        EXPECT_FALSE(intoSentinel(media->fileInPackageURL()));
        // The results are dropped here and at `fileExists` below. The calls run for their file
        // access, which must leave the folder outside unchanged.
        media->status();
        media->uti();
        auto cache = PVModelElement::make<PVCacheFileRef>();
        // Cache names are recorded with a leading slash, so the same names are tried in that form;
        // the dictionary further down passes them without it.
        cache->didCopyFileToCacheFolderOfDocument(document, "/" + name);
        EXPECT_FALSE(intoSentinel(cache->url()));
        cache->fileExists();
        // The same names in the dictionary forms and in older forms.
        auto read = PVMediaFileRef::fileRefWithPlist(media->plist(), document, nullptr);
        EXPECT_FALSE(intoSentinel(read->url()));
        auto readCache = PVCacheFileRef::fileRefWithPlist(
            Dictionary{{"className", "PVCacheFileRef"}, {"cacheFilename", name}}, document, nullptr);
        EXPECT_FALSE(intoSentinel(readCache->url()));
        for (const char* key : {"relativePath", "lastKnownPath"}) {
            // A last known path only matters for the part after a package, so the name is set
            // behind an old package path to become that part.
            const std::string value = std::string(key) == "relativePath" ? name : "/Old/Show.pvs/" + name;
            auto old = PVMediaFileRef::fileRefWithPlist(Dictionary{{key, value}}, document, nullptr);
            // Older forms may refuse the name and give no reference at all, which is as good a
            // result as one that stays inside.
            EXPECT_FALSE(old && intoSentinel(old->url())) << key;
        }
        // Archiving a shadowed reference stores its resolved location, so this path has to cope
        // with every name too.
        platform::KeyedArchiver::archivedValueWithRootValue(Value(media));
    }
    // The link's target does not exist yet, so a check that only follows existing files would miss
    // it. The reference must give no URL at all, not merely one that fails to open.
    EXPECT_FALSE(shadowedRef(document, scratch / "o.jpg", "dangling.jpg")->url().isValid());
    // A relative path that walks out through a link or up past the package.
    for (const char* relative : {"Files/evil/secret.jpg", "../sentinel/secret.jpg", "Audio/secret.jpg"}) {
        // Unlike the loop above, these must give no reference whatever: two pass through links
        // inside the package, and the other climbs out with "..".
        auto old = PVMediaFileRef::fileRefWithPlist(Dictionary{{"relativePath", relative}}, document, nullptr);
        EXPECT_EQ(old, nullptr) << relative;
    }
    // An original name that is "..", from a stored URL.
    auto dots = PVMediaFileRef::fileRefWithPlist(
        Dictionary{{"className", "PVMediaFileRef"}, {"originalURL", "file:///Old/.."}, {"shadowFilename", "s.jpg"}},
        document, nullptr);
    EXPECT_FALSE(intoSentinel(dots->fileInPackageURL()));
    EXPECT_EQ(pvtest::folderSnapshot(sentinel), before);
}

TEST_F(PackageTest, CacheReferencesResolveInTheirDocumentsCacheFolder) {
    auto read = PVCacheFileRef::fileRefWithPlist(
        Dictionary{{"className", "PVCacheFileRef"}, {"cacheFilename", "/PVSlide-preview-1.jpg"}}, document, nullptr);
    ASSERT_TRUE(read);
    EXPECT_EQ(read->cacheDocument(), document);
    EXPECT_EQ(read->path(), (package / "Cache/PVSlide-preview-1.jpg").string());
    // The slash stays in the stored name and is written back unchanged, while the resolved path
    // has a single separator after Cache.
    EXPECT_EQ(read->plist().get("cacheFilename"), Value("/PVSlide-preview-1.jpg"));

    auto made = PVFileRef::fileRefWithURL<PVCacheFileRef>(URL::fileURLWithPath("/elsewhere/thumb.png"));
    // Only the last component of the URL is kept, without a slash, and the original folder plays
    // no part in resolving it.
    EXPECT_EQ(made->cacheFilename(), "thumb.png");
    EXPECT_FALSE(made->url().isValid());  // no cache document yet
    made->setIsSavingCacheFile(true);
    made->didCopyFileToCacheFolderOfDocument(document, "/thumb.png");
    // Recording replaces the name with the one passed in, slash included, and also ends the saving
    // state set just before.
    EXPECT_EQ(made->cacheFilename(), "/thumb.png");
    EXPECT_FALSE(made->isSavingCacheFile());
    EXPECT_EQ(made->path(), (package / "Cache/thumb.png").string());
    auto copy = std::static_pointer_cast<PVCacheFileRef>(made->copy());
    EXPECT_EQ(copy->path(), made->path());

    // An older form keeps the file name only and has no cache document until one is recorded.
    pvtest::writeFile(package / "Images/old-thumb.png");
    auto old = PVCacheFileRef::fileRefWithPlist(Dictionary{{"relativePath", "Images/old-thumb.png"}}, document, nullptr);
    ASSERT_TRUE(old);
    EXPECT_EQ(old->cacheFilename(), "old-thumb.png");
    EXPECT_FALSE(old->url().isValid());
}

TEST_F(PackageTest, AbsoluteReferences) {
    const fs::path target = scratch / "target.jpg";
    pvtest::writeFile(target);
    fs::create_symlink(target, scratch / "link.jpg");
    auto made = PVFileRef::fileRefWithURL<PVAbsoluteFileRef>(fileURL(scratch / "link.jpg"));
    // Making the reference from a URL follows the link, so the target is stored. `canonical` also
    // resolves links in the scratch path, which the expected value needs in order to match.
    EXPECT_EQ(made->url(), fileURL(fs::canonical(target)));
    EXPECT_EQ(made->originalURL(), made->url());

    // Read as stored, links not resolved.
    auto read = PVAbsoluteFileRef::fileRefWithPlist(
        Dictionary{{"className", "PVAbsoluteFileRef"}, {"absolutePath", (scratch / "link.jpg").string()}}, document,
        nullptr);
    EXPECT_EQ(read->url(), fileURL(scratch / "link.jpg"));
    EXPECT_EQ(read->plist().get("absolutePath"), Value((scratch / "link.jpg").string()));

    // Older forms always give a reference, with or without a location.
    auto old = PVAbsoluteFileRef::fileRefWithPlist(Dictionary{{"initialPath", target.string()}}, document, document);
    EXPECT_EQ(old->url(), fileURL(fs::canonical(target)));
    EXPECT_EQ(old->parentElement(), document);
    // A relative path is no location for this kind, even with a document at hand. The result is a
    // reference without a valid URL, so callers must check the URL and not just the pointer.
    auto empty = PVAbsoluteFileRef::fileRefWithPlist(Dictionary{{"relativePath", "x"}}, document, nullptr);
    ASSERT_TRUE(empty);
    EXPECT_FALSE(empty->url().isValid());

    const Value archive = platform::KeyedArchiver::archivedValueWithRootValue(Value(read));
    // The decoder is told which classes it may create: those of property lists plus the one named
    // here.
    auto decoded = platform::KeyedUnarchiver::unarchivedValue(
                       archive, platform::KeyedUnarchiver::propertyListClassesAnd({"PVAbsoluteFileRef"}))
                       .objectAs<PVAbsoluteFileRef>();
    EXPECT_EQ(decoded->url(), read->url());
}

TEST_F(PackageTest, MediaDictionaryFormWritesWhatIsSetAndReadsFileURLsOnly) {
    PVModelElement::resetKnownUUIDs();
    // The original is never created, which is why the type and date are absent from the dictionary
    // below.
    auto ref = shadowedRef(document, scratch / "missing.jpg", "copy.jpg");
    ref->setIsInsidePackage(true);
    const Value plist = ref->plist();
    EXPECT_EQ(plist.get("className"), Value("PVMediaFileRef"));
    EXPECT_EQ(plist.get("originalURL"), Value(fileURL(scratch / "missing.jpg").absoluteString()));
    EXPECT_EQ(plist.get("shadowFilename"), Value("copy.jpg"));
    EXPECT_FALSE(plist.contains("UTI"));  // the file was not there to tell its type
    EXPECT_FALSE(plist.contains("modificationDate"));

    // Reading takes the shadow folder from the document passed in, not from the one that wrote the
    // dictionary, so "copy.jpg" now resolves inside Other.pvs.
    auto other = PVDocument::make();
    other->setFileURL(fileURL(scratch / "Other.pvs"));
    auto read = PVMediaFileRef::fileRefWithPlist(plist, other, nullptr);
    ASSERT_TRUE(read);
    EXPECT_EQ(read->uuid(), ref->uuid());
    EXPECT_EQ(read->shadowDocument(), other);
    EXPECT_EQ(read->path(), (scratch / "Other.pvs/Files/copy.jpg").string());

    Value changed = plist;
    changed.asDictionary().erase("sourceURL");
    changed.set("originalURL", "http://example.com/a.jpg");
    changed.set("sourceURL", "https://example.com/b.jpg");
    changed.set("uuid", "");
    pvtest::LogCapture log;
    auto remote = PVMediaFileRef::fileRefWithPlist(changed, other, nullptr);
    EXPECT_FALSE(remote->originalURL().isValid());
    EXPECT_FALSE(remote->sourceURL().isValid());
    // One message for each of the two web URLs. The reference itself is still made, with both URLs
    // left invalid.
    EXPECT_EQ(log.count("is not a file URL"), 2u);

    // With no source URL in the dictionary, the original URL serves as the source as well.
    changed.asDictionary().erase("sourceURL");
    changed.set("originalURL", fileURL(scratch / "o.jpg").absoluteString());
    EXPECT_EQ(PVMediaFileRef::fileRefWithPlist(changed, other, nullptr)->sourceURL(), fileURL(scratch / "o.jpg"));
}

TEST_F(PackageTest, AnArchivedShadowedReferencePointsAtTheCopy) {
    const fs::path original = scratch / "photo.jpg";
    pvtest::writeFile(original);
    // Whole seconds leave no fraction to be rounded when the date goes through the archive. The
    // time is set before the reference is made, so that the date it reports is this one.
    const timespec whole[2] = {{700000000, 0}, {700000000, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, original.c_str(), whole, 0), 0);
    auto ref = shadowedRef(document, original, "copy.jpg");
    ref->setParentElement(document);

    const platform::Data bytes = platform::KeyedArchiver::archivedDataWithRootValue(Value(ref));
    auto decoded = platform::KeyedUnarchiver::unarchivedValueFromData(
                       bytes, platform::KeyedUnarchiver::propertyListClassesAnd({"PVMediaFileRef"}))
                       .objectAs<PVMediaFileRef>();
    ASSERT_TRUE(decoded);
    EXPECT_EQ(decoded->sourceURL(), fileURL(package / "Files/copy.jpg"));
    EXPECT_EQ(decoded->url(), decoded->sourceURL());
    EXPECT_EQ(decoded->originalURL(), fileURL(original));
    // The archive has already turned the document and name into the location of the copy, so
    // neither comes back and `url` gives the source directly. The original URL survives
    // separately.
    EXPECT_EQ(decoded->shadowFilename(), "");
    EXPECT_EQ(decoded->shadowDocument(), nullptr);
    EXPECT_EQ(decoded->uti(), "public.jpeg");
    EXPECT_EQ(decoded->modificationDate(), ref->modificationDate());

    // Python's plistlib reads the URLs as the platform's URL records.
    std::ofstream(scratch / "archive", std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    auto urlRecord = [](const URL& url) { return Dictionary{{"class", "NSURL"}, {"NS.relative", url.absoluteString()}}; };
    // The parent set above does not appear here, nor do the shadow name and document: the source
    // URL stands in for those two.
    const Dictionary expected{{"class", "PVMediaFileRef"},
                              {"version", 5},
                              {"uuid", ref->uuid()},
                              {"locked", false},
                              {"isInsidePackage", false},
                              {"originalURL", urlRecord(fileURL(original))},
                              {"sourceURL", urlRecord(fileURL(package / "Files/copy.jpg"))},
                              {"UTI", "public.jpeg"},
                              {"modificationDate", *ref->modificationDate()}};
    const platform::Data expectedBytes = platform::PropertyList::write(expected, platform::PropertyListFormat::Binary);
    std::ofstream(scratch / "expected", std::ios::binary)
        .write(reinterpret_cast<const char*>(expectedBytes.data()), expectedBytes.size());
    // The quotes keep paths with spaces together as single arguments. The check needs `python3` on
    // the search path, and passes only on exit status 0.
    const std::string command = "python3 '" + (pvtest::sourceDir() / "tests/support/keyed_archive_interop.py").string() +
                                "' check '" + (scratch / "archive").string() + "' '" + (scratch / "expected").string() + "'";
    EXPECT_EQ(std::system(command.c_str()), 0);
}

TEST_F(PackageTest, RecordingACopyHoldsTheReferenceLockThroughout) {
    auto ref = PVFileRef::fileRefWithURL<PVMediaFileRef>(fileURL(scratch / "photo.jpg"));
    // Starts as true so that the test fails if the observer is never called.
    bool readerGotIn = true;
    URL seenByHolder;
    // Pauses the recording between its two fields: another thread cannot take the reference now.
    auto token = ref->addObserver("shadowDocument", {}, [&](const std::string&, platform::Object&,
                                                           const platform::KeyValueChange&, void*) {
        // The attempt needs a thread of its own: the lock is recursive, so trying it on the
        // recording thread would succeed and prove nothing.
        std::thread reader([&] {
            // `try_lock` returns at once. A blocking `lock` would deadlock, as the recording
            // thread waits in `join` while it holds the lock.
            readerGotIn = ref->lock().try_lock();
            if (readerGotIn) ref->lock().unlock();
        });
        reader.join();
        seenByHolder = ref->url();  // the holder itself may read (the lock is recursive)
    });
    ref->didCopyFileToShadowFolderOfDocument(document, "copy.jpg");
    // The observer captures local variables by reference, so it is removed while they are still
    // alive.
    ref->removeObserver(token);
    EXPECT_FALSE(readerGotIn);
    EXPECT_EQ(seenByHolder, fileURL(scratch / "photo.jpg"));  // the name was not recorded yet
    EXPECT_EQ(ref->url(), fileURL(package / "Files/copy.jpg"));
}

}  // namespace
