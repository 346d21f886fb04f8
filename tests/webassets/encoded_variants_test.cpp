/*
 * Checks the compressed forms of the embedded web files against the files themselves. A variant
 * names its original by the address of that file's data, so both tests join the two tables on
 * pointers, not on paths or contents. One test decompresses each variant and compares the bytes;
 * the other counts variants per file.
 */
#include <brotli/decode.h>
#include <gtest/gtest.h>
#include <zlib.h>

#include <map>
#include <string>

#include "webassets/embedded_files.h"

namespace tovik::webassets {
namespace {

std::string gunzip(std::string_view data, std::size_t size) {
  // The spare byte exposes overlong output: for a 100-byte original, a stream yielding 101 bytes
  // returns a string of the wrong length.
  std::string result(size + 1, '\0');
  z_stream stream{};
  // Adding 16 to the window bits makes zlib expect a gzip header and trailer. Failures come back
  // as text, which then fails the caller's comparison.
  if (inflateInit2(&stream, 16 + MAX_WBITS) != Z_OK) return "inflateInit2 failed";
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  stream.avail_in = static_cast<uInt>(data.size());
  stream.next_out = reinterpret_cast<Bytef*>(result.data());
  stream.avail_out = static_cast<uInt>(result.size());
  int status = inflate(&stream, Z_FINISH);
  result.resize(stream.total_out);
  inflateEnd(&stream);
  return status == Z_STREAM_END ? result : "inflate failed";
}

std::string unbrotli(std::string_view data, std::size_t size) {
  std::string result(size + 1, '\0');
  // Goes in as the buffer's capacity and comes out as the number of bytes written.
  std::size_t decoded = result.size();
  auto status = BrotliDecoderDecompress(data.size(), reinterpret_cast<const uint8_t*>(data.data()), &decoded,
                                        reinterpret_cast<uint8_t*>(result.data()));
  if (status != BROTLI_DECODER_RESULT_SUCCESS) return "brotli failed";
  result.resize(decoded);
  return result;
}

TEST(EmbeddedEncodedVariants, DecompressToTheirOriginals) {
  std::map<const char*, EmbeddedFile> originals;
  for (const EmbeddedFile& file : EmbeddedWebFiles()) originals.emplace(file.data.data(), file);
  ASSERT_FALSE(EmbeddedEncodedVariants().empty()) << "the web build left no compressed forms";
  for (const EncodedVariant& variant : EmbeddedEncodedVariants()) {
    auto original = originals.find(variant.original);
    // Must stop the test, because the end iterator cannot be dereferenced below.
    ASSERT_NE(original, originals.end()) << "a form of no embedded file";
    const EmbeddedFile& file = original->second;
    EXPECT_TRUE(variant.encoding == "gzip" || variant.encoding == "br") << variant.encoding;
    EXPECT_LT(variant.data.size(), file.data.size()) << file.path;
    std::string plain =
        variant.encoding == "gzip" ? gunzip(variant.data, file.data.size()) : unbrotli(variant.data, file.data.size());
    EXPECT_EQ(plain, file.data) << file.path << " (" << variant.encoding << ")";
  }
}

TEST(EmbeddedEncodedVariants, EveryLargerPageScriptAndStyleHasBothForms) {
  std::map<const char*, int> forms;
  for (const EncodedVariant& variant : EmbeddedEncodedVariants()) forms[variant.original] += 1;
  for (const EmbeddedFile& file : EmbeddedWebFiles()) {
    bool text = file.path.ends_with(".html") || file.path.ends_with(".js") || file.path.ends_with(".css");
    if (!text || file.data.size() <= 1024) continue;
    // A file without variants gets a fresh zero from the map and fails. Exactly 1024 bytes is
    // exempt; 1025 is not.
    EXPECT_EQ(forms[file.data.data()], 2) << file.path;
  }
}

}  // namespace
}  // namespace tovik::webassets
