// Who may do what: named tokens of each scope against every route of the
// route table, token expiry on an injected clock, tokens made, revoked and
// the key rotated behind a running server's back (the settings file, as the
// command line does it), and the token endpoints. A real server on 127.0.0.1
// over the stand-by client: the handlers answer without a hypervisor.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <memory>
#include <regex>
#include <string>
#include <thread>

#include <nlohmann/json.hpp>

#include "libvirtclient/standby_client.h"
#include "server/access/access_file.h"
#include "server/passphrase.h"
#include "server/routes.h"
#include "support/http_client.h"
#include "support/running_server.h"

namespace tovik::server {
namespace {

using namespace std::chrono_literals;
using testsupport::CurlClient;
using testsupport::HttpResult;
using testsupport::kTestAPIKey;
using testsupport::RunningServer;
using testsupport::RunningServerOptions;

constexpr std::int64_t kStart = 1'800'000'000;

std::string bearer(const std::string& secret) { return "Authorization: Bearer " + secret; }

// The route's pattern with every parameter filled in.
std::string concretePath(std::string_view pattern) {
  static const std::regex parameter(R"(\{uuid\})");
  std::string path = std::regex_replace(std::string(pattern), parameter, "7a6c2f4e-0000-4000-8000-000000000001");
  return std::regex_replace(path, std::regex(R"(\{[A-Za-z]+\})"), "tovik-test-x");
}

class AccessTest : public ::testing::Test {
 protected:
  void start() {
    RunningServerOptions options;
    options.auth.token_clock = [this] { return now_.load(); };
    server_ = std::make_unique<RunningServer>(client_, options);
  }

  std::string makeToken(const std::string& name, Scope scope, std::int64_t days = 0) {
    auto created = CreateNamedToken(server_->settings_path(), name, scope, days, now_.load());
    EXPECT_TRUE(created) << created.error().message();
    return created ? created->secret : "";
  }

  HttpResult call(const std::string& method, const std::string& path, const std::string& secret,
                  const std::optional<std::string>& body = std::nullopt) {
    return curl_.Request(method, server_->URL(path), {bearer(secret), "Content-Type: application/json"}, body);
  }

  // Polls (at most 1 s) until the secret gets this status on GET /api/vms.
  bool becomes(const std::string& secret, long status) {
    auto deadline = std::chrono::steady_clock::now() + 1s;
    do {
      if (call("GET", "/api/vms", secret).status == status) return true;
      std::this_thread::sleep_for(20ms);
    } while (std::chrono::steady_clock::now() < deadline);
    return false;
  }

