#pragma once
// A multi-representation image made from a bitmap: one bitmap representation of it, the image of
// its size; null for a null bitmap.
#include <Platform/image/Image.h>
#include <Platform/image/MultiImage.h>

#include <memory>

std::shared_ptr<platform::image::MultiImage> imageWithCGImage(const std::shared_ptr<const platform::image::Image>& image);
