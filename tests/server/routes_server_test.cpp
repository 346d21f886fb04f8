#include <gtest/gtest.h>

#include <memory>
#include <set>
#include <span>
#include <string>
#include <vector>

#include "libvirtclient/client.h"
#include "libvirtclient/standby_client.h"
#include "server/routes.h"
#include "support/http_client.h"
#include "support/running_server.h"

namespace tovik::server {
namespace {

using testsupport::CurlClient;
using testsupport::HttpResult;
using testsupport::kTestAPIKey;
using testsupport::RunningServer;

const std::string kBearer = std::string("Authorization: Bearer ") + kTestAPIKey;
// The body has the shape of JSON but is served as text/plain. Its newline is a separate literal
// because a raw string would keep \n as two characters.
const std::string kAuthRequired = R"({"error": "Authentication required. Use API key or login via web UI"})"
                                  "\n";

// Every case runs over the test-driver client and over the stand-by client.
class RoutesTest : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override {
    if (GetParam()) {
      auto client = libvirtclient::NewClient("test:///default", "isos", "templates");
      ASSERT_TRUE(client) << client.error().message();
      real_ = std::move(*client);
    }
    // real_ is still null in the stand-by run, which selects stand_by_. The cast gives both arms
    // of the conditional the interface type.
    server_ = std::make_unique<RunningServer>(real_ ? static_cast<libvirtclient::ClientInterface&>(*real_) : stand_by_);
    // A fatal failure in SetUp makes gtest skip the test body, so no case runs against a server
    // without a port.
    ASSERT_NE(server_->port(), 0);
  }

  HttpResult get(const std::string& path, const std::vector<std::string>& headers = {}) {
    return curl_.Request("GET", server_->URL(path), headers);
  }

