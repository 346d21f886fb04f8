/*
 * Tests the two halves of checksum verification separately: finding the expected digest in the
 * text of a checksum list, and computing the actual digest of a file. The search runs over a table
 * of small lists, all looked up for the same local file name. The file digest is compared with
 * published values for short inputs and with a one-shot OpenSSL digest for longer ones. Both
 * functions return either a string or an error, and the tests pin the error text as well.
 */
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <array>
#include <string>
#include <vector>

#include "imagerepository/checksum.h"
#include "support/bytes.h"
#include "support/temp_dir.h"

namespace tovik::imagerepository {
namespace {

using testsupport::PseudoRandomBytes;
using testsupport::TempDir;
using testsupport::WriteFile;

// Several lists below never contain this name and are still expected to yield a digest, through a
// line that names an amd64 server image instead.
constexpr const char* kFile = "ubuntu-24.04-lts.qcow2";

struct DigestCase {
  // Becomes the last part of the test's name, so it must be unique in the table and hold only
  // letters, digits and underscores.
  const char* title;
  std::string list;
  std::string expected;  // "" for "checksum not found for file"
};

class FindExpectedDigestTest : public ::testing::TestWithParam<DigestCase> {};

TEST_P(FindExpectedDigestTest, PicksTheFirstLineNamingTheFile) {
  const DigestCase& test = GetParam();
  auto digest = findExpectedDigest(test.list, kFile);
  // An empty expectation selects the error branch, so a row cannot ask for an empty digest as a
  // successful result.
  if (test.expected.empty()) {
    ASSERT_FALSE(digest.has_value()) << *digest;
    EXPECT_EQ(digest.error().message(), "checksum not found for file");
  } else {
    ASSERT_TRUE(digest.has_value()) << digest.error().message();
    EXPECT_EQ(*digest, test.expected);
  }
}

// Where two lines qualify, the order in the list decides: "ddd" wins although only the later "eee"
// line carries the local name. Names are found inside longer words too, so the line ending in
// ".img.manifest" gives "hhh". An arm64 line does not qualify, and a page that is no checksum list
// ends in the same error as an empty one.
INSTANTIATE_TEST_SUITE_P(
    Lists, FindExpectedDigestTest,
    ::testing::Values(DigestCase{"LocalFileName", "aaa other.img\nbbb ubuntu-24.04-lts.qcow2\n", "bbb"},
                      DigestCase{"UbuntuImageName", "aaa other.img\nccc *noble-server-cloudimg-amd64.img\n", "ccc"},
                      DigestCase{"FirstPassingLineWins",
                                 "ddd *noble-server-cloudimg-amd64.img\neee ubuntu-24.04-lts.qcow2\n", "ddd"},
                      DigestCase{"LeadingBlanksAndTabs", "  \tfff\t ubuntu-24.04-lts.qcow2", "fff"},
                      DigestCase{"CarriageReturns", "aaa x\r\nggg ubuntu-24.04-lts.qcow2\r\n", "ggg"},
                      DigestCase{"NameInsideALongerName", "hhh noble-server-cloudimg-amd64.img.manifest\n", "hhh"},
                      DigestCase{"NoLineMatches", "aaa noble-server-cloudimg-arm64.img\nbbb other.qcow2\n", ""},
                      DigestCase{"EmptyList", "", ""},
                      DigestCase{"HTMLErrorPage", "<html><body>Not Found</body></html>\n", ""}),
    [](const ::testing::TestParamInfo<DigestCase>& info) { return std::string(info.param.title); });

// The one-shot digest of the library, to compare the streamed one against.
std::string oneShotSHA256(const std::string& data) {
  // Sized for the largest digest OpenSSL can produce; EVP_Digest sets size to the bytes really
  // written, 32 for SHA-256, and only those are turned into text.
  std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
  unsigned size = 0;
  EVP_Digest(data.data(), data.size(), digest.data(), &size, EVP_sha256(), nullptr);
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string text;
  for (unsigned i = 0; i < size; ++i) {
    // High half first, in lower case: the byte 0xba becomes "b" and then "a", so 32 bytes give 64
    // characters.
    text += kDigits[digest[i] >> 4];
    text += kDigits[digest[i] & 0x0f];
  }
  return text;
}

std::string patterned(std::size_t size) { return PseudoRandomBytes(size); }

TEST(SHA256FileHexTest, KnownVectors) {
  const TempDir dir;
  WriteFile(dir.Join("empty"), "");
  WriteFile(dir.Join("abc"), "abc");
  EXPECT_EQ(*sha256FileHex(dir.Join("empty")), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(*sha256FileHex(dir.Join("abc")), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

TEST(SHA256FileHexTest, FilesSpanningManyReads) {
  const TempDir dir;
  // The sizes are 262144, 262145 and 786449 bytes. For a reader working in 256 KiB blocks they end
  // in a full block, a single byte and 17 bytes, where an error in handling the last read would
  // show.
  for (std::size_t size : {std::size_t{256 * 1024}, std::size_t{256 * 1024 + 1}, std::size_t{3 * 256 * 1024 + 17}}) {
    const std::string data = patterned(size);
    WriteFile(dir.Join("data"), data);
    auto digest = sha256FileHex(dir.Join("data"));
    ASSERT_TRUE(digest.has_value()) << digest.error().message();
    EXPECT_EQ(*digest, oneShotSHA256(data)) << size;
  }
}

TEST(SHA256FileHexTest, MissingFile) {
  const TempDir dir;
  auto digest = sha256FileHex(dir.Join("missing"));
  ASSERT_FALSE(digest.has_value());
  EXPECT_EQ(digest.error().message(),
            "failed to open file for verification: open " + dir.Join("missing") + ": no such file or directory");
}

// On Linux a directory can be opened for reading and only the read itself fails, so this reaches
// the hashing stage and its message rather than the open error tested above.
TEST(SHA256FileHexTest, UnreadableContent) {
  const TempDir dir;
  auto digest = sha256FileHex(dir.path());
  ASSERT_FALSE(digest.has_value());
  EXPECT_EQ(digest.error().message(), "failed to calculate hash: read " + dir.path().string() + ": is a directory");
}

}  // namespace
}  // namespace tovik::imagerepository
