#pragma once
// Thumbnails that the desktop's programs (file managers, thumbnailers) already made of a file, read
// from the user's shared thumbnail cache: <cache>/thumbnails/{normal,large,x-large,xx-large}/ holds
// one PNG per file, named by the MD5 digest of the file's URI. Such a thumbnail counts only when it
// was made from the file as it is now: its "Thumb::URI" names the file, its "Thumb::MTime" is the
// file's modification time and its "Thumb::Size", when it has one, the file's size. Nothing is ever
// written to the cache and no thumbnailer is run, so a file the desktop never showed has none.
//
// Any thread; reads files and decodes a picture: not on the main loop for many files.
#include <Platform/image/Image.h>

#include <memory>
#include <string>

namespace platform::image {

// The cache's name for the file at an absolute path: the MD5 digest (32 lower-case hexadecimal
// digits) of its "file://" URI, then ".png"; "" for a path that is not absolute.
std::string desktopThumbnailFileName(const std::string& absolutePath);

// The desktop's thumbnail of a readable regular file, its long side at most maxPixelSize (never
// enlarged; 0 keeps the stored size), taken from the smallest cached size that is at least that
// big, else from the largest smaller one; null when the cache holds no valid thumbnail of the file.
std::shared_ptr<const Image> desktopThumbnailForFile(const std::string& path, double maxPixelSize);

}  // namespace platform::image
