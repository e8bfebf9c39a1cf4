/*
 * Maps filename extensions to type identifiers and back, and answers whether one type is a kind of
 * another. Everything rests on one constant table, searched from the top, in which each row names
 * its direct parents; conformance is found by following those names from row to row. Identifiers
 * and extensions compare without regard to ASCII case. Looking up a path combines both: the
 * extension proposes a type, and what is really on disk decides whether that type is accepted. An
 * empty string stands for "no type" throughout.
 */
#include <Platform/foundation/TypeIdentifier.h>

#include <algorithm>
#include <cctype>
#include <system_error>

namespace platform {

namespace {

// One row of the table. Parents are given by name, so a misspelt one raises no error: the walk
// upwards simply ends there.
struct TypeEntry {
    const char* identifier;
    const char* extensions;  // blank-separated, the preferred one first
    const char* parents;     // blank-separated identifiers this type conforms to directly
};

// Every type the platform knows, with its extensions and the types it conforms to directly.
constexpr TypeEntry kTypes[] = {
    {"public.item", "", ""},
    {"public.content", "", ""},
    {"public.composite-content", "", "public.content"},
    {"public.data", "", "public.item"},
    {"public.directory", "", "public.item"},
    {"public.folder", "", "public.directory"},
    {"com.apple.package", "", "public.directory"},
    {"com.apple.bundle", "", "public.directory"},
    {"com.apple.application-bundle", "app", "com.apple.bundle com.apple.package"},

    {"public.image", "", "public.data public.content"},
    {"public.jpeg", "jpeg jpg jpe", "public.image"},
    {"public.png", "png", "public.image"},
    {"public.tiff", "tiff tif", "public.image"},
    {"com.compuserve.gif", "gif", "public.image"},
    {"public.heif-standard", "", "public.image"},
    {"public.heic", "heic", "public.heif-standard"},
    {"public.heif", "heif", "public.heif-standard"},
    {"org.webmproject.webp", "webp", "public.image"},
    {"com.microsoft.bmp", "bmp", "public.image"},
    {"com.adobe.pdf", "pdf", "public.data public.composite-content"},

    {"public.audiovisual-content", "", "public.data public.content"},
    {"public.movie", "", "public.audiovisual-content"},
    {"com.apple.quicktime-movie", "mov qt", "public.movie"},
    {"public.mpeg-4", "mp4 mpg4", "public.movie"},
    {"com.apple.m4v-video", "m4v", "public.movie"},
    {"public.mpeg", "mpeg mpg", "public.movie"},
    {"public.3gpp", "3gp 3gpp", "public.movie"},
    {"public.avi", "avi", "public.movie"},
    {"org.matroska.mkv", "mkv", "public.movie"},
    {"org.webmproject.webm", "webm", "public.movie"},
    {"public.audio", "", "public.audiovisual-content"},
    {"public.mp3", "mp3", "public.audio"},
    {"public.mpeg-4-audio", "", "public.mpeg-4 public.audio"},
    {"com.apple.m4a-audio", "m4a", "public.mpeg-4-audio"},
    {"com.apple.protected-mpeg-4-audio", "m4p", "public.audio"},
    {"public.aac-audio", "aac", "public.audio"},
    {"com.microsoft.waveform-audio", "wav wave", "public.audio"},
    {"public.aiff-audio", "aiff aif", "public.audio"},
    {"public.aifc-audio", "aifc", "public.audio"},
    {"com.apple.coreaudio-format", "caf", "public.audio"},
    {"org.xiph.flac", "flac", "public.audio"},
    {"org.xiph.ogg-audio", "ogg oga", "public.audio"},

    {"public.text", "", "public.data public.content"},
    {"public.plain-text", "txt text", "public.text"},
    {"public.utf8-plain-text", "", "public.plain-text"},
    {"public.rtf", "rtf", "public.text"},
    {"com.apple.rtfd", "rtfd", "com.apple.package public.composite-content"},
    {"com.apple.flat-rtfd", "", "public.data public.composite-content"},
    {"public.html", "html htm", "public.text"},
    {"public.xml", "xml", "public.text"},
    {"com.apple.property-list", "plist", "public.data"},

    // The application's own document types.
    {"com.velqo.pictorello.file.pvs", "pvs", "com.apple.package public.composite-content"},
};

bool equalsIgnoringCase(std::string_view a, std::string_view b) {
    // The sizes must be compared first, because std::equal reads as many characters of b as a has.
    // Taking the characters as unsigned char keeps negative values away from std::tolower.
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](unsigned char x, unsigned char y) {
               return std::tolower(x) == std::tolower(y);
           });
}