  std::atomic<std::int64_t> now_{kStart};
  libvirtclient::StandByClient client_;
  std::unique_ptr<RunningServer> server_;
  CurlClient curl_;
};

// Every route of the table with a read, an operate and an admin token: the
// route runs (any answer but the refusal) exactly when the token's scope
// covers the route's, else 403 with the refusal naming scope, method and path.
TEST_F(AccessTest, EveryRouteAnswersEachScopeAsItsTableEntryDeclares) {
  start();
  const std::pair<Scope, std::string> tokens[] = {{Scope::kRead, makeToken("reader", Scope::kRead)},
                                                  {Scope::kOperate, makeToken("operator", Scope::kOperate)},
                                                  {Scope::kAdmin, makeToken("admin", Scope::kAdmin)}};
  server_->server().credentials().Reload();
  curl_.SetTimeout(1500ms);  // the event and console streams stay open when allowed
  int refused = 0;
  int allowed = 0;
  for (const RouteSpec& route : APIRoutes()) {
    if (route.path == "/api/api-key/rotate") continue;  // its own test below
    const std::string path = concretePath(route.path);
    for (const auto& [scope, secret] : tokens) {
      const std::string what = std::string(ScopeName(scope)) + " " + std::string(route.method) + " " + path;
      HttpResult answer = call(std::string(route.method), path, secret, route.method == "GET" ? "" : "{}");
      const std::string refusal = "{\"error\": \"token scope " + std::string(ScopeName(scope)) + " does not allow " +
                                  std::string(route.method) + " " + path + "\"}\n";
      if (ScopeAllows(scope, route.scope)) {
        ++allowed;
        EXPECT_NE(answer.body, refusal) << what;
        EXPECT_NE(answer.status, 401) << what;
      } else {
        ++refused;
        EXPECT_EQ(answer.status, 403) << what;
        EXPECT_EQ(answer.body, refusal) << what;
      }
    }
  }
  EXPECT_GT(refused, 40);
  EXPECT_GT(allowed, 80);
}

// The scopes the table must give the routes people rely on, written out
// apart from the table so a slip in it shows.
TEST_F(AccessTest, TheRouteTableGivesTheExpectedScopes) {
  struct Case {
    std::string method;
    std::string path;
    Scope scope;
  } cases[] = {
      {"GET", "/api/vms", Scope::kRead},
      {"GET", "/api/events", Scope::kRead},
      {"GET", "/api/metrics/host", Scope::kRead},
      {"GET", "/api/activity", Scope::kRead},
      {"GET", "/api/api-key", Scope::kAdmin},
      {"GET", "/api/tokens", Scope::kAdmin},
      {"POST", "/api/vms/{uuid}/action", Scope::kOperate},
      {"GET", "/api/vms/{uuid}/serial-console", Scope::kOperate},
      {"POST", "/api/vms/{uuid}/snapshots", Scope::kOperate},
      {"POST", "/api/vms/{uuid}/snapshots/{snapshotName}/revert", Scope::kOperate},
      {"DELETE", "/api/vms/{uuid}/snapshots/{snapshotName}", Scope::kAdmin},
      {"POST", "/api/vms", Scope::kAdmin},
      {"DELETE", "/api/vms/{uuid}", Scope::kAdmin},
      {"POST", "/api/bridges", Scope::kAdmin},
      {"POST", "/api/images/import-from-path", Scope::kAdmin},
      {"POST", "/api/tokens", Scope::kAdmin},
  };
  for (const Case& c : cases) {
    bool found = false;
    for (const RouteSpec& route : APIRoutes()) {
      if (route.method != c.method || route.path != c.path) continue;
      found = true;
      EXPECT_EQ(ScopeName(route.scope), ScopeName(c.scope)) << c.method << " " << c.path;
    }
    EXPECT_TRUE(found) << c.method << " " << c.path;
  }
  for (const RouteSpec& route : APIRoutes()) {
    if (route.method != "GET") {
      EXPECT_NE(route.scope, Scope::kRead) << route.method << " " << route.path;
    }
    EXPECT_NE(route.scope, Scope::kPublic) << route.path;
  }
}

TEST_F(AccessTest, TokensExpireOnTheirDay) {
  start();
  std::string secret = makeToken("short", Scope::kRead, 2);
  server_->server().credentials().Reload();
  EXPECT_EQ(call("GET", "/api/vms", secret).status, 500) << "accepted (the stand-by client answers 500)";
  now_ = kStart + 2 * 86400 - 1;
  EXPECT_EQ(call("GET", "/api/vms", secret).status, 500);
  now_ = kStart + 2 * 86400;
  HttpResult expired = call("GET", "/api/vms", secret);
  EXPECT_EQ(expired.status, 401);
  EXPECT_EQ(expired.body, "{\"error\": \"Authentication required. Use API key or login via web UI\"}\n");
}

TEST_F(AccessTest, ARunningServerSeesTokensAndKeysChangedInTheFileWithinASecond) {
  start();
  std::string secret = makeToken("script", Scope::kRead);
  EXPECT_TRUE(becomes(secret, 500)) << "a new token";
  ASSERT_TRUE(RevokeNamedToken(server_->settings_path(), "script"));
  EXPECT_TRUE(becomes(secret, 401)) << "a revoked token";
  auto rotated = RotateAPIKey(server_->settings_path());
  ASSERT_TRUE(rotated);
  EXPECT_TRUE(becomes(kTestAPIKey, 401)) << "the old key";
  EXPECT_EQ(call("GET", "/api/vms", *rotated).status, 500) << "the new key";
  HttpResult key = call("GET", "/api/api-key", *rotated);
  EXPECT_EQ(key.body, *rotated);
}

TEST_F(AccessTest, TheAPIKeyRotatedThroughTheAPIIsRefusedAtOnce) {
  start();
  HttpResult rotated = call("POST", "/api/api-key/rotate", kTestAPIKey);
  ASSERT_EQ(rotated.status, 200) << rotated.body;
  ASSERT_EQ(rotated.body.size(), 64u);
  EXPECT_EQ(call("GET", "/api/vms", kTestAPIKey).status, 401) << "no grace period";
  EXPECT_EQ(call("GET", "/api/vms", rotated.body).status, 500);
  std::ifstream file(server_->settings_path());
  EXPECT_EQ(nlohmann::json::parse(file)["api_key"], rotated.body);
}

TEST_F(AccessTest, TokenEndpointsShowTheSecretOnceAndStoreOnlyItsDigest) {
  start();
  HttpResult created =
      call("POST", "/api/tokens", kTestAPIKey, R"({"name": "ci-runner", "scope": "operate", "expiresInDays": 30})");
  ASSERT_EQ(created.status, 201) << created.body;
  EXPECT_EQ(created.Header("cache-control"), "no-store");
  auto body = nlohmann::json::parse(created.body);
  const std::string secret = body["token"];
  EXPECT_TRUE(std::regex_match(secret, std::regex("tvk_[A-Z2-7]{40}"))) << secret;
  EXPECT_EQ(body["scope"], "operate");
  EXPECT_EQ(body["created"], "2027-01-15T08:00:00Z");
  EXPECT_EQ(body["expires"], "2027-02-14T08:00:00Z");
  EXPECT_EQ(body["lastUsed"], nullptr);

  std::ifstream file(server_->settings_path());
  std::string stored{std::istreambuf_iterator<char>(file), {}};
  EXPECT_EQ(stored.find(secret), std::string::npos) << "never the secret";
  EXPECT_NE(stored.find(SHA256Hex(secret)), std::string::npos) << "its digest";

  EXPECT_NE(
      call("POST", "/api/vms/7a6c2f4e-0000-4000-8000-000000000001/action", secret, R"({"action":"start"})").status, 403)
      << "operate may act";
  HttpResult listed = call("GET", "/api/tokens", kTestAPIKey);
  ASSERT_EQ(listed.status, 200);
  auto list = nlohmann::json::parse(listed.body);
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0]["name"], "ci-runner");
  EXPECT_EQ(list[0]["lastUsed"], "2027-01-15T08:00:00Z");
  EXPECT_FALSE(list[0].contains("token"));
  EXPECT_FALSE(list[0].contains("digest"));
  EXPECT_EQ(listed.body.find(secret), std::string::npos);

