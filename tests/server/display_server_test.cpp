// The display endpoints over HTTP on the test driver: the token reply and its
// refusals, the WebSocket's checks before any upgrade, the screenshot and its
// thumbnail. The RFB bridge itself needs a real display: it is tested on
// qemu:///system.

#include <gtest/gtest.h>

#include <string>

#include "libvirtclient/client.h"
#include "server/display/screen_image.h"
#include "support/http_client.h"
#include "support/running_server.h"

namespace tovik::server {
namespace {

using testsupport::CurlClient;
using testsupport::HttpResult;
using testsupport::kTestAPIKey;
using testsupport::RunningServer;
using testsupport::WebSocketClient;

const std::string kBearer = std::string("Authorization: Bearer ") + kTestAPIKey;
constexpr const char* kWithScreen = "7d1e0a52-3c4b-4e6f-8a9b-0c1d2e3f4a01";
constexpr const char* kHeadless = "7d1e0a52-3c4b-4e6f-8a9b-0c1d2e3f4a02";
constexpr const char* kShutOff = "7d1e0a52-3c4b-4e6f-8a9b-0c1d2e3f4a03";
constexpr const char* kUnknown = "7d1e0a52-3c4b-4e6f-8a9b-0c1d2e3f4aff";

class DisplayTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto client = libvirtclient::NewClient(
        "test://" + std::string(TOVIK_SOURCE_DIR) + "/tests/libvirtclient/testdata/display_node.xml", "isos",
        "templates");
    ASSERT_TRUE(client) << client.error().message();
    client_ = std::move(*client);
    server_ = std::make_unique<RunningServer>(*client_);
  }

  HttpResult get(const std::string& path) { return curl_.Request("GET", server_->URL(path), {kBearer}); }

  std::unique_ptr<libvirtclient::Client> client_;
  std::unique_ptr<RunningServer> server_;
  CurlClient curl_;
};

TEST_F(DisplayTest, TokenReplyOnlyForARunningVMWithADisplay) {
  struct Case {
    std::string uuid;
    long status;
    std::string body;
  };
  const std::string vms = "/api/vms/";
  for (const Case& c : {
           Case{kHeadless, 409, "{\"error\":\"VM has no graphical display\"}"},
           Case{kShutOff, 409, "{\"error\":\"VM is not running\"}"},
           Case{kUnknown, 404, "{\"error\":\"VM not found\"}"},
       }) {
    HttpResult answer = get(vms + c.uuid + "/display");
    EXPECT_EQ(answer.status, c.status) << c.uuid;
    EXPECT_EQ(answer.body, c.body + "\n") << c.uuid;
    EXPECT_EQ(answer.Header("content-type"), "application/json") << c.uuid;
  }
  EXPECT_EQ(curl_.Request("GET", server_->URL(vms + kWithScreen + "/display")).status, 401);

  // A token of its own, good for one opening of this VM's display.
  HttpResult answer = get(vms + kWithScreen + "/display");
  ASSERT_EQ(answer.status, 200) << answer.body;
  EXPECT_EQ(answer.Header("cache-control"), "no-store");
  const std::string prefix = "{\"token\":\"";
  ASSERT_TRUE(answer.body.starts_with(prefix)) << answer.body;
  const std::string token = answer.body.substr(prefix.size(), 64);
  EXPECT_EQ(token.find_first_not_of("0123456789abcdef"), std::string::npos) << token;
  EXPECT_NE(token, kTestAPIKey);
  EXPECT_EQ(answer.body, prefix + token + "\",\"websocket_path\":\"/api/vms/" + kWithScreen + "/display/ws\"}\n");
  WebSocketClient other_vm(server_->port(), vms + kHeadless + "/display/ws?token=" + token);
  EXPECT_EQ(testsupport::StatusOf(other_vm.handshake_reply()), 401) << "a token opens its own VM's display only";

  HttpResult second = get(vms + kWithScreen + "/display");
  ASSERT_EQ(second.status, 200) << second.body;
  const std::string opening = vms + kWithScreen + "/display/ws?token=" + second.body.substr(prefix.size(), 64);
  {
    // The test driver has no display socket to give: the token passes, the opening fails after it.
    WebSocketClient first(server_->port(), opening);
    EXPECT_NE(testsupport::StatusOf(first.handshake_reply()), 401) << first.handshake_reply();
  }
  WebSocketClient again(server_->port(), opening);
  EXPECT_EQ(testsupport::StatusOf(again.handshake_reply()), 401) << "used up";
}

