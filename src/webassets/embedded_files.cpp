/*
 * Turns the raw tables of web files and their compressed forms, linked into the executable, into
 * lists of string views, and finds a file in such a list by path. Each list is built on the first
 * call and shared by later ones. The views point into the linked tables, so no file content is
 * copied.
 */
#include "webassets/embedded_files.h"

#include <cstddef>
#include <vector>

namespace {

// Fields must match the linked table's layout. Explicit sizes let the data hold zero bytes.
struct RawEntry {
  const char* path;
  std::size_t path_size;
  const char* data;
  std::size_t data_size;
};

struct RawVariant {
  const char* original;
  const char* encoding;
  std::size_t encoding_size;
  const char* data;
  std::size_t data_size;
};

}  // namespace

extern "C" const RawEntry tovik_web_files[];
extern "C" const std::size_t tovik_web_file_count;
extern "C" const RawVariant tovik_web_variants[];
extern "C" const std::size_t tovik_web_variant_count;

namespace tovik::webassets {

std::span<const EmbeddedFile> EmbeddedWebFiles() {
  static const std::vector<EmbeddedFile> files = [] {
    std::vector<EmbeddedFile> result;
    result.reserve(tovik_web_file_count);
    for (std::size_t i = 0; i < tovik_web_file_count; ++i) {
      const RawEntry& entry = tovik_web_files[i];
      result.push_back({{entry.path, entry.path_size}, {entry.data, entry.data_size}});
    }
    return result;
  }();
  return files;
}

std::span<const EncodedVariant> EmbeddedEncodedVariants() {
  static const std::vector<EncodedVariant> variants = [] {
    std::vector<EncodedVariant> result;
    result.reserve(tovik_web_variant_count);
    for (std::size_t i = 0; i < tovik_web_variant_count; ++i) {
      const RawVariant& entry = tovik_web_variants[i];
      result.push_back({entry.original, {entry.encoding, entry.encoding_size}, {entry.data, entry.data_size}});
    }
    return result;
  }();
  return variants;
}

// Scans linearly and returns the first match; an empty file gives an empty view, not nullopt.
std::optional<std::string_view> FindEmbeddedFile(std::span<const EmbeddedFile> tree, std::string_view path) {
  for (const EmbeddedFile& file : tree) {
    if (file.path == path) return file.data;
  }
  return std::nullopt;
}

}  // namespace tovik::webassets