  struct Refusal {
    std::string body;
    long status;
    std::string error;
  } refusals[] = {
      {R"({"name": "ci-runner", "scope": "read"})", 409, "token already exists: ci-runner"},
      {R"({"name": "x", "scope": "root"})", 400, "scope must be read, operate or admin"},
      {R"({"name": "a b", "scope": "read"})", 400, "token name may hold only letters, digits, '.', '_' and '-'"},
      {R"({"name": "", "scope": "read"})", 400, "token name is required"},
      {R"({"name": "x", "scope": "read", "expiresInDays": 1.5})", 400, "expiresInDays must be a whole number of days"},
      {R"({"name": "x", "scope": "read", "expiresInDays": -1})", 400, "expiry must be 0 to 36500 days"},
      {"nope", 400, "Invalid JSON in request body"},
  };
  for (const Refusal& r : refusals) {
    HttpResult answer = call("POST", "/api/tokens", kTestAPIKey, r.body);
    EXPECT_EQ(answer.status, r.status) << r.body;
    EXPECT_EQ(answer.body, "{\"error\": " + nlohmann::json(r.error).dump() + "}\n") << r.body;
  }
  HttpResult by_operator = call("POST", "/api/tokens", secret, R"({"name": "mine", "scope": "admin"})");
  EXPECT_EQ(by_operator.status, 403) << "an operate token makes no tokens";

