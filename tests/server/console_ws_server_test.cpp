// The console WebSocket's own checks over HTTP: the token, the upgrade, and
// the error message of a VM without a pseudo-terminal (the test driver gives
// none; the bridge itself is tested on qemu:///system).

#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include <nlohmann/json.hpp>

#include "libvirtclient/client.h"
#include "server/access/access_file.h"
#include "server/access/socket_tokens.h"
#include "support/http_client.h"
#include "support/running_server.h"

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

// The detail reply's token opens one socket of its VM, once, within 60 s,
// for a credential that may operate; the API key keeps working for scripts.
TEST_F(ConsoleSocketTest, DetailTokensOpenOneSocketOfTheirVMOnceWithinAMinute) {
  CurlClient curl;
  auto tokenFor = [&](const std::string& uuid, const std::string& secret) {
    HttpResult details =
        curl.Request("GET", server_->URL("/api/vms/" + uuid + "/serial-console"), {"Authorization: Bearer " + secret});
    EXPECT_EQ(details.status, 200) << details.body;
    EXPECT_EQ(details.Header("cache-control"), "no-store");
    return details.status == 200 ? nlohmann::json::parse(details.body)["token"].get<std::string>() : "";
  };
  auto opens = [&](const std::string& uuid, const std::string& token) {
    WebSocketClient socket(server_->port(), path(uuid, "?token=" + token));
    return testsupport::StatusOf(socket.handshake_reply());
  };
  const std::string other = "6695eb01-f6a4-8304-79aa-97f2502e19ff";

  std::string token = tokenFor(kTestDomainUUID, kTestAPIKey);
  EXPECT_EQ(token.size(), 64u);
  EXPECT_NE(token, kTestAPIKey);
  EXPECT_EQ(opens(kTestDomainUUID, token), 101);
  EXPECT_EQ(opens(kTestDomainUUID, token), 401) << "used once already";

  std::string for_other = tokenFor(other, kTestAPIKey);
  EXPECT_EQ(opens(kTestDomainUUID, for_other), 401) << "another VM's token";
  EXPECT_EQ(opens(other, for_other), 401) << "a refused try uses it up";

  std::string late = tokenFor(kTestDomainUUID, kTestAPIKey);
  server_->Advance(std::chrono::seconds(59));
  std::string in_time = tokenFor(kTestDomainUUID, kTestAPIKey);
  server_->Advance(std::chrono::seconds(1));
  EXPECT_EQ(opens(kTestDomainUUID, late), 401) << "60 s old";
  EXPECT_EQ(opens(kTestDomainUUID, in_time), 101) << "1 s old";

  auto reader = CreateNamedToken(server_->settings_path(), "reader", Scope::kRead, 0, SystemAccessSeconds());
  auto operator_token =
      CreateNamedToken(server_->settings_path(), "operator", Scope::kOperate, 0, SystemAccessSeconds());
  ASSERT_TRUE(reader && operator_token);
  server_->server().credentials().Reload();
  HttpResult refused = curl.Request("GET", server_->URL(std::string("/api/vms/") + kTestDomainUUID + "/serial-console"),
                                    {"Authorization: Bearer " + reader->secret});
  EXPECT_EQ(refused.status, 403) << "a read token asks for none";
  EXPECT_EQ(refused.body, std::string("{\"error\": \"token scope read does not allow GET /api/vms/") + kTestDomainUUID +
                              "/serial-console\"}\n");
  EXPECT_EQ(opens(kTestDomainUUID, tokenFor(kTestDomainUUID, operator_token->secret)), 101);
  EXPECT_EQ(opens(kTestDomainUUID, reader->secret), 401) << "named tokens are no socket tokens";
  EXPECT_EQ(opens(kTestDomainUUID, kTestAPIKey), 101) << "the API key, again and again";
  EXPECT_EQ(opens(kTestDomainUUID, kTestAPIKey), 101);
}

TEST(SocketTokenStore, TokensAreBoundToTheirKindAndKeepTheAskersCredential) {
  SocketTokenStore store;
  auto console = store.Issue(kConsoleSocket, "vm-1", Credential{Scope::kOperate, "token:ops"});
  auto display = store.Issue(kDisplaySocket, "vm-1", Credential{Scope::kAdmin, "session"});
  ASSERT_TRUE(console && display);
  EXPECT_FALSE(store.Redeem(kDisplaySocket, "vm-1", *console)) << "a console token opens no display";
  auto granted = store.Redeem(kDisplaySocket, "vm-1", *display);
  ASSERT_TRUE(granted);
  EXPECT_EQ(granted->actor, "session");
  EXPECT_EQ(granted->scope, Scope::kAdmin);
  EXPECT_FALSE(store.Redeem(kDisplaySocket, "vm-1", *display));
}

}  // namespace
}  // namespace tovik::server
