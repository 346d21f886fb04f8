// Screen images: PPM and PNG read back to the same pixels, shrinking averages
// what each pixel covers, and malformed input is refused, never read past.

#include "server/display/screen_image.h"

#include <gtest/gtest.h>

#include <string>

namespace tovik::server {
namespace {

// A 4x2 image: left half black, right half white on the top row; a red,
// green, blue, grey bottom row.
RGBImage sample() {
  return RGBImage{.width = 4, .height = 2, .pixels = {0,   0, 0, 0, 0,   0, 255, 255, 255, 255, 255, 255,
                                                      255, 0, 0, 0, 255, 0, 0,   0,   255, 128, 128, 128}};
}

std::string ppmOf(const RGBImage& image, const std::string& header) {
  return header + std::string(image.pixels.begin(), image.pixels.end());
}

TEST(ScreenImageTest, PPMAndPNGDecodeToTheSamePixels) {
  RGBImage image = sample();
  for (const std::string header : {"P6\n4 2\n255\n", "P6 4 2 255 ", "P6\n# made by QEMU\n4 2\n255\n"}) {
    auto decoded = DecodeScreenImage(ppmOf(image, header));
    ASSERT_TRUE(decoded) << header << decoded.error().message();
    EXPECT_EQ(decoded->width, 4U);
    EXPECT_EQ(decoded->height, 2U);
    EXPECT_EQ(decoded->pixels, image.pixels) << header;
  }
  auto png = EncodePNG(image);
  ASSERT_TRUE(png) << png.error().message();
  EXPECT_TRUE(png->starts_with("\x89PNG\r\n\x1a\n"));
  auto back = DecodeScreenImage(*png);
  ASSERT_TRUE(back) << back.error().message();
  EXPECT_EQ(back->pixels, image.pixels);
}

TEST(ScreenImageTest, ShrinkingAveragesTheCoveredPixels) {
  RGBImage half = ShrinkToWidth(sample(), 2);
  ASSERT_EQ(half.width, 2U);
  ASSERT_EQ(half.height, 1U);
  // Left: two black, red, green; right: two white, blue, grey.
  EXPECT_EQ(half.pixels, (std::vector<unsigned char>{63, 63, 0, 159, 159, 223}));
  EXPECT_EQ(ShrinkToWidth(sample(), 4).pixels, sample().pixels);
  EXPECT_EQ(ShrinkToWidth(sample(), 9).width, 4U) << "never wider";
  RGBImage line = ShrinkToWidth(sample(), 1);
  EXPECT_EQ(line.height, 1U) << "at least one row";
}

TEST(ScreenImageTest, ScreenshotPNGPassesAPNGOnAndShrinksOnRequest) {
  auto png = EncodePNG(sample());
  ASSERT_TRUE(png);
  auto same = ScreenshotPNG(*png, 0);
  ASSERT_TRUE(same);
  EXPECT_EQ(*same, *png);
  auto from_ppm = ScreenshotPNG(ppmOf(sample(), "P6\n4 2\n255\n"), 2);
  ASSERT_TRUE(from_ppm) << from_ppm.error().message();
  auto small = DecodeScreenImage(*from_ppm);
  ASSERT_TRUE(small);
  EXPECT_EQ(small->width, 2U);
}

TEST(ScreenImageTest, MalformedImagesAreRefused) {
  const std::string pixels(24, 'x');
  struct Case {
    std::string bytes;
    std::string error_start;
  };
  for (const Case& c : {
           Case{"", "unknown image format"},
           Case{"GIF89a", "unknown image format"},
           Case{"P6\n4 2\n255\n" + pixels.substr(1), "invalid PPM image"},  // one byte short
           Case{"P6\n4 2\n65535\n" + pixels + pixels, "invalid PPM image"},
           Case{"P6\n0 2\n255\n", "invalid PPM image"},
           Case{"P6\n99999 99999\n255\n", "invalid PPM image"},
           Case{"P6\n4 2\n255", "invalid PPM image"},
           Case{"P6\n4", "invalid PPM image"},
           Case{"\x89PNG\r\n\x1a\n" + pixels, "invalid PNG image: "},
       }) {
    auto decoded = DecodeScreenImage(c.bytes);
    ASSERT_FALSE(decoded) << c.bytes;
    EXPECT_TRUE(decoded.error().message().starts_with(c.error_start)) << decoded.error().message();
  }
}

}  // namespace
}  // namespace tovik::server
