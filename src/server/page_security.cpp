#include "server/page_security.h"

#include <openssl/evp.h>

#include <algorithm>
#include <set>

#include "server/auth.h"

namespace tovik::server {

namespace {

std::string base64SHA256(std::string_view text) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  EVP_Digest(text.data(), text.size(), digest, &size, EVP_sha256(), nullptr);
  std::string encoded(4 * ((size + 2) / 3) + 1, '\0');
  int written = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(encoded.data()), digest, static_cast<int>(size));
  encoded.resize(static_cast<std::size_t>(std::max(written, 0)));
  return encoded;
}

std::string joined(const std::set<std::string>& sources) {
  std::string text;
  for (const std::string& source : sources) text += " " + source;
  return text;
}

std::string loginPage() {
  http::Reply reply;
  ShowLoginForm(reply, true);
  return reply.body();
}

}  // namespace

std::vector<std::string> InlineHashes(std::string_view html, std::string_view tag) {
  std::vector<std::string> hashes;
  const std::string open = "<" + std::string(tag);
  const std::string close = "</" + std::string(tag) + ">";
  for (std::size_t at = html.find(open); at != std::string_view::npos; at = html.find(open, at + 1)) {
    std::size_t after = at + open.size();
    if (after >= html.size() || (html[after] != '>' && html[after] != ' ' && html[after] != '\n')) continue;
    std::size_t tag_end = html.find('>', after);
    if (tag_end == std::string_view::npos) break;
    std::string_view attributes = html.substr(after, tag_end - after);
    std::size_t content_end = html.find(close, tag_end + 1);
    if (content_end == std::string_view::npos) break;
    if (attributes.find("src=") == std::string_view::npos) {
      hashes.push_back("'sha256-" + base64SHA256(html.substr(tag_end + 1, content_end - tag_end - 1)) + "'");
    }
    at = content_end;
  }
  return hashes;
}

PageSecurity::PageSecurity(std::span<const webassets::EmbeddedFile> pages) {
  std::set<std::string> scripts;
  auto collect = [&](std::string_view html) {
    for (std::string& hash : InlineHashes(html, "script")) scripts.insert(std::move(hash));
  };
  for (const webassets::EmbeddedFile& page : pages) {
    if (page.path.ends_with(".html")) collect(page.data);
  }
  collect(loginPage());
  // Styles: the UI's libraries (the scroll lock of dialogs, the toasts, the
  // terminal) add <style> elements with run-time contents, which no hash can
  // name; a style cannot run code, scripts stay limited to their hashes.
  policy_ = "default-src 'self'; script-src 'self'" + joined(scripts) +
            "; style-src 'self' 'unsafe-inline'; img-src 'self' data:; connect-src 'self'; object-src 'none'; "
            "base-uri 'self'; form-action 'self'; frame-ancestors 'none'";
}

void PageSecurity::Apply(http::Reply& reply) const {
  reply.SetHeader("Content-Security-Policy", policy_);
  reply.SetHeader("X-Frame-Options", "DENY");
  reply.SetHeader("X-Content-Type-Options", "nosniff");
  reply.SetHeader("Referrer-Policy", "same-origin");
}

http::Middleware PageSecurity::Middleware() const {
  return [this](http::Handler next) -> http::Handler {
    return [this, next = std::move(next)](http::Request& request, http::Reply& reply) {
      next(request, reply);
      Apply(reply);
    };
  };
}

}  // namespace tovik::server
