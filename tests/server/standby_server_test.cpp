// What a caller sees of a server in stand-by mode (libvirt could not be
// reached at start): per route family, the status and the whole reply. The
// hypervisor's operations fail as the server's own failures (500, each with
// one ERROR line naming its cause); the few fixed replies answer 200.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "libvirtclient/standby_client.h"
#include "support/http_client.h"
#include "support/log_lines.h"
#include "support/running_server.h"

namespace tovik::server {
namespace {

using testsupport::CurlClient;
using testsupport::HttpResult;
using testsupport::kTestAPIKey;
using testsupport::RunningServer;

const std::string kBearer = std::string("Authorization: Bearer ") + kTestAPIKey;
const std::string kVM = "/api/vms/11111111-2222-3333-4444-5555555555ff";

struct StandByCase {
  std::string method;
  std::string path;
  std::string body;
  int status;
  std::string reply;  // the whole body
};

std::size_t errorLines(const std::string& printed) { return testsupport::CountLogLines(printed, "ERROR"); }

TEST(StandByServer, EachRouteFamilyAnswersItsStandByReply) {
  libvirtclient::StandByClient stand_by;
  {
    RunningServer server(stand_by);
    CurlClient curl;
    const std::string lost = "libvirt connection not available";
    const std::vector<StandByCase> cases = {
        {"GET", "/api/activity", "", 200, "[]\n"},  // before any failure is recorded
        // VMs
        {"GET", "/api/vms", "", 500, "{\"error\":\"Internal server error\"}\n"},
        {"POST", "/api/vms", R"({"name":"tovik-test-sb","ImageName":"i","MemoryMB":128,"VCPUs":1,"DiskSizeGB":1})", 500,
         "{\"error\": \"Failed to create VM: " + lost + "\"}\n"},
        {"DELETE", kVM, "", 500, lost + "\n"},
        {"POST", kVM + "/action", R"({"action":"start"})", 500, "{\"error\": \"" + lost + "\"}\n"},
        {"GET", kVM + "/performance", "", 500, lost + "\n"},
        {"POST", kVM + "/guest-agent/install", "", 500,
         "{\"error\": \"Failed to install guest agent: not implemented in dummy client\"}\n"},
        {"GET", kVM + "/guest-agent/status", "", 200,
         "{\"available\":false,\"vm_uuid\":\"11111111-2222-3333-4444-5555555555ff\"}\n"},
        // Snapshots
        {"GET", kVM + "/snapshots", "", 500, lost + "\n"},
        {"POST", kVM + "/snapshots", R"({"name":"tovik-test-s"})", 500, "{\"error\": \"" + lost + "\"}\n"},
        // Storage
        {"GET", "/api/storage-pools", "", 500, "libvirt connection required for storage pool management\n"},
        {"GET", "/api/storage-pools/default/volumes", "", 500, "libvirt connection required for volume management\n"},
        {"PUT", "/api/storage-pools/default/volumes/v", R"({"name":"w"})", 500,
         "{\"error\": \"Failed to update volume: not implemented in dummy client\"}\n"},
        // Networks
        {"GET", "/api/networks", "", 200, "[]\n"},
        {"POST", "/api/networks", R"({"name":"tovik-test-n","bridgeName":"tovikbr9"})", 500,
         "{\"error\": \"" + lost + "\"}\n"},
        {"PUT", "/api/networks/default", R"({"action":"start"})", 500,
         "{\"error\": \"Failed to update network: not implemented in dummy client\"}\n"},
        // Images
        {"GET", "/api/images", "", 500, lost + "\n"},
        // Host
        {"GET", "/api/system-interfaces", "", 200, "[]\n"},
    };
    for (const StandByCase& c : cases) {
      ::testing::internal::CaptureStdout();
      HttpResult answer = curl.Request(c.method, server.URL(c.path), {kBearer}, c.body);
      const std::string printed = ::testing::internal::GetCapturedStdout();
      const std::string what = c.method + " " + c.path;
      EXPECT_EQ(answer.status, c.status) << what << ": " << answer.body;
      EXPECT_EQ(answer.body, c.reply) << what;
      EXPECT_EQ(errorLines(printed), c.status == 500 ? 1u : 0u) << what << ": " << printed;
    }
  }  // the server uses the client's activity log up to its end: it goes first
}

}  // namespace
}  // namespace tovik::server
