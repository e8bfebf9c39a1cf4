#pragma once
// Bitmap representations prepared for whole-image pixel operations: 32-bit representations,
// R, G, B, A <-> A, R, G, B permutation, conversion to packed 32-bit data, and high-quality scaling.
//
// A representation that is not 8-bit, 4-sample, meshed with alpha, handed to isVImageCompatible
// (directly or through vImageBuffer), is a programming error: platform::Exception
// "InternalInconsistencyException" with "Invalid parameter not satisfying: <condition>".
// No locking: one thread at a time; scaledImageWithSize with formatIsARGB false changes the
// receiver's pixels, so it must not be shared while that runs.
#include <Platform/foundation/Geometry.h>
#include <Platform/image/BitmapImageRep.h>
#include <Platform/image/MultiImage.h>
#include <Platform/image/PixelBuffer.h>

#include <memory>
#include <string>

// The record of a bitmap for pixel operations: data, rows, pixels per row, bytes per row.
struct vImage_Buffer {
    void* data = nullptr;
    unsigned long height = 0;
    unsigned long width = 0;
    size_t rowBytes = 0;
};

// The layout of a vImage-ready representation: 8-bit, 4 samples with alpha, meshed, rows of
// width x 4 bytes, 32 bits a pixel, R, G, B, A (A, R, G, B when alphaFirst).
platform::image::BitmapImageRep::Layout vImageLayout(size_t width, size_t height, const std::string& colorSpaceName,
                                                     bool alphaFirst = false);
// A new 8-bit, 4-sample R, G, B, A representation of the size (each side truncated) with zeroed
// memory of its own, rows of width x 4 bytes; null when a side is 0.
std::shared_ptr<platform::image::BitmapImageRep> imageRepForVImageOperationsWithSize(platform::Size size,
                                                                                     const std::string& colorSpaceName);

// True for a vImage-ready representation; throws for any other (see above).
bool isVImageCompatible(const platform::image::BitmapImageRep& rep);
// The representation's buffer record (after isVImageCompatible).
vImage_Buffer vImageBuffer(const platform::image::BitmapImageRep& rep);
// Rotates every pixel's 32-bit little-endian word left by 8 bits (R, G, B, A to A, R, G, B) when
// toARGB, by 24 bits otherwise; nothing for a buffer without data or rows.
void permuteInPlaceRGBAtoARGB(platform::image::BitmapImageRep& rep, bool toARGB);
// Packed 32-bit pixels of the representation: colour divided by alpha (clamped to 255) for 4-sample
// pixels, opaque for 3-sample ones, in A, R, G, B order when toARGB. Empty, logged, for planar,
// non-8-bit or other layouts; empty without a log line when the memory cannot be had.
platform::image::PixelBuffer create32BitDataAndPermuteRGBAtoARGB(const platform::image::BitmapImageRep& rep,
                                                                 bool toARGB);
// The receiver (A, R, G, B pixels; with formatIsARGB false its R, G, B, A pixels are first permuted
// in place and stay so) scaled with Lanczos resampling, edges extended, to the size rounded down, as
// an image holding one R, G, B, A representation; null when it cannot be made.
std::shared_ptr<platform::image::MultiImage> scaledImageWithSize(platform::image::BitmapImageRep& rep,
                                                                 platform::Size size, bool formatIsARGB);
