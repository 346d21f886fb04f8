#include "server/display/screen_image.h"

#include <png.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstring>

namespace tovik::server {

namespace {

constexpr unsigned kSideLimit = 16384;
constexpr std::string_view kPNGSignature = "\x89PNG\r\n\x1a\n";

bool isPNG(std::string_view bytes) { return bytes.starts_with(kPNGSignature); }

// Reads the next header number of a PPM, skipping white space and comments.
bool readPPMNumber(std::string_view bytes, std::size_t& at, unsigned& number) {
  while (at < bytes.size()) {
    if (bytes[at] == '#') {
      while (at < bytes.size() && bytes[at] != '\n') ++at;
    } else if (std::isspace(static_cast<unsigned char>(bytes[at])) != 0) {
      ++at;
    } else {
      break;
    }
  }
  std::size_t start = at;
  std::uint64_t value = 0;
  while (at < bytes.size() && std::isdigit(static_cast<unsigned char>(bytes[at])) != 0 && value <= kSideLimit) {
    value = value * 10 + static_cast<unsigned>(bytes[at] - '0');
    ++at;
  }
  if (at == start || value > kSideLimit) return false;
  number = static_cast<unsigned>(value);
  return true;
}

core::Result<RGBImage> decodePPM(std::string_view bytes) {
  std::size_t at = 2;
  unsigned width = 0;
  unsigned height = 0;
  unsigned maximum = 0;
  if (!readPPMNumber(bytes, at, width) || !readPPMNumber(bytes, at, height) || !readPPMNumber(bytes, at, maximum) ||
      maximum != 255 || width == 0 || height == 0 || at >= bytes.size() ||
      std::isspace(static_cast<unsigned char>(bytes[at])) == 0) {
    return core::Error("invalid PPM image");
  }
  ++at;  // the one white space byte before the pixels
  const std::size_t size = std::size_t{width} * height * 3;
  if (bytes.size() - at < size) return core::Error("invalid PPM image");
  RGBImage image{.width = width, .height = height, .pixels = {}};
  const auto* pixels = reinterpret_cast<const unsigned char*>(bytes.data() + at);
  image.pixels.assign(pixels, pixels + size);
  return image;
}

core::Result<RGBImage> decodePNG(std::string_view bytes) {
  png_image png{};
  png.version = PNG_IMAGE_VERSION;
  if (png_image_begin_read_from_memory(&png, bytes.data(), bytes.size()) == 0) {
    return core::Error(std::string("invalid PNG image: ") + png.message);
  }
  if (png.width == 0 || png.height == 0 || png.width > kSideLimit || png.height > kSideLimit) {
    png_image_free(&png);
    return core::Error("image too large");
  }
  png.format = PNG_FORMAT_RGB;
  RGBImage image{.width = png.width, .height = png.height, .pixels = {}};
  image.pixels.resize(PNG_IMAGE_SIZE(png));
  if (png_image_finish_read(&png, nullptr, image.pixels.data(), 0, nullptr) == 0) {
    core::Error error(std::string("invalid PNG image: ") + png.message);
    png_image_free(&png);
    return error;
  }
  return image;
}

}  // namespace

core::Result<RGBImage> DecodeScreenImage(std::string_view bytes) {
  if (isPNG(bytes)) return decodePNG(bytes);
  if (bytes.starts_with("P6")) return decodePPM(bytes);
  return core::Error("unknown image format");
}

RGBImage ShrinkToWidth(const RGBImage& image, unsigned width) {
  if (width == 0 || width >= image.width) return image;
  const unsigned height = std::max(1U, static_cast<unsigned>(std::uint64_t{image.height} * width / image.width));
  RGBImage small{
      .width = width, .height = height, .pixels = std::vector<unsigned char>(std::size_t{width} * height * 3)};
  for (unsigned y = 0; y < height; ++y) {
    const unsigned top = static_cast<unsigned>(std::uint64_t{y} * image.height / height);
    const unsigned bottom = std::max(top + 1, static_cast<unsigned>(std::uint64_t{y + 1} * image.height / height));
    for (unsigned x = 0; x < width; ++x) {
      const unsigned left = static_cast<unsigned>(std::uint64_t{x} * image.width / width);
      const unsigned right = std::max(left + 1, static_cast<unsigned>(std::uint64_t{x + 1} * image.width / width));
      std::uint64_t sums[3] = {0, 0, 0};
      for (unsigned row = top; row < bottom; ++row) {
        const unsigned char* pixel = &image.pixels[(std::size_t{row} * image.width + left) * 3];
        for (unsigned column = left; column < right; ++column, pixel += 3) {
          for (int channel = 0; channel < 3; ++channel) sums[channel] += pixel[channel];
        }
      }
      const std::uint64_t count = std::uint64_t{bottom - top} * (right - left);
      unsigned char* out = &small.pixels[(std::size_t{y} * width + x) * 3];
      for (int channel = 0; channel < 3; ++channel) out[channel] = static_cast<unsigned char>(sums[channel] / count);
    }
  }
  return small;
}

core::Result<std::string> EncodePNG(const RGBImage& image) {
  png_image png{};
  png.version = PNG_IMAGE_VERSION;
  png.width = image.width;
  png.height = image.height;
  png.format = PNG_FORMAT_RGB;
  png_alloc_size_t size = 0;
  if (png_image_write_to_memory(&png, nullptr, &size, 0, image.pixels.data(), 0, nullptr) == 0) {
    return core::Error(std::string("encode PNG: ") + png.message);
  }
  std::string encoded(size, '\0');
  if (png_image_write_to_memory(&png, encoded.data(), &size, 0, image.pixels.data(), 0, nullptr) == 0) {
    return core::Error(std::string("encode PNG: ") + png.message);
  }
  encoded.resize(size);
  return encoded;
}

core::Result<std::string> ScreenshotPNG(std::string_view bytes, unsigned max_width) {
  auto image = DecodeScreenImage(bytes);
  if (!image) return image.error();
  if (isPNG(bytes) && (max_width == 0 || image->width <= max_width)) return std::string(bytes);
  return EncodePNG(ShrinkToWidth(*image, max_width));
}

}  // namespace tovik::server
