#pragma once

// The web UI's files from the tree built into the executable: "web/out/"
// first, then "web/public/"; an address without "." also finds its page
// "<path>.html"; every other miss gets the not-found page "404.html", 404.
// Hashed assets under "_next/static/" are cacheable for a year; everything
// else carries an entity tag and is revalidated. Precompressed forms are
// chosen by Accept-Encoding.

#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>

#include "server/http/reply.h"
#include "server/http/request.h"
#include "webassets/embedded_files.h"

namespace tovik::server {

// The two folders of the tree, each with paths relative to itself, and the
// compressed forms of their files.
struct WebTree {
  std::span<const webassets::EmbeddedFile> out;
  std::span<const webassets::EmbeddedFile> public_files;
  std::span<const webassets::EncodedVariant> encoded = {};
};

class StaticFiles {
 public:
  explicit StaticFiles(WebTree tree);

  // The handler of GET "/*".
  void Serve(const http::Request& request, http::Reply& reply) const;

 private:
  // The entity tag of a file's bytes, made at its first reply: a server
  // that serves nothing never reads (nor maps) the embedded files.
  struct LazyETag {
    std::once_flag once;
    std::string value;
  };
  struct StoredFile {
    std::string_view data;
    std::string_view gzip;
    std::string_view brotli;
    std::unique_ptr<LazyETag> etag = std::make_unique<LazyETag>();
    std::string type;          // set on every reply; "" leaves it to sniffing
    std::string sniffed_type;  // what sniffing gives, sent with a compressed form
    bool immutable = false;
    const std::string& ETag() const;
  };
  struct Folder {
    std::unordered_map<std::string_view, StoredFile> files;
  };

  static Folder index(std::span<const webassets::EmbeddedFile> files,
                      std::span<const webassets::EncodedVariant> encoded);
  const StoredFile* find(const std::string& path) const;
  void serveNotFoundPage(http::Reply& reply) const;

  Folder out_;
  Folder public_;
};

// Whether the path has no empty, "." or ".." element and no leading or
// trailing "/".
bool ValidTreePath(std::string_view path);

// "text/css", "application/javascript", "image/svg+xml", "image/png",
// "image/x-icon" by the path's end (letter case matters); "" for others.
std::string_view ContentTypeFor(std::string_view path);

}  // namespace tovik::server
