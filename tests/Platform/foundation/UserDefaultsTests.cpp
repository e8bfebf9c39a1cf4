// User defaults: domain precedence, getter coercions, persistence, atomic saves, corrupt files and
// reads that race with writes.
#include <Platform/foundation/UserDefaults.h>

#include <Platform/foundation/Bundle.h>
#include <Platform/foundation/Exception.h>
#include <Platform/foundation/Log.h>
#include <Platform/foundation/Object.h>
#include <Platform/foundation/PropertyList.h>

#include <tests/support/LogCapture.h>
#include <tests/support/ScopedEnvironment.h>
#include <tests/support/TestSupport.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <mutex>
#include <optional>
#include <sys/resource.h>
#include <thread>
#include <unistd.h>
#include <vector>

using platform::Array;
using platform::Data;
using platform::Dictionary;
using platform::UserDefaults;
using platform::Value;

namespace {

// Reads in binary so that contents can be compared byte for byte. A file that cannot be opened
// reads as an empty string, not as an error.
std::string readFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Replaces what was there. The unnamed stream is destroyed at the end of the statement, so the
// text is flushed and the file closed before the caller goes on. The folder must exist already; a
// failure is not reported.
void writeFile(const std::filesystem::path& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
}

// Directory order is unspecified, so the names are sorted to compare reliably. Throws if the
// folder does not exist. Comparing the whole listing also reveals leftover temporaries and files
// set aside.
std::vector<std::string> folderEntries(const std::filesystem::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) names.push_back(entry.path().filename());
    std::sort(names.begin(), names.end());
    return names;
}

using pvtest::LogCapture;

class UserDefaultsTest : public testing::Test {
protected:
    pvtest::TemporaryDirectory dir;
    // Built from dir, which must therefore be declared first. The "prefs" folder is not created
    // here, so the first save has to make it.
    std::filesystem::path file = dir / "prefs" / "com.example.test.plist";
};

TEST_F(UserDefaultsTest, PersistentDomainComesBeforeRegistrationDomain) {
    UserDefaults defaults(file);
    defaults.registerDefaults({{"masterVolume", 1.0}, {"loadThreadSleep", 10000}});
    EXPECT_EQ(defaults.doubleForKey("masterVolume"), 1.0);

    // The stored value now hides the registered 1.0, while the other key still comes from its
    // registration.
    defaults.set(0.25, "masterVolume");
    EXPECT_EQ(defaults.doubleForKey("masterVolume"), 0.25);
    EXPECT_EQ(defaults.integerForKey("loadThreadSleep"), 10000);

    // Registering again does not hide the persistent value; a later registration replaces an earlier.
    defaults.registerDefaults({{"masterVolume", 0.5}, {"loadThreadSleep", 20000}});
    EXPECT_EQ(defaults.doubleForKey("masterVolume"), 0.25);
    EXPECT_EQ(defaults.integerForKey("loadThreadSleep"), 20000);

    // Only the stored value goes. What shows through is the latest registration, 0.5, not the
    // first one, 1.0.
    defaults.removeObjectForKey("masterVolume");
    EXPECT_EQ(defaults.doubleForKey("masterVolume"), 0.5);
    defaults.set(Value(), "loadThreadSleep");  // null removes; nothing was stored, registration stays
    EXPECT_EQ(defaults.integerForKey("loadThreadSleep"), 20000);
}

