// Every API call of a server whose hypervisor cannot be reached answers
// 503 {"error": "hypervisor unavailable"}; the health check answers 503 in its
// own form and the console WebSocket ends with "Error: hypervisor connection
// lost". The client is the reconnecting client of `tovik serve`: its first
// connection was closed (as after a daemon restart libvirt reports it not
// alive), and its URI names a socket where no daemon listens, so every
// reconnect fails as it does while the daemon is down.

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "libvirtclient/client.h"
#include "libvirtclient/connection.h"
#include "libvirtclient/standby_client.h"
#include "support/http_client.h"
#include "support/running_server.h"

namespace tovik::server {
namespace {

using nlohmann::json;
using testsupport::CurlClient;
using testsupport::HttpResult;
using testsupport::kTestAPIKey;
using testsupport::RunningServer;
using testsupport::WebSocketClient;

// Puts a server in front of a client that has lost its hypervisor and checks the reply of each API
// call in a table, the health report and the console socket. clientWithoutDaemon opens a client on
// libvirt's test driver, closes it and wraps it in a ReconnectingClient aimed at a missing socket;
// the DaemonDown fixture hands that to RunningServer. Requests then pass through the fixture's
// helper, which adds the key. The last test swaps in the stand-by client to show that its refusals
// look different.
constexpr const char* kNoDaemonURI = "qemu+unix:///system?socket=/nonexistent/tovik-test/libvirt-sock";
// No machine needs to have this id: the tests expect the lost connection to be reported, not an
// unknown machine.
constexpr const char* kUUID = "6695eb01-f6a4-8304-79aa-97f2502e193f";
const std::string kBearer = std::string("Authorization: Bearer ") + kTestAPIKey;

// A client whose connection is gone and whose daemon does not answer.
std::unique_ptr<libvirtclient::Client> clientWithoutDaemon() {
  auto source = std::make_shared<libvirtclient::ReconnectingSource>(
      libvirtclient::ConnectionSettings{.uri = kNoDaemonURI, .retry_spacing = std::chrono::milliseconds(0)},
      libvirtclient::ConnectPtr());
  return std::make_unique<libvirtclient::Client>(std::move(source), "isos", "templates");
}

struct Call {
  std::string method;
  std::string path;
  std::string body;
};

class DaemonDown : public ::testing::Test {
 protected:
  void SetUp() override {
    client_ = clientWithoutDaemon();
    ASSERT_TRUE(client_);
    server_ = std::make_unique<RunningServer>(*client_);
  }
  // Sends the key and a JSON content type with all calls, also those whose body is empty, so a 401
  // cannot hide the reply under test.
  HttpResult request(const Call& call) {
    return curl_.Request(call.method, server_->URL(call.path), {kBearer, "Content-Type: application/json"}, call.body);
  }

