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

// The web UI files (web/out) linked into this executable.
std::span<const EmbeddedFile> EmbeddedWebFiles();

// Looks up one file of a tree by exact (case-sensitive) path.
std::optional<std::string_view> FindEmbeddedFile(std::span<const EmbeddedFile> tree, std::string_view path);

}  // namespace tovik::webassets