TEST_F(UserDefaultsTest, GettersCoerceLikeValues) {
    // One stored value with the answer expected from each scalar getter; d also serves the float
    // getter.
    struct Case {
        const char* key;
        Value value;
        bool b;
        long i;
        double d;
        std::string s;
    };
    // A getter converts what it can and otherwise gives its zero. The text "3.5" reads as integer
    // 3 and double 3.5; "YES" is true but has no number in it; data, arrays and dictionaries give
    // false, 0 and an empty string.
    const Case cases[] = {
        {"yes", true, true, 1, 1.0, "1"},
        {"int", 42, true, 42, 42.0, "42"},
        {"negative", -7, true, -7, -7.0, "-7"},
        {"real", 2.75, true, 2, 2.75, "2.75"},
        {"numericString", "3.5", true, 3, 3.5, "3.5"},
        {"wordYES", "YES", true, 0, 0.0, "YES"},
        {"wordNo", "no", false, 0, 0.0, "no"},
        {"data", Value(Data{1, 2, 3}), false, 0, 0.0, ""},
        {"array", Value::array({1, 2}), false, 0, 0.0, ""},
        {"dictionary", Value(Dictionary{{"k", 1}}), false, 0, 0.0, ""},
        {"missing", Value(), false, 0, 0.0, ""},
    };
    UserDefaults defaults(file);
    Dictionary registered;
    // The null row is left out, so "missing" names a key that is in neither domain and tests the
    // fallbacks.
    for (const auto& c : cases)
        if (!c.value.isNull()) registered.set(c.key, c.value);
    defaults.registerDefaults(registered);

    for (const auto& c : cases) {
        SCOPED_TRACE(c.key);
        EXPECT_EQ(defaults.objectForKey(c.key), c.value);
        EXPECT_EQ(defaults.boolForKey(c.key), c.b);
        EXPECT_EQ(defaults.integerForKey(c.key), c.i);
        EXPECT_EQ(defaults.doubleForKey(c.key), c.d);
        EXPECT_EQ(defaults.floatForKey(c.key), float(c.d));
        EXPECT_EQ(defaults.stringForKey(c.key), c.s);
        // The container getters don't convert: only the matching kind gives its contents, and the
        // others give an empty container.
        EXPECT_EQ(defaults.dataForKey(c.key), c.value.isData() ? c.value.asData() : Data());
        EXPECT_EQ(Value(defaults.arrayForKey(c.key)), c.value.isArray() ? c.value : Value::array());
        EXPECT_EQ(Value(defaults.dictionaryForKey(c.key)), c.value.isDictionary() ? c.value : Value::dictionary());
    }
}

TEST_F(UserDefaultsTest, ValuesSurviveIntoANewInstanceAsXml) {
    {
        // The block ends this instance's life, so everything read below must come from the file.
        UserDefaults defaults(file);
        defaults.set(true, "syncToScreenRefreshRate");
        defaults.set(2.5, "playbackPixelAspectRatio");
        defaults.set("1234", "PVPinCode");
        defaults.set(Value::array({"Fade", "Cube"}), "PVTransitionFavorites");
        // The bytes 0 and 255 show that data is stored whole and not cut at a zero byte.
        defaults.set(Value(Data{0, 255}), "blob");
    }
    // Searching backwards from position 0 can match only at the start, so this asks whether the
    // file begins with the XML declaration.
    EXPECT_EQ(readFile(file).rfind("<?xml", 0), 0u);

    UserDefaults reread(file);
    EXPECT_TRUE(reread.boolForKey("syncToScreenRefreshRate"));
    EXPECT_EQ(reread.doubleForKey("playbackPixelAspectRatio"), 2.5);
    EXPECT_EQ(reread.stringForKey("PVPinCode"), "1234");
    EXPECT_EQ(Value(reread.arrayForKey("PVTransitionFavorites")), Value::array({"Fade", "Cube"}));
    EXPECT_EQ(reread.dataForKey("blob"), (Data{0, 255}));
    // Kinds survive: an integer stays an integer.
    reread.set(7, "count");
    // A new instance reads the file while the first is still alive, so set must have written it
    // before returning.
    EXPECT_TRUE(UserDefaults(file).objectForKey("count").isInteger());
}

TEST_F(UserDefaultsTest, SavingLeavesNoTemporaryFiles) {
    UserDefaults defaults(file);
    for (int i = 0; i < 5; ++i) defaults.set(i, "n" + std::to_string(i));
    defaults.removeObjectForKey("n0");
    // After six saves the folder holds the one file and nothing else.
    EXPECT_EQ(folderEntries(file.parent_path()), std::vector<std::string>{file.filename()});
    EXPECT_TRUE(UserDefaults(file).objectForKey("n0").isNull());
    EXPECT_EQ(UserDefaults(file).integerForKey("n4"), 4);
}

