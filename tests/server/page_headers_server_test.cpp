// The security headers of the replies that serve the web UI, the policy's
// hashes of inline scripts and styles, and "no-store" on the reply with the
// API key.

#include <gtest/gtest.h>

#include <regex>
#include <string>

#include "libvirtclient/standby_client.h"
#include "server/page_security.h"
#include "support/http_client.h"
#include "support/running_server.h"

namespace tovik::server {
namespace {

using testsupport::CurlClient;
using testsupport::HttpResult;
using testsupport::RunningServer;

TEST(PageSecurityTest, InlineScriptsAndStylesAreHashedAndLinkedOnesAreNot) {
  const std::string page =
      "<html><head><script>alert(1)</script><script type=\"module\" src=\"/a.js\"></script>"
      "<style>b{}</style><link rel=\"stylesheet\" href=\"/a.css\"></head><body><scripts></scripts></body></html>";
  EXPECT_EQ(InlineHashes(page, "script"),
            std::vector<std::string>{"'sha256-bhHHL3z2vDgxUt0W3dWQOrprscmda2Y5pLsLg4GF+pI='"});
  EXPECT_EQ(InlineHashes(page, "style"),
            std::vector<std::string>{"'sha256-7yqHVAesot11p6HczDsgKRipvI5UPgs97z80zNXlans='"});
  const webassets::EmbeddedFile pages[] = {{"index.html", page}, {"a.js", "<script>alert(2)</script>"}};
  PageSecurity security(pages);
  EXPECT_NE(security.policy().find("script-src 'self' 'sha256-bhHHL3z2vDgxUt0W3dWQOrprscmda2Y5pLsLg4GF+pI='"),
            std::string::npos)
      << security.policy();
  EXPECT_EQ(security.policy().find("4axlHpxgDbFzJObpXPFZgZhULrEGgJiud3OwxN9unHg="), std::string::npos) << "not a page";
  EXPECT_EQ(security.policy().find("unsafe-eval"), std::string::npos) << security.policy();
  EXPECT_NE(security.policy().find("; style-src 'self' 'unsafe-inline';"), std::string::npos) << security.policy();
}

TEST(PageSecurityTest, EveryReplyServingTheUiCarriesTheHeaders) {
  libvirtclient::StandByClient client;
  RunningServer server(client);
  CurlClient curl;
  const std::string form = "Content-Type: application/x-www-form-urlencoded";
  HttpResult login = curl.Request("POST", server.URL("/login"), {form}, std::string("passphrase=correct+horse"));
  ASSERT_EQ(login.status, 303);
  std::smatch match;
  std::string set_cookie = login.Header("set-cookie");
  ASSERT_TRUE(std::regex_search(set_cookie, match, std::regex("tovik_session=([0-9a-f]{64})")));
  const std::string cookie = "Cookie: tovik_session=" + match[1].str();
  struct Case {
    std::string name;
    HttpResult result;
    int status;
  };
  const Case cases[] = {
      {"start page", curl.Request("GET", server.URL("/"), {cookie}), 200},
      {"vms page", curl.Request("GET", server.URL("/vms.html"), {cookie}), 200},
      {"asset", curl.Request("GET", server.URL("/_next/static/chunks/main.js"), {cookie}), 200},
      {"login page", curl.Request("GET", server.URL("/vms.html")), 200},
      {"failed login", curl.Request("POST", server.URL("/login"), {form}, std::string("passphrase=wrong")), 200},
      {"login", login, 303},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.result.status, c.status) << c.name;
    std::string policy = c.result.Header("content-security-policy");
    EXPECT_TRUE(policy.starts_with("default-src 'self'; ")) << c.name << ": " << policy;
    EXPECT_NE(policy.find("; img-src 'self' data:;"), std::string::npos) << c.name << ": " << policy;
    EXPECT_NE(policy.find("; connect-src 'self';"), std::string::npos) << c.name << ": " << policy;
    EXPECT_NE(policy.find("frame-ancestors 'none'"), std::string::npos) << c.name << ": " << policy;
    EXPECT_TRUE(std::regex_search(policy, std::regex("; script-src 'self'( 'sha256-[^']+')*; ")))
        << c.name << ": " << policy;
    EXPECT_EQ(c.result.Header("x-content-type-options"), "nosniff") << c.name;
    EXPECT_EQ(c.result.Header("referrer-policy"), "same-origin") << c.name;
    EXPECT_EQ(c.result.Header("x-frame-options"), "DENY") << c.name;
  }
  HttpResult key = curl.Request("GET", server.URL("/api/api-key"),
                                {std::string("Authorization: Bearer ") + testsupport::kTestAPIKey});
  EXPECT_EQ(key.status, 200);
  EXPECT_EQ(key.body, testsupport::kTestAPIKey);
  EXPECT_EQ(key.Header("cache-control"), "no-store");
}

}  // namespace
}  // namespace tovik::server
