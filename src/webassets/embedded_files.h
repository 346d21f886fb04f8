#pragma once

#include <optional>
#include <span>
#include <string_view>

namespace tovik::webassets {

// One file of a read-only tree built into the executable. Paths are relative
// to the tree's root and use "/" ("index.html", "_next/static/app.js").
struct EmbeddedFile {
  std::string_view path;
  std::string_view data;
};

// A compressed form of one embedded file, made when the executable was built.
// `original` is the file's own data: a form belongs to exactly those bytes.
struct EncodedVariant {
  const char* original;
  std::string_view encoding;  // "gzip" or "br"
  std::string_view data;
};

// The web UI files (web/out) linked into this executable.
std::span<const EmbeddedFile> EmbeddedWebFiles();

// The gzip and Brotli forms of the compressible files of EmbeddedWebFiles().
std::span<const EncodedVariant> EmbeddedEncodedVariants();

// Looks up one file of a tree by exact (case-sensitive) path.
std::optional<std::string_view> FindEmbeddedFile(std::span<const EmbeddedFile> tree, std::string_view path);

}  // namespace tovik::webassets