TEST_F(DisplayTest, WebSocketChecksTokenAndStateBeforeTheUpgrade) {
  struct Case {
    std::string uuid;
    std::string query;
    int status;
    std::string body;
  };
  const std::string token = std::string("?token=") + kTestAPIKey;
  for (const Case& c : {
           Case{kWithScreen, "", 401, "Authentication token required\n"},
           Case{kWithScreen, token + "x", 401, "Invalid authentication token\n"},
           Case{kShutOff, token, 409, "{\"error\":\"VM is not running\"}\n"},
           Case{kHeadless, token, 409, "{\"error\":\"VM has no graphical display\"}\n"},
           Case{kUnknown, token, 404, "{\"error\":\"VM not found\"}\n"},
       }) {
    WebSocketClient socket(server_->port(), "/api/vms/" + c.uuid + "/display/ws" + c.query);
    EXPECT_EQ(testsupport::StatusOf(socket.handshake_reply()), c.status) << c.uuid << c.query;
    EXPECT_EQ(testsupport::BodyOf(socket.handshake_reply()), c.body) << c.uuid << c.query;
  }
  HttpResult plain = curl_.Request("GET", server_->URL("/api/vms/" + std::string(kWithScreen) + "/display/ws" + token));
  EXPECT_EQ(plain.status, 400) << plain.body;
}

TEST_F(DisplayTest, ScreenshotIsAPNGAtFullSizeOrTheAskedWidth) {
  const std::string path = "/api/vms/" + std::string(kWithScreen) + "/screenshot";
  HttpResult full = get(path);
  ASSERT_EQ(full.status, 200) << full.body;
  EXPECT_EQ(full.Header("content-type"), "image/png");
  EXPECT_EQ(full.Header("cache-control"), "no-store");
  auto image = DecodeScreenImage(full.body);
  ASSERT_TRUE(image) << image.error().message();
  ASSERT_GT(image->width, 200U);

  HttpResult thumbnail = get(path + "?width=200");
  ASSERT_EQ(thumbnail.status, 200) << thumbnail.body;
  EXPECT_EQ(thumbnail.Header("cache-control"), "no-store");
  auto small = DecodeScreenImage(thumbnail.body);
  ASSERT_TRUE(small) << small.error().message();
  EXPECT_EQ(small->width, 200U);
  EXPECT_EQ(small->height, image->height * 200 / image->width);

  HttpResult wider = get(path + "?width=16384");
  ASSERT_EQ(wider.status, 200);
  EXPECT_EQ(wider.body, full.body) << "never scaled up";

  for (const char* width : {"0", "-5", "abc", "12px", "16385", "99999999999"}) {
    HttpResult refused = get(path + "?width=" + width);
    EXPECT_EQ(refused.status, 400) << width;
    EXPECT_EQ(refused.body, "{\"error\":\"width must be a whole number from 1 to 16384\"}\n") << width;
  }
  HttpResult stopped = get("/api/vms/" + std::string(kShutOff) + "/screenshot");
  EXPECT_EQ(stopped.status, 409);
  EXPECT_EQ(stopped.body, "{\"error\":\"VM is not running\"}\n");
  EXPECT_EQ(curl_.Request("GET", server_->URL(path)).status, 401);
}

}  // namespace
}  // namespace tovik::server
