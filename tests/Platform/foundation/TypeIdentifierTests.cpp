// Type identifiers: extensions to types, conformance, preferred extensions and types of paths.
#include <Platform/foundation/TypeIdentifier.h>

#include <tests/support/TestSupport.h>

#include <gtest/gtest.h>

#include <fstream>

using platform::TypeIdentifier;

namespace {

TEST(TypeIdentifierTest, ExtensionsMapToTypesIgnoringCase) {
    // The extension is passed without its dot, so ".jpg" finds nothing, and like an unknown or
    // empty extension it gives an empty string rather than an error. Several spellings may share a
    // type: "jpg", "JPEG" and "Jpe" all give public.jpeg.
    const std::pair<const char*, const char*> cases[] = {
        {"jpg", "public.jpeg"}, {"JPEG", "public.jpeg"}, {"Jpe", "public.jpeg"},
        {"png", "public.png"}, {"tif", "public.tiff"}, {"tiff", "public.tiff"},
        {"gif", "com.compuserve.gif"}, {"HEIC", "public.heic"}, {"webp", "org.webmproject.webp"},
        {"bmp", "com.microsoft.bmp"}, {"pdf", "com.adobe.pdf"},
        {"mov", "com.apple.quicktime-movie"}, {"mp4", "public.mpeg-4"}, {"m4v", "com.apple.m4v-video"},
        {"mp3", "public.mp3"}, {"m4a", "com.apple.m4a-audio"}, {"wav", "com.microsoft.waveform-audio"},
        {"aif", "public.aiff-audio"}, {"AIFF", "public.aiff-audio"}, {"caf", "com.apple.coreaudio-format"},
        {"rtf", "public.rtf"}, {"rtfd", "com.apple.rtfd"}, {"txt", "public.plain-text"},
        {"pvs", "com.velqo.pictorello.file.pvs"}, {"app", "com.apple.application-bundle"},
        {"xyz", ""}, {"", ""}, {".jpg", ""},
    };
    for (const auto& [extension, type] : cases) {
        // The comparison prints only the two types, so the trace tells which row failed.
        SCOPED_TRACE(extension);
        EXPECT_EQ(TypeIdentifier::forFilenameExtension(extension), type);
    }
}

TEST(TypeIdentifierTest, Conformance) {
    struct Case {
        const char* type;
        const char* parent;
        bool conforms;
    };
    // Conformance runs from the special type to the general one and through several levels:
    // public.jpeg conforms to public.image, public.data and public.item, but public.image does not
    // conform to public.jpeg. A type conforms to itself even when it is unknown, while the empty
    // string does not, so comparing the two strings for equality would not be enough.
    const Case cases[] = {
        {"public.jpeg", "public.image", true},
        {"public.jpeg", "public.data", true},
        {"public.jpeg", "public.item", true},
        {"public.jpeg", "public.jpeg", true},
        {"PUBLIC.JPEG", "public.Image", true},
        {"public.jpeg", "public.movie", false},
        {"public.image", "public.jpeg", false},
        {"public.heic", "public.image", true},
        {"com.adobe.pdf", "public.data", true},
        {"com.adobe.pdf", "public.image", false},
        {"com.apple.quicktime-movie", "public.movie", true},
        {"public.mpeg-4", "public.movie", true},
        {"public.mpeg-4", "public.audiovisual-content", true},
        {"public.mpeg-4", "public.audio", false},
        {"com.apple.m4a-audio", "public.audio", true},
        {"public.mp3", "public.audio", true},
        {"public.mp3", "public.movie", false},
        {"com.microsoft.waveform-audio", "public.audiovisual-content", true},
        {"public.aiff-audio", "public.audio", true},
        {"public.utf8-plain-text", "public.text", true},
        {"public.rtf", "public.text", true},
        {"com.apple.rtfd", "com.apple.package", true},
        {"com.apple.rtfd", "public.directory", true},
        {"public.folder", "public.directory", true},
        {"public.folder", "public.data", false},
        {"com.velqo.pictorello.file.pvs", "com.apple.package", true},
        {"com.example.unknown", "com.example.unknown", true},
        {"com.example.unknown", "public.data", false},
        {"", "", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.type) + " -> " + c.parent);
        EXPECT_EQ(TypeIdentifier::conformsTo(c.type, c.parent), c.conforms);
    }
}

TEST(TypeIdentifierTest, PreferredExtension) {
    // Going from extension to type and back need not return the same spelling: "jpg" gives
    // public.jpeg, which gives "jpeg".
    EXPECT_EQ(TypeIdentifier::preferredFilenameExtension("public.jpeg"), "jpeg");
    EXPECT_EQ(TypeIdentifier::preferredFilenameExtension("Public.PNG"), "png");
    // A general type that covers many formats has no extension to prefer, and gives the same empty
    // string as an unknown type.
    EXPECT_EQ(TypeIdentifier::preferredFilenameExtension("public.image"), "");
    EXPECT_EQ(TypeIdentifier::preferredFilenameExtension("com.example.unknown"), "");
}

TEST(TypeIdentifierTest, TypesOfPaths) {
    // The type of a path depends on what is on disk as well as on its name, so the entries have to
    // exist before forPath is asked.
    pvtest::TemporaryDirectory dir;
    std::filesystem::create_directories(dir / "plain");
    std::filesystem::create_directories(dir / "Notes.rtfd");
    std::filesystem::create_directories(dir / "Show.pvs");
    std::filesystem::create_directories(dir / "photos.jpg");  // a folder named like an image
    // Each stream is a temporary that closes at the end of its statement, so the files are
    // complete before the checks. The name "fake.rtfd" is the reverse of "photos.jpg": a regular
    // file named like a package.
    for (const char* name : {"a.PNG", "b.xyz", "c", "fake.rtfd"}) std::ofstream(dir / name) << "x";

    // The extension counts only if its type fits the kind of entry: the folder "Notes.rtfd" is a
    // package, but the folder "photos.jpg" is just public.folder and the file "fake.rtfd" just
    // public.data. An unknown or absent extension falls back to the same two types, and a path
    // that does not exist has no type, however familiar its extension.
    const std::pair<const char*, const char*> cases[] = {
        {"plain", "public.folder"},
        {"Notes.rtfd", "com.apple.rtfd"},
        {"Show.pvs", "com.velqo.pictorello.file.pvs"},
        {"photos.jpg", "public.folder"},
        {"a.PNG", "public.png"},
        {"b.xyz", "public.data"},
        {"c", "public.data"},
        {"fake.rtfd", "public.data"},
        {"missing.png", ""},
    };
    for (const auto& [name, type] : cases) {
        SCOPED_TRACE(name);
        EXPECT_EQ(TypeIdentifier::forPath(dir / name), type);
    }
}

}  // namespace
