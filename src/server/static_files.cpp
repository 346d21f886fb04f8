#include "server/static_files.h"

#include <array>
#include <unordered_map>
#include <utility>

#include "server/http/sniff.h"
#include "server/reply.h"
#include "server/static_encoding.h"

namespace tovik::server {

namespace {

constexpr std::string_view kStartPage = "index.html";
constexpr std::string_view kNotFoundPage = "404.html";
// Compared with paths relative to the tree folder, hence no leading "/".
constexpr std::string_view kAssetFolder = "_next/static/";
constexpr std::string_view kImmutable = "public, max-age=31536000, immutable";
// Lets a client keep its copy but makes it ask again before each use, which is what leads to the
// 304 replies.
constexpr std::string_view kRevalidate = "no-cache";

constexpr std::array<std::pair<std::string_view, std::string_view>, 5> kTypes{{
    {".css", "text/css"},
    {".js", "application/javascript"},
    {".svg", "image/svg+xml"},
    {".png", "image/png"},
    {".ico", "image/x-icon"},
}};

// The path without one leading "/"; the start page for "/".
std::string treePath(const http::Request& request) {
  std::string_view path = request.path();
  // A second slash stays: "//a" becomes "/a", which ValidTreePath refuses because its first
  // element is empty.
  if (path.starts_with('/')) path.remove_prefix(1);
  return path.empty() ? std::string(kStartPage) : std::string(path);
}

}  // namespace

bool ValidTreePath(std::string_view path) {
  if (path.empty()) return false;
  while (true) {
    std::size_t slash = path.find('/');
    std::string_view element = path.substr(0, slash);
    // Leading, doubled and trailing slashes all show up as an empty element: "a/" is read as "a"
    // and then "".
    if (element.empty() || element == "." || element == "..") return false;
    if (slash == std::string_view::npos) return true;
    path.remove_prefix(slash + 1);
  }
}

std::string_view ContentTypeFor(std::string_view path) {
  for (const auto& [suffix, type] : kTypes) {
    if (path.ends_with(suffix)) return type;
  }
  return {};
}

StaticFiles::StaticFiles(WebTree tree)
    : out_(index(tree.out, tree.encoded)), public_(index(tree.public_files, tree.encoded)) {}

StaticFiles::Folder StaticFiles::index(std::span<const webassets::EmbeddedFile> files,
                                       std::span<const webassets::EncodedVariant> encoded) {
  std::unordered_multimap<const char*, const webassets::EncodedVariant*> forms;
  for (const webassets::EncodedVariant& variant : encoded) forms.emplace(variant.original, &variant);
  Folder folder;
  for (const webassets::EmbeddedFile& file : files) {
    StoredFile stored{.data = file.data,
                      .type = std::string(ContentTypeFor(file.path)),
                      .immutable = file.path.starts_with(kAssetFolder)};
    stored.sniffed_type = stored.type.empty() ? http::DetectContentType(file.data) : stored.type;
    auto [first, last] = forms.equal_range(file.data.data());
    for (auto it = first; it != last; ++it) {
      if (it->second->encoding == "gzip") stored.gzip = it->second->data;
      if (it->second->encoding == "br") stored.brotli = it->second->data;
    }
    folder.files.emplace(file.path, std::move(stored));
  }
  return folder;
}

const std::string& StaticFiles::StoredFile::ETag() const {
  std::call_once(etag->once, [this] { etag->value = ContentETag(data); });
  return etag->value;
}

const StaticFiles::StoredFile* StaticFiles::find(const std::string& path) const {
  if (!ValidTreePath(path)) return nullptr;
  // The order matters: a path present in both folders is served from out_. The returned pointer
  // stays valid because the maps do not change after construction.
  for (const Folder* folder : {&out_, &public_}) {
    auto found = folder->files.find(path);
    if (found != folder->files.end()) return &found->second;
  }
  return nullptr;
}

namespace {

// The cache headers, then 304 when the client holds this version, else the
// chosen form of the bytes. `type` is the Content-Type of the identity form
// ("" leaves it to sniffing).
template <typename File>
void writeStored(const http::Request& request, http::Reply& reply, const File& file, std::string_view type) {
  bool has_forms = !file.gzip.empty() || !file.brotli.empty();
  ContentCoding coding = ChooseCoding(request.Header("Accept-Encoding"), !file.gzip.empty(), !file.brotli.empty());
  std::string etag = CodedETag(file.ETag(), coding);
  reply.SetHeader("Cache-Control", std::string(file.immutable ? kImmutable : kRevalidate));
  reply.SetHeader("ETag", etag);
  if (has_forms) reply.SetHeader("Vary", "Accept-Encoding");
  std::string if_none_match = request.Header("If-None-Match");
  if (!if_none_match.empty() && ETagMatches(if_none_match, etag)) {
    reply.SetStatus(304);
    return;
  }
  std::string_view body = file.data;
  if (coding == ContentCoding::kIdentity) {
    if (!type.empty()) reply.SetHeader("Content-Type", std::string(type));
  } else {
    reply.SetHeader("Content-Encoding", std::string(CodingName(coding)));
    reply.SetHeader("Content-Type", std::string(type.empty() ? std::string_view(file.sniffed_type) : type));
    body = coding == ContentCoding::kBrotli ? file.brotli : file.gzip;
  }
  reply.SetStatus(200);
  reply.SetStaticBody(body);
}

}  // namespace

// A typed address without "." ("/storage", "/vms/detail") serves the page of
// the same name with ".html"; anything else that names no file gets the
// not-found page.
void StaticFiles::Serve(const http::Request& request, http::Reply& reply) const {
  std::string path = treePath(request);
  if (const StoredFile* file = find(path)) return writeStored(request, reply, *file, file->type);
  if (path.find('.') == std::string::npos) {
    if (const StoredFile* page = find(path + ".html")) return writeStored(request, reply, *page, page->type);
  }
  serveNotFoundPage(reply);
}

// The page's bytes as they are, never cached: a later build may add the file.
void StaticFiles::serveNotFoundPage(http::Reply& reply) const {
  auto page = out_.files.find(kNotFoundPage);
  if (page == out_.files.end()) return http::WriteNotFound(reply);
  reply.SetStatus(StatusFor(Refusal::kNotFound));
  reply.SetHeader("Content-Type", "text/html; charset=utf-8");
  reply.SetHeader("Cache-Control", std::string(kRevalidate));
  reply.SetStaticBody(page->second.data);
}

}  // namespace tovik::server
