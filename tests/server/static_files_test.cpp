#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "server/static_files.h"
#include "support/running_server.h"

namespace tovik::server {
namespace {

constexpr const char* kStart = "<!DOCTYPE html><html><body>start page</body></html>";

struct StaticCase {
  std::string target;
  int status;
  std::string type;  // "" for none set (left to sniffing)
  std::string body_part;
};

http::Reply serve(const StaticFiles& files, const std::string& target) {
  http::Reply reply;
  auto request = http::Request::Make("GET", target);
  EXPECT_TRUE(request) << target;
  if (request) files.Serve(*request, reply);
  return reply;
}

TEST(StaticFiles, LookupTypedAddressesAndTypes) {
  auto tree = testsupport::FakeWebTree();
  std::vector<webassets::EmbeddedFile> public_tree = {{"only-public.png", "\x89PNG\r\n\x1a\npublic"},
                                                      {"vms.html", "public copy"}};
  StaticFiles files(WebTree{tree, public_tree});
  const std::string html = "text/html; charset=utf-8";
  const std::vector<StaticCase> cases = {
      {"/", 200, "", "start page"},
      {"/index.html", 200, "", "start page"},
      {"/vms.html", 200, "", "vm list"},
      {"/vms/create.html", 200, "", "create vm"},
      {"/favicon.ico", 200, "image/x-icon", "icon"},
      {"/tovik.svg", 200, "image/svg+xml", "<svg"},
      {"/android-chrome-192x192.png", 200, "image/png", "PNG"},
      {"/_next/static/css/app.css", 200, "text/css", "color: black"},
      {"/_next/static/chunks/main.js", 200, "application/javascript", "console.log"},
      {"/site.webmanifest", 200, "", "Tovik"},
      {"/only-public.png", 200, "image/png", "public"},
      // Typed addresses: the page of the same name, the query left to the page.
      {"/vms", 200, "", "vm list"},
      {"/vms/create", 200, "", "create vm"},
      {"/vms/detail?id=0b1c2d3e-0000-4000-8000-000000000001", 200, "", "vm detail"},
      {"/vms/create?from=template", 200, "", "create vm"},
      {"/index", 200, "", "start page"},
      // Everything else that names no file: the not-found page, 404.
      {"/analytics", 404, html, "not found page"},
      {"/no-such-page", 404, html, "not found page"},
      {"/no-such-file.js", 404, html, "not found page"},
      {"/Favicon.ICO", 404, html, "not found page"},
      {"/FAVICON.ico", 404, html, "not found page"},
      {"/VMS", 404, html, "not found page"},
      {"/vms/", 404, html, "not found page"},
      {"/vms/create/", 404, html, "not found page"},
      {"/vms.html.html", 404, html, "not found page"},
      {"/../../etc/passwd", 404, html, "not found page"},
      {"/../vms", 404, html, "not found page"},
      {"//vms.html", 404, html, "not found page"},
      {"//vms", 404, html, "not found page"},
      {"/vms.html/", 404, html, "not found page"},
      {"/./vms.html", 404, html, "not found page"},
      {"/%2e%2e/vms.html", 404, html, "not found page"},
      {"/_next", 404, html, "not found page"},
      {"/_next/static", 404, html, "not found page"},
  };
  for (const auto& c : cases) {
    http::Reply reply = serve(files, c.target);
    EXPECT_EQ(reply.status(), c.status) << c.target;
    EXPECT_EQ(reply.headers().Get("Content-Type"), c.type) << c.target;
    EXPECT_NE(reply.body_view().find(c.body_part), std::string::npos) << c.target << ": " << reply.body_view();
  }
  EXPECT_EQ(serve(files, "/").body_view(), kStart);
  http::Reply missing = serve(files, "/storage");
  EXPECT_EQ(missing.headers().Get("Cache-Control"), "no-cache");
  EXPECT_EQ(missing.headers().Get("ETag"), "") << "a not-found page is never revalidated into a 304";
}

TEST(StaticFiles, WithoutItsPagesEveryMissIsPlainNotFound) {
  auto tree = testsupport::FakeWebTree();
  std::erase_if(
      tree, [](const webassets::EmbeddedFile& file) { return file.path == "index.html" || file.path == "404.html"; });
  StaticFiles files(WebTree{tree, {}});
  for (const char* target : {"/", "/index.html", "/nothing", "/../x", "/index"}) {
    http::Reply reply = serve(files, target);
    EXPECT_EQ(reply.status(), 404) << target;
    EXPECT_EQ(reply.body_view(), "404 page not found\n");
    EXPECT_EQ(reply.headers().Get("X-Content-Type-Options"), "nosniff");
  }
  EXPECT_EQ(serve(files, "/vms.html").status(), 200);
  EXPECT_EQ(serve(files, "/vms").status(), 200);
}

TEST(ValidTreePath, Cases) {
  EXPECT_TRUE(ValidTreePath("index.html"));
  EXPECT_TRUE(ValidTreePath("_next/static/a.js"));
  // Only elements that are exactly "." or ".." are refused, so three dots are an ordinary name.
  // The list below also refuses empty elements, which come from a leading, trailing or doubled
  // slash.
  EXPECT_TRUE(ValidTreePath("..."));
  for (const char* bad : {"", "/index.html", "index.html/", "a//b", ".", "..", "a/./b", "a/../b", "../etc/passwd"}) {
    EXPECT_FALSE(ValidTreePath(bad)) << bad;
  }
}

TEST(ContentTypeFor, BySuffixWithLetterCase) {
  EXPECT_EQ(ContentTypeFor("a.css"), "text/css");
  EXPECT_EQ(ContentTypeFor("a.js"), "application/javascript");
  EXPECT_EQ(ContentTypeFor("a.svg"), "image/svg+xml");
  EXPECT_EQ(ContentTypeFor("a.png"), "image/png");
  EXPECT_EQ(ContentTypeFor("a.ico"), "image/x-icon");
  // Suffixes are matched by exact letter case. The empty result means that no type is set, which
  // leaves .html and .json files to sniffing.
  EXPECT_EQ(ContentTypeFor("a.CSS"), "");
  EXPECT_EQ(ContentTypeFor("a.html"), "");
  EXPECT_EQ(ContentTypeFor("a.json"), "");
}

}  // namespace
}  // namespace tovik::server