  std::unique_ptr<libvirtclient::Client> client_;
  std::unique_ptr<RunningServer> server_;
  CurlClient curl_;
};

TEST_F(DaemonDown, EveryHypervisorCallAnswers503HypervisorUnavailable) {
  const std::string vm = std::string("/api/vms/") + kUUID;
  // The bodies are well-formed, but the images, snapshots and templates they name need not exist.
  // A 503 for them shows that the connection failure is reported ahead of any "not found" reply.
  const Call calls[] = {
      {"GET", "/api/vms", ""},
      {"POST", "/api/vms", R"({"Name":"tovik-test-down","MemoryMB":512,"VCPUs":1,"ImageName":"x.qcow2"})"},
      {"GET", vm, ""},
      {"DELETE", vm, ""},
      {"POST", vm + "/action", R"({"action":"start"})"},
      {"GET", vm + "/guest-agent/status", ""},
      {"POST", vm + "/guest-agent/install", ""},
      {"GET", vm + "/performance", ""},
      {"POST", vm + "/attach-disk", R"({"volumePath":"/var/lib/tovik/images/x.qcow2","targetDevice":"vdb"})"},
      {"POST", vm + "/attach-network", R"({"networkName":"default","model":"virtio"})"},
      {"GET", vm + "/snapshots", ""},
      {"POST", vm + "/snapshots", R"({"name":"s1"})"},
      {"DELETE", vm + "/snapshots/s1", ""},
      {"POST", vm + "/snapshots/s1/revert", ""},
      {"GET", "/api/vm-templates", ""},
      {"POST", "/api/vm-templates", R"({"vmId":"x","name":"t"})"},
      {"POST", "/api/vms/from-template", R"({"templateId":"x","name":"tovik-test-down"})"},
      {"GET", "/api/host/status", ""},
      {"GET", "/api/host/resources", ""},
      {"GET", "/api/storage-pools", ""},
      {"GET", "/api/storage-pools/default/volumes", ""},
      {"POST", "/api/storage-pools/default/volumes", R"({"name":"v.qcow2","size_gb":1,"format":"qcow2"})"},
      {"PUT", "/api/storage-pools/default/volumes/v.qcow2", R"({"size_gb":2})"},
      {"DELETE", "/api/storage-pools/default/volumes/v.qcow2", ""},
      {"GET", "/api/networks", ""},
      {"POST", "/api/networks", R"({"name":"tovik-test-down","bridgeName":"virbr-td"})"},
      {"PUT", "/api/networks/tovik-test-down", R"({"action":"start"})"},
      {"DELETE", "/api/networks/tovik-test-down", ""},
      {"GET", "/api/images", ""},
      {"POST", "/api/images/import-from-path", R"({"path":"/tmp/tovik-test-missing.qcow2"})"},
      {"DELETE", "/api/images/x.qcow2", ""},
  };
  for (const Call& call : calls) {
    HttpResult answer = request(call);
    EXPECT_EQ(answer.status, 503) << call.method << " " << call.path << ": " << answer.body;
    // The comparison is exact, including the final newline, and the method and path in the message
    // tell which table row failed.
    EXPECT_EQ(answer.body, "{\"error\":\"hypervisor unavailable\"}\n") << call.method << " " << call.path;
    EXPECT_EQ(answer.Header("content-type"), "application/json") << call.method << " " << call.path;
  }
  // Calls that need no hypervisor still answer.
  for (const char* path : {"/api/system-interfaces", "/api/activity", "/api/api-key"}) {
    EXPECT_EQ(request({"GET", path, ""}).status, 200) << path;
  }
}

TEST_F(DaemonDown, HealthIsUnhealthyWithTheConnectError) {
  // Sent without the Authorization header, unlike the calls above, so the health check has to
  // answer without a key.
  HttpResult answer = curl_.Request("GET", server_->URL("/api/health"));
  // Stops here on another status, because the body is parsed next and json::parse throws on text
  // that is not JSON.
  ASSERT_EQ(answer.status, 503) << answer.body;
  json report = json::parse(answer.body);
  EXPECT_EQ(report["status"], "unhealthy");
  EXPECT_EQ(report["checks"]["libvirt"]["healthy"], false);
  // Only the prefix is fixed, since the rest of the text comes from libvirt.
  EXPECT_TRUE(report["checks"]["libvirt"]["error"].get<std::string>().starts_with("libvirt connect: virError("))
      << report["checks"]["libvirt"]["error"];
  // contains() is also true for a null value, so these keys must be absent altogether.
  EXPECT_FALSE(report.contains("host"));
  EXPECT_FALSE(report.contains("resources"));
}

TEST_F(DaemonDown, ConsoleSessionGetsConnectionLostThenTheClose) {
  // The key travels in the query string here, not in a header.
  WebSocketClient socket(server_->port(), std::string("/api/vms/") + kUUID + "/serial-console/ws?token=" + kTestAPIKey);
  ASSERT_EQ(testsupport::StatusOf(socket.handshake_reply()), 101) << socket.handshake_reply();
  // The upgrade itself succeeds with 101, so the failure can only arrive inside the socket: first
  // a text frame (opcode 1), then the close frame (opcode 8).
  auto message = socket.ReadFrame();
  ASSERT_TRUE(message);
  EXPECT_EQ(message->opcode, 1);
  EXPECT_EQ(message->payload, "Error: hypervisor connection lost");
  auto close = socket.ReadFrame();
  ASSERT_TRUE(close);
  EXPECT_EQ(close->opcode, 8);
}

// Limited mode is not a lost connection: the stand-by client's refusals keep
// their own replies.
TEST(StandBy, RefusalsKeepTheirRepliesAndHealthSaysNotConnected) {
  libvirtclient::StandByClient stand_by;
  RunningServer server(stand_by);
  CurlClient curl;
  HttpResult vms = curl.Request("GET", server.URL("/api/vms"), {kBearer});
  EXPECT_EQ(vms.status, 500);
  EXPECT_EQ(vms.body, "{\"error\":\"Internal server error\"}\n");
  HttpResult pools = curl.Request("GET", server.URL("/api/storage-pools"), {kBearer});
  EXPECT_EQ(pools.status, 500);
  EXPECT_EQ(pools.body, "libvirt connection required for storage pool management\n");
  HttpResult health = curl.Request("GET", server.URL("/api/health"));
  EXPECT_EQ(health.status, 503);
  EXPECT_EQ(json::parse(health.body)["checks"]["libvirt"]["error"], "libvirt connection not available");
}

}  // namespace
}  // namespace tovik::server
