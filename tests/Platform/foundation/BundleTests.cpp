/*
 * Checks how a bundle finds itself, its resources and its translated strings, using real files in
 * temporary folders. The first tests cover the registry of bundles by identifier, which the whole
 * process shares, and the limits on resource paths. The rest share a fixture that writes one table
 * in several languages and picks among them through environment variables. A lookup goes from the
 * preferred languages to English, then to the root, then to the given value and last to the key
 * itself. Tables are kept once read, so a test has to write its files before the first lookup in
 * them.
 */
#include <Platform/foundation/Bundle.h>

#include <tests/support/LogCapture.h>
#include <tests/support/ScopedEnvironment.h>
#include <tests/support/TestSupport.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <thread>
#include <vector>

using namespace platform;
namespace fs = std::filesystem;

namespace {

// Creates the missing folders and replaces a file that is already there. The stream is a temporary
// and closes at the end of the statement, so the contents can be read back on the next line.
void writeFile(const fs::path& path, const std::string& contents) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << contents;
}

TEST(Bundle, MainBundleIsTheExecutablesFolder) {
    std::shared_ptr<Bundle> main = Bundle::mainBundle();
    // On Linux this link names the running executable, which gives the expected folder
    // independently of the bundle code.
    EXPECT_EQ(main->bundlePath(), fs::read_symlink("/proc/self/exe").parent_path());
    EXPECT_EQ(main->bundleURL().path(), main->bundlePath().string());
    EXPECT_EQ(Bundle::mainBundle(), main);

    EXPECT_EQ(Bundle::bundleWithIdentifier("com.velqo.test.main"), nullptr);
    main->setBundleIdentifier("com.velqo.test.main");
    main->setVersion("20600");
    EXPECT_EQ(Bundle::bundleWithIdentifier("com.velqo.test.main"), main);
    EXPECT_EQ(main->version(), "20600");
    // The main bundle lives on after this test, so its identifier and version are cleared. The
    // lookup below then shows that an empty identifier does not match a bundle without one.
    main->setBundleIdentifier("");
    main->setVersion("");
    EXPECT_EQ(Bundle::bundleWithIdentifier(""), nullptr);
}

TEST(Bundle, RegisteredBundlesAreFoundByIdentifier) {
    pvtest::TemporaryDirectory first, second;
    auto registered = Bundle::registerBundle("com.velqo.test.registered", first.path(), "3");
    EXPECT_EQ(Bundle::bundleWithIdentifier("com.velqo.test.registered"), registered);
    EXPECT_EQ(registered->bundleIdentifier(), "com.velqo.test.registered");
    EXPECT_EQ(registered->version(), "3");
    // Registering an identifier again makes the later folder the one that is found.
    Bundle::registerBundle("com.velqo.test.registered", second.path(), "4");
    EXPECT_EQ(Bundle::bundleWithIdentifier("com.velqo.test.registered")->bundlePath(), second.path());
    EXPECT_EQ(Bundle::bundleWithIdentifier("com.velqo.test.unknown"), nullptr);
}

