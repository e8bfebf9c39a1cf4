#pragma once
// Reading an image or a thumbnail of a file URL in the background: the file is read whole on the
// queue (the global queue when none is given) and decoded there, and the completion is called on
// that queue with the image or an error. When reading cannot start (no file, the file cannot be
// opened), the completion is called at once on the calling thread and the answer is false.
//
// Errors: "File does not exist" (-43, platform domain) with the path; "Failed to open channel for
// reading from file" (POSIX, 1); a read error as its POSIX code; "Failed to load image" (-43,
// "com.velqo.pictorello") when the bytes hold no image.
#include <Platform/foundation/DispatchQueue.h>
#include <Platform/foundation/Error.h>
#include <Platform/foundation/URL.h>
#include <Platform/image/Image.h>
#include <Platform/image/ImageSource.h>

#include <functional>
#include <memory>

using PVImageCompletionBlock =
    std::function<void(std::shared_ptr<const platform::image::Image> image, std::shared_ptr<platform::Error> error)>;
using PVImageCreationBlock =
    std::function<std::shared_ptr<const platform::image::Image>(const platform::image::ImageSource& source)>;

// Image 0 of the file.
bool imageWithCompletionQueue(const platform::URL& url, std::shared_ptr<platform::DispatchQueue> queue,
                              PVImageCompletionBlock completion);
// A thumbnail of image 0: at most maxSize pixels on the long side, made from the image when the file
// stores none, orientation applied.
bool thumbnailWithMaxSize(const platform::URL& url, double maxSize, std::shared_ptr<platform::DispatchQueue> queue,
                          PVImageCompletionBlock completion);
// The reader both use, with the block that turns the source into the image.
bool _imageWithCompletionQueue(const platform::URL& url, std::shared_ptr<platform::DispatchQueue> queue,
                               PVImageCompletionBlock completion, PVImageCreationBlock creation);
