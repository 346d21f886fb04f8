#pragma once

// Screen images for the screenshot endpoint and command: the hypervisor's
// PNG or PPM bytes decoded to RGB, shrunk for thumbnails, written as PNG.

#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"

namespace tovik::server {

// 3 bytes (red, green, blue) a pixel, rows top to bottom.
struct RGBImage {
  unsigned width = 0;
  unsigned height = 0;
  std::vector<unsigned char> pixels;
};

// A PNG or a binary PPM ("P6", maximum value 255) image. Errors: "unknown
// image format", "invalid PPM image", "invalid PNG image: <cause>", "image
// too large" (beyond 16384 pixels a side).
core::Result<RGBImage> DecodeScreenImage(std::string_view bytes);

// The image at `width` pixels wide (height in proportion, at least 1), each
// pixel the average of the pixels it covers; the image itself when it is
// not wider than that.
RGBImage ShrinkToWidth(const RGBImage& image, unsigned width);

core::Result<std::string> EncodePNG(const RGBImage& image);

// The screen as PNG at most `max_width` pixels wide (0: full size). A PNG
// that needs no shrinking is passed on as it is.
core::Result<std::string> ScreenshotPNG(std::string_view bytes, unsigned max_width);

}  // namespace tovik::server
