#pragma once

// The headers of every reply that serves the web UI (pages, assets, the
// login page): a Content-Security-Policy that allows the UI's own origin and
// the exact inline scripts of its pages (by hash), nothing framed,
// no sniffing, no referrer to other sites. And the header of a reply that
// carries a secret.

#include <span>
#include <string>
#include <string_view>

#include "server/http/reply.h"
#include "server/http/router.h"
#include "webassets/embedded_files.h"

namespace tovik::server {

// The base64 SHA-256 hashes ("'sha256-…'") of the inline elements of that
// tag ("script" or "style") in an HTML page; a <script src=…> is not inline.
std::vector<std::string> InlineHashes(std::string_view html, std::string_view tag);

class PageSecurity {
 public:
  // The policy allows the inline scripts of the pages of the tree (every
  // ".html" file) and of the login page.
  explicit PageSecurity(std::span<const webassets::EmbeddedFile> pages);

  const std::string& policy() const { return policy_; }
  void Apply(http::Reply& reply) const;
  // A middleware that applies the headers to every reply of its group.
  http::Middleware Middleware() const;

 private:
  std::string policy_;
};

}  // namespace tovik::server