// Calls f for each blank-separated word of `list` until f answers true; answers whether it did.
template <class F>
bool anyWord(std::string_view list, F f) {
    while (!list.empty()) {
        size_t end = list.find(' ');
        // For the last word `end` is npos, and substr then yields the whole rest. "jpeg jpg jpe"
        // is offered as three words; an empty list never calls f.
        if (f(list.substr(0, end))) return true;
        if (end == std::string_view::npos) break;
        list.remove_prefix(end + 1);
    }
    return false;
}

const TypeEntry* entryForType(std::string_view type) {
    for (const auto& entry : kTypes)
        if (equalsIgnoringCase(entry.identifier, type)) return &entry;
    return nullptr;
}

// The first row listing the extension wins, so an extension entered in two rows would only ever
// give the upper one. Extensions come without their dot.
const TypeEntry* entryForExtension(std::string_view extension) {
    if (extension.empty()) return nullptr;
    for (const auto& entry : kTypes)
        if (anyWord(entry.extensions, [&](std::string_view e) { return equalsIgnoringCase(e, extension); }))
            return &entry;
    return nullptr;
}

// The table has no cycles, so the walk ends; `depth` guards against a table edited into one.
bool conforms(std::string_view type, std::string_view parent, int depth) {
    // Tested before the lookup, so a type conforms to itself even when the table does not know it.
    if (equalsIgnoringCase(type, parent)) return true;
    const TypeEntry* entry = entryForType(type);
    if (!entry || depth > 16) return false;
    // Parents are tried in order, each one followed to its end before the next. public.heic
    // reaches public.data through public.heif-standard and public.image. The longest chain, from
    // com.apple.m4a-audio to public.item, takes 6 steps, well below the depth limit.
    return anyWord(entry->parents, [&](std::string_view p) { return conforms(p, parent, depth + 1); });
}

}  // namespace

std::string TypeIdentifier::forFilenameExtension(std::string_view extension) {
    const TypeEntry* entry = entryForExtension(extension);
    return entry ? entry->identifier : "";
}

// Gives the first extension of the row, so public.jpeg yields "jpeg". The answer is empty both for
// an unknown type and for one without extensions, such as public.image.
std::string TypeIdentifier::preferredFilenameExtension(std::string_view type) {
    const TypeEntry* entry = entryForType(type);
    if (!entry) return "";
    std::string_view extensions = entry->extensions;
    return std::string(extensions.substr(0, extensions.find(' ')));
}

std::string TypeIdentifier::forPath(const std::filesystem::path& path) {
    std::error_code error;
    // This overload reports failure through `error` instead of throwing, and it follows symbolic
    // links, so a link is typed by what it leads to.
    auto status = std::filesystem::status(path, error);
    if (error || !std::filesystem::exists(status)) return "";
    std::string extension = path.extension().string();
    // extension() includes the dot, which the table leaves out.
    if (!extension.empty()) extension.erase(0, 1);
    std::string type = forFilenameExtension(extension);
    // A directory keeps the type of its extension only when that type conforms to Directory.
    // Without a known extension the type is empty, conforms to nothing, and Folder is the answer.
    if (std::filesystem::is_directory(status)) return conformsTo(type, Directory) ? type : Folder;
    // The reverse case: something that is not a directory cannot have a directory type, whatever
    // its name ends in, and counts as plain Data.
    if (type.empty() || conformsTo(type, Directory)) return Data;
    return type;
}

// Without the test for empty, two empty strings would compare equal and "no type" would conform to
// itself.
bool TypeIdentifier::conformsTo(std::string_view type, std::string_view parent) {
    return !type.empty() && conforms(type, parent, 0);
}

}  // namespace platform
