#pragma once
// TypeIdentifier: uniform type identifiers ("public.jpeg") for file extensions and paths, and the
// conformance between them ("public.jpeg" conforms to "public.image", "public.data" and
// "public.item"). Identifiers compare case-insensitively. The types known are listed in one table in
// TypeIdentifier.cpp: images, PDF, movies, audio, text, folders, packages and the application's
// document types.
#include <filesystem>
#include <string>
#include <string_view>

namespace platform {

class TypeIdentifier {
public:
    static constexpr const char* Item = "public.item";
    static constexpr const char* Data = "public.data";
    static constexpr const char* Directory = "public.directory";
    static constexpr const char* Folder = "public.folder";
    static constexpr const char* Package = "com.apple.package";
    static constexpr const char* Image = "public.image";
    static constexpr const char* JPEG = "public.jpeg";
    static constexpr const char* PNG = "public.png";
    static constexpr const char* PDF = "com.adobe.pdf";
    static constexpr const char* AudiovisualContent = "public.audiovisual-content";
    static constexpr const char* Movie = "public.movie";
    static constexpr const char* Audio = "public.audio";
    static constexpr const char* Text = "public.text";
    static constexpr const char* PlainText = "public.plain-text";
    static constexpr const char* RTF = "public.rtf";
    static constexpr const char* RTFD = "com.apple.rtfd";

    // The type for a file extension (without the dot, any case); "" when the extension is unknown.
    static std::string forFilenameExtension(std::string_view extension);
    // The preferred extension of a known type ("jpeg" for "public.jpeg"); "" otherwise.
    static std::string preferredFilenameExtension(std::string_view type);
    // The type of the file or folder at a path: a folder whose extension names a folder type (a
    // package such as ".rtfd") has that type, any other folder "public.folder"; a file has the type
    // of its extension, "public.data" when the extension is unknown; "" when nothing is there.
    static std::string forPath(const std::filesystem::path& path);
    // Whether `type` is `parent` or descends from it; an unknown type conforms only to itself.
    static bool conformsTo(std::string_view type, std::string_view parent);
};

}  // namespace platform