TEST_F(UserDefaultsTest, FailedWriteKeepsTheOldFileAndNoTemporary) {
    UserDefaults defaults(file);
    defaults.set("small", "key");
    const std::string before = readFile(file);

    LogCapture log;
    {
        // Limit the size of written files below what the next save needs: write() fails with EFBIG.
        rlimit old{};
        getrlimit(RLIMIT_FSIZE, &old);
        // Passing the size limit also raises SIGXFSZ, whose default action ends the process. With
        // the signal ignored, the write only returns its error.
        auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
        rlimit small = old;
        // Only the soft limit is lowered. It can be raised again up to the unchanged hard limit
        // without special rights.
        small.rlim_cur = 4096;
        ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
        defaults.set(std::string(100000, 'x'), "big");
        // The limit is lifted before the signal handler comes back, so no write can meet the limit
        // with the default action in place. Both settings hold for the whole process and must not
        // reach later tests.
        setrlimit(RLIMIT_FSIZE, &old);
        std::signal(SIGXFSZ, oldHandler);
    }
    // The 100000 characters don't fit in 4096 bytes, yet the old file is unchanged, so the failed
    // write did not go into it directly.
    EXPECT_EQ(readFile(file), before);
    EXPECT_EQ(folderEntries(file.parent_path()), std::vector<std::string>{file.filename()});
    EXPECT_TRUE(log.contains("cannot save"));
    // The value stays set for this process; the next successful save writes it.
    EXPECT_EQ(defaults.stringForKey("big").size(), 100000u);
    // Changing another key is enough, because a save writes all the stored values and not just the
    // changed one.
    defaults.set("again", "key");
    EXPECT_EQ(UserDefaults(file).stringForKey("big").size(), 100000u);
}

TEST_F(UserDefaultsTest, ValueNoPropertyListHoldsIsRefusedAndChangesNothing) {
    UserDefaults defaults(file);
    defaults.set(1, "kept");
    const std::string before = readFile(file);
    auto object = std::make_shared<platform::Object>();
    EXPECT_THROW(defaults.set(Value(object), "object"), platform::Exception);
    // The check has to look inside containers too: the array itself is a valid kind, but its
    // element is not.
    EXPECT_THROW(defaults.set(Value::array({Value(object)}), "nested"), platform::Exception);
    // The refusal comes before anything is stored, so neither key appears in memory and the file
    // keeps its bytes.
    EXPECT_TRUE(defaults.objectForKey("object").isNull());
    EXPECT_TRUE(defaults.objectForKey("nested").isNull());
    EXPECT_EQ(readFile(file), before);
}

TEST_F(UserDefaultsTest, CorruptFileIsLoggedSetAsideAndTreatedAsEmpty) {
    // Four ways to be unusable: plain text, XML that breaks off, a well-formed list whose root is
    // an array where a dictionary is needed, and a binary header with nothing valid behind it.
    const std::string cases[] = {
        "this is not a property list",
        "<?xml version=\"1.0\"?><plist version=\"1.0\"><dict><key>a</key><integer>1",  // truncated
        "<?xml version=\"1.0\"?><plist version=\"1.0\"><array><integer>1</integer></array></plist>",
        std::string("bplist00\xff\xff", 10),
    };
    for (const auto& contents : cases) {
        SCOPED_TRACE(contents);
        std::filesystem::create_directories(file.parent_path());
        writeFile(file, contents);
        // Appending with += extends the file name itself, giving "com.example.test.plist.corrupt"
        // beside the original; the / operator would add a path component.
        std::filesystem::path aside = file;
        aside += ".corrupt";

        LogCapture log;
        UserDefaults defaults(file);
        EXPECT_TRUE(log.contains(file.string()));
        EXPECT_TRUE(defaults.objectForKey("a").isNull());
        // The file was moved, not copied: the old name is free and the bytes are found unchanged
        // under the new one.
        EXPECT_FALSE(std::filesystem::exists(file));
        EXPECT_EQ(readFile(aside), contents);

        // The next save starts a fresh file and must leave the copy that was set aside alone.
        defaults.set(5, "a");
        EXPECT_EQ(UserDefaults(file).integerForKey("a"), 5);
        EXPECT_EQ(readFile(aside), contents);
        // The copy set aside stays for the next round, which thereby also shows that a newer
        // corrupt file takes the place of an older one.
        std::filesystem::remove(file);
    }
}

// Lowers the limit of open files so that the next open fails with EMFILE, for the object's life.
class NoFreeFileDescriptors {
public:
    // dup returns the lowest free descriptor number, and the limit is one above the highest number
    // that may be handed out. If 0 to 4 are open, dup gives 5, and a limit of 5 leaves no number
    // for a new file. Descriptors already open keep working. Descriptor 0 must be open for dup to
    // succeed.
    NoFreeFileDescriptors() {
        getrlimit(RLIMIT_NOFILE, &old_);
        int lowestFree = ::dup(0);
        ::close(lowestFree);
        rlimit none = old_;
        none.rlim_cur = rlim_t(lowestFree);
        EXPECT_EQ(setrlimit(RLIMIT_NOFILE, &none), 0);
    }
    // Works without special rights because the hard limit was never lowered.
    ~NoFreeFileDescriptors() { setrlimit(RLIMIT_NOFILE, &old_); }

private:
    rlimit old_{};
};

