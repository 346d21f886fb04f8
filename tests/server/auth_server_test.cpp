#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

#include "libvirtclient/standby_client.h"
#include "server/passphrase.h"
#include "support/http_client.h"
#include "support/running_server.h"

namespace tovik::server {
namespace {

using testsupport::CurlClient;
using testsupport::HttpResult;
using testsupport::kTestAPIKey;
using testsupport::kTestPassphrase;
using testsupport::RunningServer;

const std::string kKey = kTestAPIKey;

class AuthTest : public ::testing::Test {
 protected:
  HttpResult get(const std::string& path, const std::vector<std::string>& headers = {}) {
    return curl_.Request("GET", server_.URL(path), headers);
  }
  // The body goes out as given, so callers encode it themselves; "+" stands for a space.
  HttpResult login(const std::string& body) {
    return curl_.Request("POST", server_.URL("/login"), {"Content-Type: application/x-www-form-urlencoded"}, body);
  }
  // Logs in with the passphrase and returns the session id.
  std::string session() {
    HttpResult answer = login(std::string("passphrase=") + "correct+horse");
    std::smatch match;
    // Kept in a named variable because smatch holds iterators into the searched string, which must
    // outlive it.
    std::string cookie = answer.Header("set-cookie");
    // Without a cookie of the expected shape the result is "", which callers can assert on before
    // using the id.
    if (!std::regex_search(cookie, match, std::regex("tovik_session=([0-9a-f]{64})"))) return "";
    return match[1];
  }

