#pragma once
// The errors of the media layer: why a file could not be opened as media or a frame not be had.
// Errors of this domain carry the file's path (Error::FilePathKey) and a description that names
// the cause, FFmpeg's own text included where it gave one.
#include <Platform/foundation/Error.h>

#include <memory>
#include <string>

namespace platform::media {

inline constexpr const char* kMediaErrorDomain = "platform.media";

enum MediaErrorCode : long {
    MediaErrorNotRegularFile = 1,  // missing, or a folder, FIFO, device or socket
    MediaErrorUnreadable = 2,      // the file could not be opened or read
    MediaErrorUnrecognized = 3,    // no container we play, or a broken one
    MediaErrorTimedOut = 4,        // the deadline passed
    MediaErrorNoVideo = 5,         // a picture was asked of a file without a decodable video track
    MediaErrorDecodeFailed = 6,    // no frame could be decoded or converted
    MediaErrorNoAudio = 7,         // sound was asked of a file without a decodable audio track
};

std::shared_ptr<Error> makeMediaError(MediaErrorCode code, const std::string& path, const std::string& description);

}  // namespace platform::media