// A file that cannot be opened or read for a passing reason holds the user's settings: it is neither
// set aside nor saved over; changes made meanwhile are kept and saved over its contents once it reads.
TEST_F(UserDefaultsTest, FileThatCannotBeReadIsKeptAndNeverSavedOver) {
    {
        UserDefaults defaults(file);
        defaults.set("/shows/Holiday.pvs", "lastShow");
        defaults.set(0.5, "masterVolume");
        defaults.set(true, "removed later");
    }
    const std::string stored = readFile(file);
    LogCapture log;
    // An optional lets the instance be made while no file can be opened and still live on after
    // the limit is lifted.
    std::optional<UserDefaults> defaults;
    {
        NoFreeFileDescriptors exhausted;
        defaults.emplace(file);
        // One replaced, one removed and one added key: the three kinds of change that must later
        // be merged with the unread contents.
        defaults->set(0.25, "masterVolume");
        defaults->removeObjectForKey("removed later");
        defaults->set(3, "loops");
        EXPECT_EQ(defaults->doubleForKey("masterVolume"), 0.25) << "a change is seen at once";
    }
    // Checked after the block because readFile needs a free descriptor itself.
    EXPECT_EQ(readFile(file), stored) << "the unread file was saved over";
    EXPECT_EQ(folderEntries(file.parent_path()), std::vector<std::string>{file.filename()}) << "nothing set aside";
    // The failure is logged once, although three changes followed it.
    EXPECT_EQ(log.count("cannot read"), 1u);

    defaults->set("dark", "theme");  // reads the file first, then saves
    UserDefaults reread(file);
    // Memory and file must agree. "lastShow" comes from the old contents, 0.25 wins over the
    // stored 0.5, and the removal holds although the key had not been read when it was removed.
    for (const UserDefaults* read : {&*defaults, &reread}) {
        EXPECT_EQ(read->stringForKey("lastShow"), "/shows/Holiday.pvs");
        EXPECT_EQ(read->doubleForKey("masterVolume"), 0.25);
        EXPECT_TRUE(read->objectForKey("removed later").isNull());
        EXPECT_EQ(read->integerForKey("loops"), 3);
        EXPECT_EQ(read->stringForKey("theme"), "dark");
    }
}

TEST_F(UserDefaultsTest, AFolderInPlaceOfTheFileIsLeftAlone) {
    // Makes a folder at the very path where the file is expected, so it exists but holds no
    // settings to read.
    std::filesystem::create_directories(file);
    LogCapture log;
    UserDefaults defaults(file);
    defaults.set(1, "a");
    EXPECT_TRUE(std::filesystem::is_directory(file));
    EXPECT_EQ(folderEntries(file.parent_path()), std::vector<std::string>{file.filename()});
    // The change could not be saved, but this instance still answers with it.
    EXPECT_EQ(defaults.integerForKey("a"), 1);
    EXPECT_TRUE(log.contains("could not be read yet"));
}

TEST_F(UserDefaultsTest, MissingFileIsEmptyAndSilent) {
    LogCapture log;
    UserDefaults defaults(file);
    EXPECT_TRUE(defaults.objectForKey("anything").isNull());
    // A file that doesn't exist yet is an ordinary start and no reason to log, unlike one that
    // exists but cannot be read.
    EXPECT_TRUE(log.lines().empty());
    // Looking up a key creates nothing on disk, not even the folder.
    EXPECT_FALSE(std::filesystem::exists(file.parent_path()));
}

TEST_F(UserDefaultsTest, ReadsRaceWithWrites) {
    UserDefaults defaults(file);
    defaults.registerDefaults({{"masterVolume", 1.0}});
    std::atomic<bool> done{false};
    std::atomic<int> badReads{0};
    std::vector<std::thread> readers;
    for (int t = 0; t < 4; ++t) {
        readers.emplace_back([&] {
            while (!done.load()) {
                // Registered and written values all lie between 0 and 1, so anything outside that
                // range was read half written. Label lengths are multiples of three, and a missing
                // label has length 0, so any other length is also a bad read.
                double v = defaults.doubleForKey("masterVolume");
                if (v < 0.0 || v > 1.0) ++badReads;
                if (defaults.stringForKey("label").size() % 3 != 0) ++badReads;
            }
        });
    }
    // Changes the registration domain while the main thread changes the stored one, so readers
    // meet both kinds of write.
    std::thread registrar([&] {
        for (int i = 0; i < 50; ++i) defaults.registerDefaults({{"other" + std::to_string(i), i}});
    });
    for (int i = 0; i <= 40; ++i) {
        defaults.set(i / 40.0, "masterVolume");
        defaults.set(std::string(size_t(3 * i), 'a'), "label");
    }
    registrar.join();
    // Must be set before the readers are joined, since they loop until they see it. Both writers
    // have finished by then, so the readers ran during all the writes.
    done = true;
    for (auto& r : readers) r.join();
    EXPECT_EQ(badReads.load(), 0);
    // The last pass wrote 40 / 40.0, exactly 1.0. The new instance has no registrations, so the
    // value can come only from the file.
    EXPECT_EQ(UserDefaults(file).doubleForKey("masterVolume"), 1.0);
}