TEST(Bundle, PathForResourceStaysInsideTheBundle) {
    pvtest::TemporaryDirectory outside;
    // The file really exists, so the refusal of its absolute folder below cannot be put down to a
    // missing file.
    writeFile(outside / "secret.txt", "x");
    pvtest::TemporaryDirectory dir;
    writeFile(dir / "invisible-cursor.png", "png");
    writeFile(dir / "Shaders" / "fade.frag", "glsl");
    writeFile(dir / "README", "text");
    Bundle bundle(dir.path(), "com.velqo.test.resources", "1");

    EXPECT_EQ(bundle.pathForResource("invisible-cursor", "png"), dir / "invisible-cursor.png");
    EXPECT_EQ(bundle.pathForResource("fade", "frag", "Shaders"), dir / "Shaders" / "fade.frag");
    // An empty type adds no dot to the name.
    EXPECT_EQ(bundle.pathForResource("README", ""), dir / "README");
    // The file is there, but in Shaders; subfolders are not searched unless they are named.
    EXPECT_EQ(bundle.pathForResource("fade", "frag"), std::nullopt);
    EXPECT_EQ(bundle.pathForResource("missing", "png"), std::nullopt);

    // The way out is tried through the name, then through the subfolder, then with an absolute
    // subfolder, which replaces the left side when std::filesystem paths are joined. All three
    // have to be refused.
    std::string escape = "../" + outside.path().filename().string() + "/secret";
    EXPECT_EQ(bundle.pathForResource(escape, "txt"), std::nullopt);
    EXPECT_EQ(bundle.pathForResource("secret", "txt", "../" + outside.path().filename().string()), std::nullopt);
    EXPECT_EQ(bundle.pathForResource("secret", "txt", outside.path().string()), std::nullopt);
    EXPECT_EQ(bundle.pathForResource("..", ""), std::nullopt);
    EXPECT_EQ(bundle.pathForResource("", ""), std::nullopt);
    // A slash in the type could add a path component just as one in the name could.
    EXPECT_EQ(bundle.pathForResource("x", "/png"), std::nullopt);
}

// A bundle with a table "PVCore" in several localizations and at the root.
class BundleStrings : public testing::Test {
protected:
    void SetUp() override {
        // Clears the language settings of the machine running the tests, which would otherwise
        // decide which table is read first.
        for (const char* name : {"LANGUAGE", "LC_ALL", "LC_MESSAGES", "LANG"}) environment_.unset(name);
        // The values differ from file to file, so an answer tells which table it came from.
        // "Swiss" is in both German tables, "French" in one language and "Root" at the root alone.
        writeFile(dir_ / "de-CH.lproj" / "PVCore.strings", "\"Swiss\" = \"Grüezi\";");
        writeFile(dir_ / "de.lproj" / "PVCore.strings",
                  "\"Swiss\" = \"Hallo\";\n\"German\" = \"Diashow\";\n\"SlideNumber\" = \"%d von %d\";");
        writeFile(dir_ / "fr.lproj" / "PVCore.strings", "\"German\" = \"Diaporama\";\n\"French\" = \"oui\";");
        writeFile(dir_ / "en.lproj" / "PVCore.strings",
                  "\"German\" = \"Slideshow\";\n\"English\" = \"only English\";\n\"SlideNumber\" = \"%d of %d\";");
        writeFile(dir_ / "PVCore.strings", "\"English\" = \"root\";\n\"Root\" = \"from the root\";");
        writeFile(dir_ / "Localizable.strings", "\"Default\" = \"default table\";");
    }

    pvtest::ScopedEnvironment environment_;
    pvtest::TemporaryDirectory dir_;
    // Has to stay below dir_: members are initialised in the order they are declared, and this one
    // needs the folder's path.
    Bundle bundle_{dir_.path(), "com.velqo.test.strings", "1"};
};

TEST_F(BundleStrings, PreferredLanguagesThenEnglishThenTheRoot) {
    // A list in order of preference, where de_CH matches the folder de-CH.lproj. "German" is
    // missing there and comes from de before fr is tried, "French" comes from fr, and "English"
    // from en rather than the root.
    environment_.set("LANGUAGE", "de_CH:fr");
    EXPECT_EQ(bundle_.localizedString("Swiss", "", "PVCore"), "Grüezi");
    EXPECT_EQ(bundle_.localizedString("German", "", "PVCore"), "Diashow");
    EXPECT_EQ(bundle_.localizedString("French", "", "PVCore"), "oui");
    EXPECT_EQ(bundle_.localizedString("English", "", "PVCore"), "only English");
    EXPECT_EQ(bundle_.localizedString("Root", "", "PVCore"), "from the root");

    environment_.set("LANGUAGE", "fr_FR");
    EXPECT_EQ(bundle_.localizedString("German", "", "PVCore"), "Diaporama");
    // The French table lacks this key, so English answers; the German table has it but is not
    // among the preferred languages.
    EXPECT_EQ(bundle_.localizedString("SlideNumber", "", "PVCore"), "%d of %d");

    environment_.unset("LANGUAGE");
    // "C" names no language, which leaves English as the first table tried.
    environment_.set("LANG", "C");
    EXPECT_EQ(bundle_.localizedString("German", "", "PVCore"), "Slideshow");
    // An empty table name means Localizable, found here at the root.
    EXPECT_EQ(bundle_.localizedString("Default", "", ""), "default table");
}

