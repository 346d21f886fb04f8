#include "server/static_files.h"

#include <array>
#include <utility>

#include "server/reply.h"

namespace tovik::server {

namespace {

constexpr std::string_view kStartPage = "index.html";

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
  if (path.starts_with('/')) path.remove_prefix(1);
  return path.empty() ? std::string(kStartPage) : std::string(path);
}

void writeFile(http::Reply& reply, std::string_view path, std::string_view data) {
  std::string_view type = ContentTypeFor(path);
  if (!type.empty()) reply.SetHeader("Content-Type", std::string(type));
  reply.SetStatus(200);
  reply.mutable_body().assign(data);
}

}  // namespace

bool ValidTreePath(std::string_view path) {
  if (path.empty()) return false;
  while (true) {
    std::size_t slash = path.find('/');
    std::string_view element = path.substr(0, slash);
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

StaticFiles::StaticFiles(WebTree tree) : out_(index(tree.out)), public_(index(tree.public_files)) {}

StaticFiles::Folder StaticFiles::index(std::span<const webassets::EmbeddedFile> files) {
  Folder folder;
  for (const webassets::EmbeddedFile& file : files) {
    folder.files.emplace(file.path, file.data);
    for (std::size_t slash = file.path.find('/'); slash != std::string_view::npos;
         slash = file.path.find('/', slash + 1)) {
      folder.folders.emplace(file.path.substr(0, slash));
    }
  }
  return folder;
}

const std::string_view* StaticFiles::find(const std::string& path) const {
  if (!ValidTreePath(path)) return nullptr;
  for (const Folder* folder : {&out_, &public_}) {
    auto found = folder->files.find(path);
    if (found != folder->files.end()) return &found->second;
  }
  return nullptr;
}

// A folder path serves the page of the same name, else the start page.
void StaticFiles::Serve(const http::Request& request, http::Reply& reply) const {
  std::string path = treePath(request);
  bool is_folder = out_.folders.contains(path) || public_.folders.contains(path);
  if (is_folder) path += ".html";
  if (const std::string_view* data = find(path)) return writeFile(reply, path, *data);
  if (path == kStartPage) return SendPlainError(reply, "404 page not found", 404);
  serveStartPage(reply);
}

void StaticFiles::serveStartPage(http::Reply& reply) const {
  auto start = out_.files.find(kStartPage);
  if (start == out_.files.end()) return SendPlainError(reply, "404 page not found", 404);
  reply.SetHeader("Content-Type", "text/html");
  reply.SetStatus(200);
  reply.mutable_body().assign(start->second);
}

}  // namespace tovik::server
