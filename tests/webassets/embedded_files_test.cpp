/*
 * Checks the embedded web files through a full listing and exact-path lookup, which must agree
 * that paths are relative, with no leading slash.
 */
#include "webassets/embedded_files.h"

#include <gtest/gtest.h>

namespace tovik::webassets {
namespace {

TEST(EmbeddedWebFiles, HoldsTheStartPageAndItsAssets) {
  const auto files = EmbeddedWebFiles();
  auto index = FindEmbeddedFile(files, "index.html");
  // Stops the test here on a miss, since the next line dereferences the optional.
  ASSERT_TRUE(index.has_value()) << "web/out/index.html was not embedded";
  EXPECT_NE(index->find("<html"), std::string_view::npos);
  bool has_asset = false;
  for (const EmbeddedFile& file : files) {
    if (file.path.starts_with("_next/static/")) has_asset = true;
    EXPECT_FALSE(file.path.starts_with("/")) << file.path;
  }
  EXPECT_TRUE(has_asset) << "no file under _next/static/";
}

TEST(EmbeddedWebFiles, LookupIsExactAndCaseSensitive) {
  const auto files = EmbeddedWebFiles();
  EXPECT_FALSE(FindEmbeddedFile(files, "INDEX.HTML").has_value());
  // Stored paths carry no leading slash, so a URL-style path must miss.
  EXPECT_FALSE(FindEmbeddedFile(files, "/index.html").has_value());
  EXPECT_FALSE(FindEmbeddedFile(files, "").has_value());
}

}  // namespace
}  // namespace tovik::webassets
