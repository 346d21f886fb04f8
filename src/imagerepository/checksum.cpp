/*
 * Checks a downloaded file against a published SHA-256 list. The list is fetched first and the
 * expected digest looked up in it, so the file, which may be large, is hashed only once there is
 * something to compare with. Hashing reads the file in blocks through one OpenSSL context, and the
 * result is compared as hex text. The first step that fails ends the check with its own error.
 */
#include "imagerepository/checksum.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <memory>
#include <vector>

#include "imagerepository/downloader.h"
#include "imagerepository/files.h"

namespace tovik::imagerepository {
namespace {

constexpr std::string_view kUbuntuImageSuffix = "cloudimg-amd64.img";
// 16 MiB, the size limit passed along when the list is fetched.
constexpr std::size_t kMaxChecksumListSize = std::size_t{16} * 1024 * 1024;
constexpr std::size_t kHashBufferSize = std::size_t{256} * 1024;

struct DigestContextFree {
  void operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); }
};
using DigestContext = std::unique_ptr<EVP_MD_CTX, DigestContextFree>;

// Returns a view into the given line, valid only as long as the list text; a blank line gives an
// empty view. For "ab12  disk.img" it returns "ab12".
std::string_view firstField(std::string_view line) {
  constexpr std::string_view kSpace = " \t\r\n\v\f";
  const std::size_t start = line.find_first_not_of(kSpace);
  if (start == std::string_view::npos) return {};
  const std::size_t end = line.find_first_of(kSpace, start);
  return line.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
}

// Writes the high four bits of each byte first, so 0x3f becomes "3f" and 0x0a keeps its leading
// zero as "0a".
std::string toHex(const unsigned char* bytes, unsigned size) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string text;
  text.reserve(std::size_t{size} * 2);
  for (unsigned i = 0; i < size; ++i) {
    text += kDigits[bytes[i] >> 4];
    text += kDigits[bytes[i] & 0x0f];
  }
  return text;
}

// Feeds the context from the descriptor's current position to the end of the file. An interrupted
// read is retried, and short reads are harmless because only the bytes actually received are
// hashed.
core::Status hashStream(int fd, EVP_MD_CTX* context, const std::string& path) {
  std::vector<unsigned char> buffer(kHashBufferSize);
  while (true) {
    const ssize_t count = ::read(fd, buffer.data(), buffer.size());
    if (count < 0 && errno == EINTR) continue;
    if (count < 0) return systemError("read", path);
    if (count == 0) return {};
    if (EVP_DigestUpdate(context, buffer.data(), static_cast<std::size_t>(count)) != 1) {
      return core::Error("SHA-256 update failed");
    }
  }
}

}  // namespace

core::Result<std::string> findExpectedDigest(std::string_view checksum_list, std::string_view file_name) {
  std::size_t start = 0;
  while (start <= checksum_list.size()) {
    // The last line may lack a newline: end is then the text's length, and the next start lies one
    // past it, which ends the loop.
    const std::size_t end = std::min(checksum_list.find('\n', start), checksum_list.size());
    const std::string_view line = checksum_list.substr(start, end - start);
    const bool names_file = line.find(file_name) != std::string_view::npos;
    if (names_file || line.find(kUbuntuImageSuffix) != std::string_view::npos) {
      const std::string_view digest = firstField(line);
      if (digest.empty()) break;
      return std::string(digest);
    }
    start = end + 1;
  }
  return core::Error("checksum not found for file");
}

core::Result<std::string> sha256FileHex(const std::string& path) {
  UniqueFd file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  // Only a hint to the kernel to read ahead, so its result is not needed.
  if (!file.valid()) return systemError("open", path).Wrap("failed to open file for verification");
  ::posix_fadvise(file.get(), 0, 0, POSIX_FADV_SEQUENTIAL);
  DigestContext context(EVP_MD_CTX_new());
  if (!context || EVP_DigestInit_ex(context.get(), EVP_sha256(), nullptr) != 1) {
    return core::Error("failed to calculate hash: SHA-256 unavailable");
  }
  if (auto hashed = hashStream(file.get(), context.get(), path); !hashed) {
    return hashed.error().Wrap("failed to calculate hash");
  }
  // Sized for the largest digest OpenSSL supports; the final call reports how many bytes were
  // used, 32 for SHA-256, giving 64 digits.
  std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
  unsigned size = 0;
  if (EVP_DigestFinal_ex(context.get(), digest.data(), &size) != 1) {
    return core::Error("failed to calculate hash: SHA-256 final failed");
  }
  return toHex(digest.data(), size);
}

core::Status verifyChecksum(const std::string& path, const std::string& checksum_url, std::string_view file_name) {
  auto list = fetchChecksumList(checksum_url, kMaxChecksumListSize);
  if (!list) return list.error();
  auto expected = findExpectedDigest(*list, file_name);
  if (!expected) return expected.error();
  auto actual = sha256FileHex(path);
  if (!actual) return actual.error();
  // The texts must match exactly, letter case included, and the computed digest is in lower case.
  if (*expected != *actual) return core::Error("checksum mismatch: expected " + *expected + ", got " + *actual);
  return {};
}

}  // namespace tovik::imagerepository
