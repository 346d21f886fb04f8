#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

#include "libvirtclient/standby_client.h"
#include "support/http_client.h"
#include "support/running_server.h"

namespace tovik::server {
namespace {

using testsupport::CurlClient;
using testsupport::HttpResult;
using testsupport::RunningServer;

class StaticFilesHttpTest : public ::testing::Test {
 protected:
  void SetUp() override {
    HttpResult answer = curl_.Request("POST", server_.URL("/login"), {}, std::string("passphrase=correct+horse"));
    std::smatch match;
    std::string cookie = answer.Header("set-cookie");
    // The session value must be exactly 64 lower-case hex digits. A fatal failure here keeps the
    // test body from running without a cookie.
    ASSERT_TRUE(std::regex_search(cookie, match, std::regex("tovik_session=([0-9a-f]{64})")));
    cookie_ = "Cookie: tovik_session=" + match[1].str();
  }

  libvirtclient::StandByClient client_;
  RunningServer server_{client_};
  CurlClient curl_;
  std::string cookie_;
};

struct HttpStaticCase {
  std::string path;
  int status;
  std::string type;
  std::string body_part;
};

TEST_F(StaticFilesHttpTest, TypesTypedAddressesAndNotFoundOverHTTP) {
  const std::string html = "text/html; charset=utf-8";
  const std::vector<HttpStaticCase> cases = {
      {"/", 200, html, "start page"},
      {"/index.html", 200, html, "start page"},
      {"/vms.html", 200, html, "vm list"},
      {"/vms", 200, html, "vm list"},
      {"/vms/create", 200, html, "create vm"},
      {"/vms/detail?id=0b1c2d3e-0000-4000-8000-000000000001", 200, html, "vm detail"},
      {"/favicon.ico", 200, "image/x-icon", "icon"},
      {"/_next/static/css/app.css", 200, "text/css", "color"},
      {"/site.webmanifest", 200, "text/plain; charset=utf-8", "Tovik"},
      {"/analytics", 404, html, "not found page"},
      {"/no-such-page", 404, html, "not found page"},
      {"/no-such-file.js", 404, html, "not found page"},
      {"/Favicon.ICO", 404, html, "not found page"},
  };
  for (const auto& c : cases) {
    HttpResult answer = curl_.Request("GET", server_.URL(c.path), {cookie_});
    EXPECT_EQ(answer.status, c.status) << c.path;
    EXPECT_EQ(answer.Header("content-type"), c.type) << c.path;
    EXPECT_NE(answer.body.find(c.body_part), std::string::npos) << c.path;
  }
}

TEST_F(StaticFilesHttpTest, ClimbingOutOfTheTreeGetsTheNotFoundPage) {
  for (const char* target : {"/../../etc/passwd", "/%2e%2e/%2e%2e/etc/passwd", "//etc/passwd"}) {
    testsupport::RawConnection connection(server_.port());
    ASSERT_TRUE(connection.Send(std::string("GET ") + target + " HTTP/1.1\r\nHost: x\r\n" + cookie_ + "\r\n\r\n"));
    std::string reply = connection.ReadReply();
    EXPECT_EQ(testsupport::StatusOf(reply), 404) << target;
    EXPECT_EQ(testsupport::BodyOf(reply), "<!DOCTYPE html><html><body>not found page</body></html>") << target;
  }
}

TEST_F(StaticFilesHttpTest, RevalidationAndCacheHeadersOverHTTP) {
  HttpResult page = curl_.Request("GET", server_.URL("/vms.html"), {cookie_});
  EXPECT_EQ(page.Header("cache-control"), "no-cache");
  std::string etag = page.Header("etag");
  ASSERT_FALSE(etag.empty());
  HttpResult again = curl_.Request("GET", server_.URL("/vms.html"), {cookie_, "If-None-Match: " + etag});
  EXPECT_EQ(again.status, 304);
  EXPECT_EQ(again.body, "");
  EXPECT_EQ(again.Header("etag"), etag);
  // The tag came from vms.html, so the server must send index.html in full rather than answer 304.
  HttpResult other = curl_.Request("GET", server_.URL("/index.html"), {cookie_, "If-None-Match: " + etag});
  EXPECT_EQ(other.status, 200) << "another file's tag does not match";
  HttpResult asset = curl_.Request("GET", server_.URL("/_next/static/css/app.css"), {cookie_});
  EXPECT_EQ(asset.Header("cache-control"), "public, max-age=31536000, immutable");
}

TEST(StaticFilesHttp, WithoutStartPageAMissIsNotFound) {
  libvirtclient::StandByClient client;
  RunningServer server(client, {.with_start_page = false});
  CurlClient curl;
  HttpResult login = curl.Request("POST", server.URL("/login"), {}, std::string("passphrase=correct+horse"));
  std::string cookie = "Cookie: " + login.Header("set-cookie").substr(0, 78);
  HttpResult answer = curl.Request("GET", server.URL("/index.html"), {cookie});
  EXPECT_EQ(answer.status, 404);
  EXPECT_EQ(answer.body, "404 page not found\n");
}

}  // namespace
}  // namespace tovik::server