  std::unique_ptr<libvirtclient::Client> real_;
  libvirtclient::StandByClient stand_by_;
  std::unique_ptr<RunningServer> server_;
  CurlClient curl_;
};

TEST_P(RoutesTest, UnknownAPIPathIs401WithoutCredentialsAnd404With) {
  HttpResult refused = get("/api/nothing");
  EXPECT_EQ(refused.status, 401);
  EXPECT_EQ(refused.body, kAuthRequired);
  EXPECT_EQ(refused.Header("content-type"), "text/plain; charset=utf-8");
  EXPECT_EQ(refused.Header("x-content-type-options"), "nosniff");
  for (const char* path : {"/api/nothing", "/api", "/api/", "/api/vms/a/b/c/d/e"}) {
    HttpResult missing = get(path, {kBearer});
    EXPECT_EQ(missing.status, 404) << path;
    EXPECT_EQ(missing.body, "404 page not found\n") << path;
  }
}

TEST_P(RoutesTest, WrongMethodIs405WithOneAllowLinePerMethod) {
  HttpResult answer = curl_.Request("DELETE", server_->URL("/api/vms"), {kBearer});
  EXPECT_EQ(answer.status, 405);
  EXPECT_EQ(answer.Headers("allow"), (std::vector<std::string>{"GET", "POST"}));
  EXPECT_EQ(answer.body, "");
  HttpResult head = curl_.Request("HEAD", server_->URL("/api/api-key"), {kBearer});
  EXPECT_EQ(head.status, 405) << "HEAD on a GET route";
  HttpResult refused = curl_.Request("DELETE", server_->URL("/api/vms"));
  EXPECT_EQ(refused.status, 401) << "the API guard comes first";
}

TEST_P(RoutesTest, HealthIsOpen) {
  HttpResult answer = get("/api/health");
  // Only the guard's refusal and a missing route are ruled out; any other status passes.
  EXPECT_NE(answer.status, 401);
  EXPECT_NE(answer.status, 404);
}

TEST_P(RoutesTest, EveryAPIRouteIsRegisteredBehindTheGuard) {
  for (const RouteSpec& route : APIRoutes()) {
    std::string path(route.path);
    for (std::string param : {"{uuid}", "{snapshotName}", "{poolName}", "{volumeName}", "{networkName}", "{imageId}",
                              "{name}", "{target}", "{mac}"}) {
      for (std::size_t at = path.find(param); at != std::string::npos; at = path.find(param))
        path.replace(at, param.size(), "x1");
    }
    std::string method(route.method);
    HttpResult refused = curl_.Request(method, server_->URL(path), {}, std::string("{}"));
    EXPECT_EQ(refused.status, 401) << route.handler_name;
    if (route.handler_name == "handleGetEvents") continue;  // a stream that does not end (events_server_test.cpp)
    if (route.handler_name == "handleRotateAPIKey")
      continue;  // would replace the key of this loop (access_server_test.cpp)
    HttpResult answer = curl_.Request(method, server_->URL(path), {kBearer}, std::string("{}"));
    // A handler may answer 404 itself (a VM that does not exist, an unknown
    // catalogue entry); the router's own 404 for a path it does not serve has this body.
    EXPECT_NE(answer.body, "404 page not found\n") << route.handler_name;
    EXPECT_NE(answer.status, 405) << route.handler_name;
  }
  // No method and path is registered twice: the second would never be reached.
  std::set<std::string> seen;
  for (std::span<const RouteSpec> routes : {RootRoutes(), APIRoutes()}) {
    for (const RouteSpec& route : routes) {
      EXPECT_TRUE(seen.insert(std::string(route.method) + " " + std::string(route.path)).second) << route.path;
    }
  }
}

// Every {uuid} route refuses a text that is not a UUID before its handler
// runs, in the form of GET /api/vms/{uuid}; credentials are checked first.
TEST_P(RoutesTest, EveryUUIDParameterIsCheckedByTheRouter) {
  int checked = 0;
  for (const RouteSpec& route : APIRoutes()) {
    std::string pattern(route.path);
    const std::size_t at = pattern.find("{uuid}");
    if (at == std::string::npos || route.handler_name == "handleGetEvents") continue;
    for (const char* bad : {"x1", "11111111-2222-3333-4444-55555555550", "11111111-2222-3333-4444-5555555555012",
                            "11111111_2222-3333-4444-555555555501", "g1111111-2222-3333-4444-555555555501"}) {
      std::string path = pattern;
      path.replace(at, 6, bad);
      for (std::size_t other = path.find('{'); other != std::string::npos; other = path.find('{')) {
        path.replace(other, path.find('}', other) - other + 1, "x1");
      }
      std::string method(route.method);
      EXPECT_EQ(curl_.Request(method, server_->URL(path), {}, std::string("{}")).status, 401) << path;
      HttpResult answer = curl_.Request(method, server_->URL(path), {kBearer}, std::string("{}"));
      EXPECT_EQ(answer.status, 400) << method << " " << path;
      EXPECT_EQ(answer.body, "{\"error\":\"invalid UUID format\"}\n") << method << " " << path;
      EXPECT_EQ(answer.Header("content-type"), "application/json") << path;
    }
    ++checked;
  }
  EXPECT_GE(checked, 15);
}

TEST_P(RoutesTest, APIKeyRouteAnswersTheKeyAsPlainText) {
  HttpResult answer = get("/api/api-key", {kBearer});
  EXPECT_EQ(answer.status, 200);
  EXPECT_EQ(answer.body, kTestAPIKey);
  // This type has no charset, unlike the one on the error replies.
  EXPECT_EQ(answer.Header("content-type"), "text/plain");
}

TEST_P(RoutesTest, MalformedInputGetsA4xxAndTheServerKeepsServing) {
  // In turn: an escape with non-hex digits, an escape cut short, a line that is no request line,
  // and a header value of 1 << 20 = 1048576 bytes.
  const std::vector<std::string> requests = {
      "GET /api/%zz HTTP/1.1\r\nHost: x\r\n\r\n",
      "GET /%4 HTTP/1.1\r\nHost: x\r\n\r\n",
      "NOT A REQUEST LINE\r\n\r\n",
      "GET / HTTP/1.1\r\nHost: x\r\nX-Big: " + std::string(1 << 20, 'a') + "\r\n\r\n",
  };
  for (const std::string& bytes : requests) {
    testsupport::RawConnection connection(server_->port());
    ASSERT_TRUE(connection.Send(bytes));
    std::string reply = connection.ReadReply();
    int status = testsupport::StatusOf(reply);
    EXPECT_GE(status, 400) << bytes.substr(0, 40);
    EXPECT_LT(status, 500) << bytes.substr(0, 40);
  }
  EXPECT_EQ(get("/api/api-key", {kBearer}).status, 200);
}

// The last argument names the runs, giving RoutesTest.HealthIsOpen/TestDriver and /StandBy where
// gtest would otherwise number them.
INSTANTIATE_TEST_SUITE_P(Clients, RoutesTest, ::testing::Values(true, false),
                         [](const auto& info) { return info.param ? "TestDriver" : "StandBy"; });

}  // namespace
}  // namespace tovik::server