  libvirtclient::StandByClient client_;
  RunningServer server_{client_};
  CurlClient curl_;
};

struct HeaderCase {
  std::string name;
  std::vector<std::string> headers;
  int status;
};

TEST_F(AuthTest, BearerAndCookieRules) {
  std::string id = session();
  ASSERT_FALSE(id.empty());
  const std::string cookie = "Cookie: tovik_session=" + id;
  // Either proof is enough: a bad Authorization header does not shut out a valid cookie. The
  // scheme is matched with its case and exactly one space, so "bearer" and a double space are
  // refused on their own.
  const std::vector<HeaderCase> cases = {
      {"bearer", {"Authorization: Bearer " + kKey}, 200},
      {"lower-case scheme", {"Authorization: bearer " + kKey}, 401},
      {"lower-case scheme with cookie", {"Authorization: bearer " + kKey, cookie}, 200},
      {"two spaces", {"Authorization: Bearer  " + kKey}, 401},
      {"empty key", {"Authorization: Bearer "}, 401},
      {"wrong key", {"Authorization: Bearer " + std::string(64, '0')}, 401},
      {"wrong key and valid cookie", {"Authorization: Bearer wrong", cookie}, 200},
      {"cookie alone", {cookie}, 200},
      {"unknown cookie", {"Cookie: tovik_session=" + std::string(64, 'a')}, 401},
      {"nothing", {}, 401},
  };
  for (const auto& c : cases) EXPECT_EQ(get("/api/api-key", c.headers).status, c.status) << c.name;
}

// HTTP itself strips white space at the end of a field value, so a trailing
// space sent on the wire never reaches the guard (the unit test covers the
// guard's own rule); what the guard sees is the bare key.
TEST_F(AuthTest, TrailingWhiteSpaceOnTheWireIsStrippedByHTTP) {
  // Raw bytes keep the spacing under the test's control. Both requests share one connection, so
  // the first reply is read before the second request is sent.
  testsupport::RawConnection connection(server_.port());
  ASSERT_TRUE(connection.Send("GET /api/api-key HTTP/1.1\r\nHost: x\r\nAuthorization: Bearer " + kKey + " \r\n\r\n"));
  EXPECT_EQ(testsupport::StatusOf(connection.ReadReply()), 200);
  // This space is inside the value, so HTTP leaves it alone and the guard compares the key plus "
  // x".
  ASSERT_TRUE(connection.Send("GET /api/api-key HTTP/1.1\r\nHost: x\r\nAuthorization: Bearer " + kKey + " x\r\n\r\n"));
  EXPECT_EQ(testsupport::StatusOf(connection.ReadReply()), 401);
}

TEST_F(AuthTest, LoginFlow) {
  HttpResult page = get("/vms.html");
  // A visitor without a session gets the form under the requested path with status 200, not a
  // redirect to /login.
  EXPECT_EQ(page.status, 200);
  EXPECT_EQ(page.Header("content-type"), "text/html");
  EXPECT_NE(page.body.find("Tovik - Login"), std::string::npos);
  EXPECT_EQ(page.body.find("Invalid passphrase"), std::string::npos);

  HttpResult answer = login("passphrase=correct+horse");
  // 303 makes the browser fetch the target with GET, so reloading that page does not post the
  // passphrase again.
  EXPECT_EQ(answer.status, 303);
  EXPECT_EQ(answer.Header("location"), "/");
  std::string cookie = answer.Header("set-cookie");
  EXPECT_TRUE(std::regex_match(cookie, std::regex("tovik_session=[0-9a-f]{64}; Path=/; Max-Age=86400; HttpOnly; "
                                                  "SameSite=Lax")))
      << cookie;
  // "tovik_session=" is 14 characters long, and the 64 digits of the id follow it.
  std::string id = cookie.substr(14, 64);
  HttpResult logged_in = get("/vms.html", {"Cookie: tovik_session=" + id});
  EXPECT_NE(logged_in.body.find("vm list"), std::string::npos);
}

TEST_F(AuthTest, WrongEmptyOrOddPassphrasesShowTheErrorLine) {
  // "%ff%fe%00" is valid percent-encoding of odd bytes, so it counts as a wrong passphrase and not
  // as a broken form. A missing field is treated the same way.
  for (const char* body :
       {"passphrase=wrong", "passphrase=", "other=1", "passphrase=%ff%fe%00", "passphrase=correct"}) {
    HttpResult answer = login(body);
    EXPECT_EQ(answer.status, 200) << body;
    EXPECT_NE(answer.body.find("Invalid passphrase"), std::string::npos) << body;
    EXPECT_EQ(answer.Header("set-cookie"), "") << body;
  }
  // A failed login must not leave a session behind on the server.
  EXPECT_EQ(server_.server().sessions().Size(), 0u);
}

TEST_F(AuthTest, BadFormDataIs400) {
  // "zz" is not hexadecimal, so the form cannot be decoded and there is no passphrase to judge;
  // hence 400 and not the error line.
  HttpResult answer = login("passphrase=%zz");
  EXPECT_EQ(answer.status, 400);
  EXPECT_EQ(answer.body, "Invalid form data\n");
}

TEST_F(AuthTest, LoginPostWhileLoggedInIs405) {
  std::string id = session();
  HttpResult answer = curl_.Request("POST", server_.URL("/login"),
                                    {"Cookie: tovik_session=" + id, "Content-Type: application/x-www-form-urlencoded"},
                                    std::string("passphrase=correct+horse"));
  // With a valid session, the post is no longer taken as a login attempt, and this path then
  // allows just GET.
  EXPECT_EQ(answer.status, 405);
  EXPECT_EQ(answer.Headers("allow"), std::vector<std::string>{"GET"});
}

TEST_F(AuthTest, WithoutSessionScriptsGetTheLoginPage) {
  // Without a session the path makes no difference here, not even for a script or an icon: the
  // answer is the HTML form. The PUT below shows the same for another method.
  for (const char* path : {"/_next/static/anything.js", "/", "/favicon.ico", "/login"}) {
    HttpResult answer = get(path);
    EXPECT_EQ(answer.status, 200) << path;
    EXPECT_NE(answer.body.find("Tovik - Login"), std::string::npos) << path;
  }
  HttpResult put = curl_.Request("PUT", server_.URL("/anything"));
  EXPECT_NE(put.body.find("Tovik - Login"), std::string::npos);
}

TEST_F(AuthTest, ExpiredSessionIs401AndLeavesTheMap) {
  std::string id = session();
  ASSERT_FALSE(id.empty());
  // One second past the cookie's Max-Age of 86400.
  server_.Advance(std::chrono::seconds(86401));
  EXPECT_EQ(get("/api/api-key", {"Cookie: tovik_session=" + id}).status, 401);
  // The expired entry may still be in the map when the reply arrives, so the test waits for the
  // removal before looking.
  server_.server().sessions().WaitForRemovals();
  EXPECT_FALSE(server_.server().sessions().Contains(id));
  // A fresh session, as the first is gone. It shows that expiry on a page path leads to the form,
  // where the API path gave 401.
  std::string id2 = session();
  server_.Advance(std::chrono::seconds(86401));
  HttpResult page = get("/vms.html", {"Cookie: tovik_session=" + id2});
  EXPECT_NE(page.body.find("Tovik - Login"), std::string::npos);
}

TEST(AuthBcrypt, ABcryptHashLogsIn) {
  libvirtclient::StandByClient client;
  RunningServer server(client, {.passphrase_hash = *HashPassphrase(kTestPassphrase, 4)});
  CurlClient curl;
  HttpResult answer = curl.Request("POST", server.URL("/login"), {}, std::string("passphrase=correct%20horse"));
  EXPECT_EQ(answer.status, 303);
  HttpResult wrong = curl.Request("POST", server.URL("/login"), {}, std::string("passphrase=correct"));
  EXPECT_EQ(wrong.status, 200);
}

TEST(AuthBcrypt, TheQueryCountsWhenTheBodyHasNoPassphrase) {
  libvirtclient::StandByClient client;
  RunningServer server(client);
  CurlClient curl;
  HttpResult answer = curl.Request("POST", server.URL("/login?passphrase=correct+horse"), {}, std::string("x=1"));
  EXPECT_EQ(answer.status, 303);
  HttpResult body_first =
      curl.Request("POST", server.URL("/login?passphrase=correct+horse"),
                   {"Content-Type: application/x-www-form-urlencoded"}, std::string("passphrase=wrong"));
  EXPECT_EQ(body_first.status, 200) << "the body's value comes before the query's";
}

}  // namespace
}  // namespace tovik::server