  EXPECT_EQ(call("DELETE", "/api/tokens/ci-runner", kTestAPIKey).status, 204);
  EXPECT_EQ(call("GET", "/api/vms", secret).status, 401) << "revoked at once";
  HttpResult again = call("DELETE", "/api/tokens/ci-runner", kTestAPIKey);
  EXPECT_EQ(again.status, 404);
  EXPECT_EQ(again.body, "{\"error\": \"token not found: ci-runner\"}\n");
}

std::string sessionOf(const HttpResult& login) {
  std::smatch match;
  std::string cookie = login.Header("set-cookie");
  if (!std::regex_search(cookie, match, std::regex("tovik_session=([0-9a-f]{64})"))) return "";
  return match[1];
}

TEST_F(AccessTest, APassphraseChangeEndsEveryOtherSession) {
  start();
  auto login = [&](const std::string& passphrase) {
    return curl_.Request("POST", server_->URL("/login"), {"Content-Type: application/x-www-form-urlencoded"},
                         "passphrase=" + passphrase);
  };
  const std::string mine = sessionOf(login("correct+horse"));
  const std::string other = sessionOf(login("correct+horse"));
  ASSERT_EQ(mine.size(), 64u);
  ASSERT_EQ(other.size(), 64u);
  auto change = [&](const std::string& body) {
    return curl_.Request("POST", server_->URL("/api/passphrase"),
                         {"Cookie: tovik_session=" + mine, "Content-Type: application/json"}, body);
  };
  struct Refusal {
    std::string body;
    long status;
    std::string error;
  } refusals[] = {
      {R"({"current": "correct horse", "new": "short"})", 400, "passphrase must be at least 8 characters"},
      {R"({"current": "correct horse", "new": ")" + std::string(73, 'x') + R"("})", 400,
       "passphrase must be at most 72 bytes"},
      {R"({"current": "wrong horse", "new": "a new passphrase"})", 403, "current passphrase is incorrect"},
      {R"({"current": "correct horse"})", 400, "Invalid JSON in request body"},
  };
  for (const Refusal& r : refusals) {
    HttpResult answer = change(r.body);
    EXPECT_EQ(answer.status, r.status) << r.body;
    EXPECT_EQ(answer.body, "{\"error\": \"" + r.error + "\"}\n") << r.body;
  }
  std::string reader = makeToken("reader", Scope::kRead);
  server_->server().credentials().Reload();
  EXPECT_EQ(
      call("POST", "/api/passphrase", reader, R"({"current": "correct horse", "new": "a new passphrase"})").status,
      403);

  HttpResult changed = change(R"({"current": "correct horse", "new": "a new passphrase"})");
  ASSERT_EQ(changed.status, 204) << changed.body;
  EXPECT_TRUE(server_->server().sessions().Contains(mine)) << "the asker's own session stays";
  EXPECT_FALSE(server_->server().sessions().Contains(other));
  EXPECT_EQ(login("correct+horse").status, 200) << "the old passphrase is refused (the form again)";
  EXPECT_EQ(login("a+new+passphrase").status, 303);
  std::ifstream file(server_->settings_path());
  std::string hash = nlohmann::json::parse(file)["security"]["passphrase_hash"];
  EXPECT_TRUE(hash.starts_with("$2b$12$")) << hash;
}

}  // namespace
}  // namespace tovik::server
