// The console WebSocket's own checks over HTTP: the token, the upgrade, and
// the error message of a VM without a pseudo-terminal (the test driver gives
// none; the bridge itself is tested on qemu:///system).

#include <gtest/gtest.h>

#include <string>

#include "libvirtclient/client.h"
#include "server/support/http_client.h"
#include "server/support/running_server.h"

namespace tovik::server {
namespace {

using testsupport::CurlClient;
using testsupport::HttpResult;
using testsupport::kTestAPIKey;
using testsupport::RunningServer;
using testsupport::WebSocketClient;

constexpr const char* kTestDomainUUID = "6695eb01-f6a4-8304-79aa-97f2502e193f";  // "test" of test:///default

class ConsoleSocketTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto client = libvirtclient::NewClient("test:///default", "isos", "templates");
    ASSERT_TRUE(client) << client.error().message();
    client_ = std::move(*client);
    server_ = std::make_unique<RunningServer>(*client_);
  }
  static std::string path(const std::string& uuid, const std::string& query) {
    return "/api/vms/" + uuid + "/serial-console/ws" + query;
  }

  std::unique_ptr<libvirtclient::Client> client_;
  // Declared after client_ and so destroyed before it, because the server is built on *client_.
  std::unique_ptr<RunningServer> server_;
};

TEST_F(ConsoleSocketTest, TokenIsCheckedBeforeTheUpgrade) {
  std::string upper = kTestAPIKey;
  // The uppercase copy shows that the token is compared with regard to case; this needs at least
  // one lowercase letter in kTestAPIKey. The cast to unsigned char matters because toupper is
  // undefined for negative values.
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  struct Case {
    std::string query;
    std::string body;
  };
  // An empty token counts as missing, not as wrong. The last case adds one character to the valid
  // key, so matching only its beginning would not pass.
  for (const Case& c : {Case{"", "Authentication token required\n"}, Case{"?token=", "Authentication token required\n"},
                        Case{"?token=" + upper, "Invalid authentication token\n"},
                        Case{"?token=" + std::string(kTestAPIKey) + "0", "Invalid authentication token\n"}}) {
    WebSocketClient socket(server_->port(), path(kTestDomainUUID, c.query));
    EXPECT_EQ(testsupport::StatusOf(socket.handshake_reply()), 401) << c.query;
    EXPECT_EQ(testsupport::BodyOf(socket.handshake_reply()), c.body) << c.query;
  }
  CurlClient curl;
  // With a valid token, a plain GET gets as far as the upgrade and fails there, hence 400 where
  // the cases above gave 401.
  HttpResult plain = curl.Request("GET", server_->URL(path(kTestDomainUUID, std::string("?token=") + kTestAPIKey)));
  EXPECT_EQ(plain.status, 400);
  EXPECT_TRUE(plain.body.ends_with("\nFailed to upgrade to WebSocket\n")) << plain.body;
  EXPECT_EQ(plain.Header("content-type"), "text/plain; charset=utf-8");
}

TEST_F(ConsoleSocketTest, VMWithoutAPseudoTerminalGetsTheErrorThenTheClose) {
  struct Case {
    std::string uuid;
    std::string message_start;
  };
  for (const Case& c :
       {Case{kTestDomainUUID, "Error: no PTY path found in domain XML"},
        Case{"6695eb01-f6a4-8304-79aa-97f2502e19ff", "Error: failed to lookup domain: virError(Code=42"}}) {
    WebSocketClient socket(server_->port(), path(c.uuid, std::string("?token=") + kTestAPIKey));
    // The upgrade succeeds even for an unknown domain, so the client learns of the failure from a
    // text frame and not from an HTTP status.
    ASSERT_EQ(testsupport::StatusOf(socket.handshake_reply()), 101) << socket.handshake_reply();
    auto message = socket.ReadFrame();
    ASSERT_TRUE(message);
    EXPECT_EQ(message->opcode, 1);
    EXPECT_TRUE(message->payload.starts_with(c.message_start)) << message->payload;
    // Only the message about the missing path is known in full; the lookup error continues with
    // text from libvirt, so just its start is compared.
    if (c.message_start.ends_with("XML")) {
      EXPECT_EQ(message->payload, c.message_start);
    }
    auto close = socket.ReadFrame();
    ASSERT_TRUE(close);
    EXPECT_EQ(close->opcode, 8);
    // The first two bytes of a close payload are the status code. Sending them back completes the
    // closing handshake, after which the server is expected to drop the connection.
    socket.SendFrame(8, close->payload.substr(0, 2));
    EXPECT_TRUE(socket.ServerClosed());
  }
}

}  // namespace
}  // namespace tovik::server