TEST_F(BundleStrings, MissingKeysAnswerTheValueElseTheKey) {
    environment_.set("LANG", "de_DE.UTF-8");
    // No such table exists in the bundle, which ends like a missing key: the given value comes
    // back, or the key if the value is empty.
    EXPECT_EQ(bundle_.localizedString("DefaultSlideshowTitle", "My Great Slideshow", "PVSettingsController"),
              "My Great Slideshow");
    EXPECT_EQ(bundle_.localizedString("DefaultSlideshowTitle", "", "PVSettingsController"), "DefaultSlideshowTitle");
    EXPECT_EQ(bundle_.localizedString("Nowhere", "fallback", "PVCore"), "fallback");
    EXPECT_EQ(bundle_.localizedString("German", "", "../PVCore"), "German");
}

TEST_F(BundleStrings, TablesAreReadOnce) {
    environment_.set("LANG", "de_DE.UTF-8");
    EXPECT_EQ(bundle_.localizedString("German", "", "PVCore"), "Diashow");
    // Changes the file after its first lookup; the old answer below shows that the table is served
    // from memory.
    writeFile(dir_ / "de.lproj" / "PVCore.strings", "\"German\" = \"changed\";");
    EXPECT_EQ(bundle_.localizedString("German", "", "PVCore"), "Diashow");
}

TEST_F(BundleStrings, MalformedTableIsLoggedAndKeepsItsFirstEntries) {
    // In the second entry the first oops is taken as the value and the next one stands where the
    // semicolon belongs. Reading stops there, so the third entry is lost although it is well
    // formed.
    writeFile(dir_ / "en.lproj" / "Broken.strings", "\"first\" = \"kept\";\n\"second\" = oops oops;\n\"third\" = \"x\";");
    std::vector<std::string> lines;
    {
        pvtest::LogCapture log;
        EXPECT_EQ(bundle_.localizedString("first", "", "Broken"), "kept");
        EXPECT_EQ(bundle_.localizedString("third", "", "Broken"), "third");
        lines = log.lines();
    }
    // Two lookups but one line: a malformed table is also read, and reported, just once.
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find("Broken.strings"), std::string::npos) << lines[0];
    EXPECT_NE(lines[0].find("line 2: expected ';'"), std::string::npos) << lines[0];
}

TEST_F(BundleStrings, HugeTableIsRefusedUnread) {
    fs::path huge = dir_ / "en.lproj" / "Huge.strings";
    writeFile(huge, "\"first\" = \"read\";");
    // Grows the file to 64 MiB and leaves its valid first entry in place. Had the table been read,
    // the lookup could have found "read"; getting the key back shows the refusal.
    fs::resize_file(huge, std::uintmax_t(64) << 20);  // sparse: costs no disk
    pvtest::LogCapture log;
    EXPECT_EQ(bundle_.localizedString("first", "", "Huge"), "first");
    EXPECT_EQ(log.count("larger than"), 1u) << ::testing::PrintToString(log.lines());
}

TEST_F(BundleStrings, ConcurrentLookupsAgree) {
    environment_.set("LANG", "de_DE.UTF-8");
    std::vector<std::thread> threads;
    // Sized before the threads start, so the vector does not move and each thread writes an
    // element of its own without a lock.
    std::vector<std::string> results(8);
    for (size_t i = 0; i < results.size(); ++i) {
        // The bundle is new for this test and has no table loaded, so the eight threads compete
        // for the first read. The index is copied because the loop goes on changing it.
        threads.emplace_back([&, i] { results[i] = bundle_.localizedString("SlideNumber", "", "PVCore"); });
    }
    for (std::thread& thread : threads) thread.join();
    for (const std::string& result : results) EXPECT_EQ(result, "%d von %d");
}

}  // namespace
