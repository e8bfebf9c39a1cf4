/*
 * Reads a sound file's credits through FFmpeg into plain strings. MediaTags::read opens the file
 * under a deadline and asks tag for one key after another; tag looks in the container's metadata
 * first, then in a single audio stream's.
 */
#include <Platform/media/MediaTags.h>

#include <Platform/media/detail/FFmpegInput.h>

#include <chrono>

namespace platform::media {

namespace {

constexpr std::chrono::seconds kDeadline{10};

// The tag of the container, else of the first audio stream; tags match in any case.
std::optional<std::string> tag(const AVFormatContext& context, const char* key) {
    // An empty value counts as missing, so the search goes on to the stream. The text is copied
    // because the dictionary belongs to the input, which closes when read returns.
    if (const AVDictionaryEntry* entry = av_dict_get(context.metadata, key, nullptr, 0); entry && *entry->value)
        return std::string(entry->value);
    for (unsigned i = 0; i < context.nb_streams; ++i) {
        const AVStream& stream = *context.streams[i];
        if (stream.codecpar->codec_type != AVMEDIA_TYPE_AUDIO) continue;
        if (const AVDictionaryEntry* entry = av_dict_get(stream.metadata, key, nullptr, 0); entry && *entry->value)
            return std::string(entry->value);
        // Later audio streams are not asked, even when the first one lacks the tag.
        break;
    }
    return std::nullopt;
}

}  // namespace

std::optional<MediaTags> MediaTags::read(const std::string& path, std::shared_ptr<Error>* error) {
    const auto input = detail::FFmpegInput::open(path, kDeadline, error);
    if (!input) return std::nullopt;
    const AVFormatContext& context = *input->context();
    MediaTags tags;
    tags.title = tag(context, "title");
    if (auto artist = tag(context, "artist")) tags.artists.push_back(std::move(*artist));
    tags.album = tag(context, "album");
    if (auto url = tag(context, "url")) tags.urls.push_back(std::move(*url));
    return tags;
}

}  // namespace platform::media
