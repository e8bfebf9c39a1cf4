/*
 * Loads an image from a file URL in two stages: the checks and the opening happen on the calling
 * thread, the reading and decoding in a block on a queue. The full-image and thumbnail functions
 * differ only in the creation block they hand to the shared reader. The returned bool tells only
 * whether that block was queued; a later failure reaches the caller through the completion alone.
 */
#include <PVCore/document/NSURL+ImageIO.h>

#include <VQFoundation/VQLog.h>

#include <Platform/foundation/FileContents.h>

#include <cerrno>
#include <filesystem>
#include <unistd.h>

using platform::Error;

namespace {

constexpr const char* kReader = "_imageWithCompletionQueue";
constexpr const char* kProductDomain = "com.velqo.pictorello";

std::shared_ptr<Error> errorWith(const char* domain, long code, const char* description, const std::string& path) {
    return Error::make(domain, code,
                       platform::Dictionary{{Error::LocalizedDescriptionKey, description}, {Error::FilePathKey, path}});
}

}  // namespace

bool _imageWithCompletionQueue(const platform::URL& url, std::shared_ptr<platform::DispatchQueue> queue,
                               PVImageCompletionBlock completion, PVImageCreationBlock creation) {
    const std::string path = url.path();
    VQTrace(kVQLogDomainURLImageLoading, 3, "%s path=%s", kReader, path.c_str());
    if (!queue) queue = platform::DispatchQueue::global();
    std::error_code exists;
    // The error_code overload does not throw; a path that cannot be examined gives false and is
    // reported as a missing file.
    if (path.empty() || !std::filesystem::exists(path, exists)) {
        VQLog("%s ERROR: file at %s doesn't exist", kReader, path.c_str());
        if (completion) completion(nullptr, errorWith(Error::PlatformDomain, -43, "File does not exist", path));
        return false;
    }
    // Opening before the dispatch lets a failure show in the return value. The block then reads
    // through the descriptor, so renaming the file in the meantime does not disturb it.
    const int fd = platform::openForReading(path);
    if (fd < 0) {
        VQLog("%s ERROR: dispatch_io_create_with_path for %s return NULL", kReader, path.c_str());
        if (completion)
            completion(nullptr, errorWith(Error::PosixDomain, 1, "Failed to open channel for reading from file", path));
        return false;
    }
    // The block outlives this call, so it captures copies or moved values and nothing by
    // reference. It also takes over the descriptor and closes it right after the read, before the
    // slower decoding.
    queue->async([fd, path, completion = std::move(completion), creation = std::move(creation)] {
        platform::FileContents contents = platform::readFileContents(fd);
        ::close(fd);
        std::shared_ptr<Error> error;
        std::shared_ptr<const platform::image::Image> image;
        // Missing data marks a failed read, and only then is contents.error turned into a POSIX
        // error.
        if (!contents.data) {
            VQLog("%s dispatch_io_read got error %d", kReader, contents.error);
            error = Error::posix(contents.error, path);
        } else {
            auto source = platform::image::ImageSource::make(contents.data);
            if (!source) VQLog("%s failed to create CGImageSourceRef for %s", kReader, path.c_str());
            // An unreadable source, an empty creation block and a creation block that answers null
            // all leave the image null, so they end in the same "Failed to load image" error
            // below.
            if (source && creation) image = creation(*source);
            if (!image) {
                VQLog("%s failed to create CGImageRef for %s", kReader, path.c_str());
                error = errorWith(kProductDomain, -43, "Failed to load image", path);
            }
        }
        if (completion) completion(std::move(image), std::move(error));
    });
    return true;
}

bool imageWithCompletionQueue(const platform::URL& url, std::shared_ptr<platform::DispatchQueue> queue,
                              PVImageCompletionBlock completion) {
    return _imageWithCompletionQueue(url, std::move(queue), std::move(completion),
                                     [](const platform::image::ImageSource& source) { return source.image(0); });
}

bool thumbnailWithMaxSize(const platform::URL& url, double maxSize, std::shared_ptr<platform::DispatchQueue> queue,
                          PVImageCompletionBlock completion) {
    // maxSize is captured by value because the creation block runs after this function has
    // returned.
    return _imageWithCompletionQueue(url, std::move(queue), std::move(completion),
                                     [maxSize](const platform::image::ImageSource& source) {
                                         platform::image::ImageSource::ThumbnailOptions options;
                                         options.maxPixelSize = maxSize;
                                         options.applyOrientation = true;
                                         return source.thumbnail(0, options);
                                     });
}