TEST(UserDefaultsPathTest, IdentifierNamesAFileInTheConfigFolder) {
    const char* config = std::getenv("XDG_CONFIG_HOME");
    // The run must provide this variable. The test stops here if it is null, because a path cannot
    // be built from a null pointer.
    ASSERT_NE(config, nullptr);
    EXPECT_EQ(UserDefaults::pathForIdentifier("com.velqo.pvplayer"),
              std::filesystem::path(config) / "com.velqo.pvplayer.plist");
    // An identifier has to be one plain file name: empty text, the two dot names and anything with
    // a slash are refused.
    for (const char* bad : {"", ".", "..", "a/b", "../x"}) {
        SCOPED_TRACE(bad);
        EXPECT_THROW(UserDefaults::pathForIdentifier(bad), platform::Exception);
    }
}

TEST(UserDefaultsPathTest, FallsBackToHomeConfigWithoutAbsoluteXdgConfigHome) {
    pvtest::ScopedEnvironment environment;
    environment.set("HOME", "/home/someone");
    environment.unset("XDG_CONFIG_HOME");
    EXPECT_EQ(UserDefaults::pathForIdentifier("x"), "/home/someone/.config/x.plist");
    // A relative path counts as if the variable were not set, so the result doesn't depend on the
    // working directory.
    environment.set("XDG_CONFIG_HOME", "relative/config");
    EXPECT_EQ(UserDefaults::pathForIdentifier("x"), "/home/someone/.config/x.plist");
}

// The standard instance is made once per process: check it in a fresh process.
TEST(UserDefaultsStandardDeathTest, StandardUsesTheIdentifierSetBeforeFirstUse) {
    // In this style the child runs the test program anew instead of going on from a fork, so the
    // standard instance has not been made yet, whatever ran before.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The checks run in the child, so their result travels back as the exit code: 0 only if both
    // calls gave the same instance, the first identifier chose its path, and the written 3 could
    // be read from the file.
    EXPECT_EXIT(
        {
            UserDefaults::setStandardIdentifier("com.example.standard");
            UserDefaults& standard = UserDefaults::standard();
            UserDefaults::setStandardIdentifier("com.example.later");  // too late: ignored
            bool ok = &standard == &UserDefaults::standard() &&
                      standard.path() == UserDefaults::pathForIdentifier("com.example.standard");
            standard.set(3, "written");
            ok = ok && UserDefaults(UserDefaults::pathForIdentifier("com.example.standard")).integerForKey("written") == 3;
            std::exit(ok ? 0 : 1);
        },
        testing::ExitedWithCode(0), "");
}

TEST(UserDefaultsStandardDeathTest, StandardDefaultsToTheMainBundleIdentifier) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // No identifier is set here, so the path falls back to the main bundle's. The bundle has to
    // get its identifier before the first use of the standard instance.
    EXPECT_EXIT(
        {
            platform::Bundle::mainBundle()->setBundleIdentifier("com.velqo.pvplayer");
            bool ok = UserDefaults::standard().path() == UserDefaults::pathForIdentifier("com.velqo.pvplayer");
            std::exit(ok ? 0 : 1);
        },
        testing::ExitedWithCode(0), "");
}

TEST(UserDefaultsStandardDeathTest, StandardDefaultsToTheExecutableName) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // With neither an identifier nor a bundle identifier set, the program's own name is used. The
    // expected text is the name of this test executable, so renaming that target means changing it
    // here.
    EXPECT_EXIT(
        {
            bool ok = UserDefaults::standard().path() == UserDefaults::pathForIdentifier("platform_foundation_tests");
            std::exit(ok ? 0 : 1);
        },
        testing::ExitedWithCode(0), "");
}

}  // namespace
