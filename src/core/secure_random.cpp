#include "core/secure_random.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/sha.h>
#include <sys/random.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <vector>

namespace tovik::core {

namespace {

using Digest = std::array<unsigned char, SHA256_DIGEST_LENGTH>;

// The digest is fetched once and each thread keeps its context: SHA256()
// fetches the algorithm on every call, under a lock all threads share.
Digest sha256(std::string_view text) {
  static EVP_MD* const algorithm = EVP_MD_fetch(nullptr, "SHA2-256", nullptr);
  struct Context {
    EVP_MD_CTX* context = EVP_MD_CTX_new();
    ~Context() { EVP_MD_CTX_free(context); }
  };
  thread_local Context held;
  Digest digest{};
  unsigned int size = 0;
  const bool done = algorithm != nullptr && held.context != nullptr &&
                    EVP_DigestInit_ex2(held.context, algorithm, nullptr) == 1 &&
                    EVP_DigestUpdate(held.context, text.data(), text.size()) == 1 &&
                    EVP_DigestFinal_ex(held.context, digest.data(), &size) == 1 && size == digest.size();
  if (!done) SHA256(reinterpret_cast<const unsigned char*>(text.data()), text.size(), digest.data());
  return digest;
}

}  // namespace

// getrandom may return fewer bytes than asked or be interrupted.
Status FillRandom(unsigned char* data, std::size_t size) {
  std::size_t done = 0;
  while (done < size) {
    ssize_t got = getrandom(data + done, size - done, 0);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return Error(std::string("getrandom: ") + std::strerror(errno), ErrorKind::kUnavailable);
    // After 40 of 100 bytes, the next call asks for the remaining 60 at offset 40.
    done += static_cast<std::size_t>(got);
  }
  return {};
}

std::string HexText(std::string_view bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string text;
  text.reserve(bytes.size() * 2);
  for (char byte : bytes) {
    // Without the unsigned cast a byte such as 0xAF could be negative and index before kDigits;
    // with it, the nibbles 10 and 15 give "af".
    auto value = static_cast<unsigned char>(byte);
    text.push_back(kDigits[value >> 4]);
    text.push_back(kDigits[value & 0x0f]);
  }
  return text;
}

core::Result<std::string> RandomHex(std::size_t bytes) {
  std::vector<unsigned char> data(bytes);
  if (core::Status filled = FillRandom(data.data(), data.size()); !filled) return filled.error();
  return HexText(std::string_view(reinterpret_cast<const char*>(data.data()), data.size()));
}

// Comparing digests keeps the time independent of the lengths as well.
bool SecretsEqual(std::string_view a, std::string_view b) {
  const Digest digest_a = sha256(a);
  const Digest digest_b = sha256(b);
  bool same_digest = CRYPTO_memcmp(digest_a.data(), digest_b.data(), digest_a.size()) == 0;
  return same_digest && a.size() == b.size();
}

}  // namespace tovik::core
