#pragma once
// MediaTags: the credits a sound file carries in its tags (ID3, MP4, Vorbis comments, ...): title,
// artist, album and web address, as FFmpeg reads them. An authoring client's observer of
// "updateAudioItemMetadata" fills an audio item's name, artists, album and urls from them.
//
// Reading follows detail::FFmpegInput's rules (regular files of the containers we play, no nested
// files, a deadline). It blocks while the file is probed: not on the main loop for slow disks.
// Any thread.
#include <Platform/foundation/Error.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace platform::media {

struct MediaTags {
    std::optional<std::string> title;
    std::vector<std::string> artists;  // the "artist" tag as one entry
    std::optional<std::string> album;
    std::vector<std::string> urls;     // the "url" tag as one entry

    // The container's tags, each missing one taken from the first audio stream's; nothing, with
    // `error` set, when the file does not open.
    static std::optional<MediaTags> read(const std::string& path, std::shared_ptr<Error>* error = nullptr);
};

}  // namespace platform::media
