// The one error path over the routes: each caller's mistake answers its 4xx
// with its text and writes no ERROR line; an internal failure answers 500
// with its cause and writes exactly one ERROR line naming the route, the
// target and the cause.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "libvirtclient/client.h"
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
constexpr const char* kTestVM = "/api/vms/6695eb01-f6a4-8304-79aa-97f2502e193f";  // "test" of test:///default
constexpr const char* kUnknownVM = "/api/vms/6695eb01-f6a4-8304-79aa-97f2502e19ff";

struct Mistake {
  std::string what;
  std::string method;
  std::string path;
  std::string body;
  int status;
  std::string reply_start;
};

std::size_t errorLines(const std::string& printed) { return testsupport::CountLogLines(printed, "ERROR"); }

TEST(ErrorPath, CallersMistakesAnswerByKindWithoutAnErrorLine) {
  auto client = libvirtclient::NewClient("test:///default", "isos", "templates");
  ASSERT_TRUE(client) << client.error().message();
  RunningServer server(**client);
  CurlClient curl;
  const std::string vm = kTestVM;
  const std::vector<Mistake> mistakes = {
      {"bad UUID", "GET", "/api/vms/not-a-uuid", "", 400, R"({"error":"invalid UUID format"})"},
      {"unknown action", "POST", vm + "/action", R"({"action":"fly"})", 400, R"({"error": "unknown action"})"},
      {"unknown VM", "GET", kUnknownVM, "", 404, R"({"error": "VM not found"})"},
      {"unknown VM's snapshots", "GET", std::string(kUnknownVM) + "/snapshots", "", 404, "lookup domain: "},
      {"unknown network", "DELETE", "/api/networks/tovik-test-none", "", 404,
       "{\"error\": \"Failed to delete network: "},
      {"unknown pool", "GET", "/api/storage-pools/tovik-test-none/volumes", "", 404, "lookup pool: "},
      {"unknown volume", "DELETE", "/api/storage-pools/default-pool/volumes/tovik-test-none", "", 404,
       "{\"error\": \"Failed to delete volume: lookup volume: "},
      {"unknown image", "DELETE", "/api/images/tovik-test-none.qcow2", "", 404,
       "{\"error\": \"Failed to delete image: "},
      {"unknown snapshot", "DELETE", vm + "/snapshots/tovik-test-ghost", "", 404, "{\"error\": \"snapshot "},
      {"taken network name", "POST", "/api/networks", R"({"name":"default","bridgeName":"tovikbr7"})", 409, ""},
      {"taken VM name", "POST", "/api/vms",
       R"({"name":"test","ImageName":"tovik-test-none","MemoryMB":128,"VCPUs":1,"DiskSizeGB":1})", 409, ""},
      {"taken volume name", "POST", "/api/storage-pools/default-pool/volumes", R"({"name":"tovik-test-v","SizeGB":1})",
       0, ""},
      {"taken volume name again", "POST", "/api/storage-pools/default-pool/volumes",
       R"({"name":"tovik-test-v","SizeGB":1})", 409, ""},
      {"taken snapshot name", "POST", vm + "/snapshots", R"({"name":"tovik-test-s"})", 0, ""},
      {"taken snapshot name again", "POST", vm + "/snapshots", R"({"name":"tovik-test-s"})", 409, ""},
      {"invalid network action", "PUT", "/api/networks/default", R"({"action":"Start"})", 400,
       "{\"error\": \"Failed to update network: invalid action 'Start'"},
      {"body not UTF-8", "POST", "/api/networks", "{\"name\":\"n\xff\"}", 400,
       R"({"error": "request body is not valid UTF-8"})"},
      {"NUL in a name", "POST", "/api/networks", R"({"name":"a\u0000b","bridgeName":"tovikbr7"})", 400,
       R"({"error":"name must not contain a NUL character"})"},
      {"NUL in a description", "POST", vm + "/snapshots", R"({"name":"s","description":"a\u0000b"})", 400,
       R"({"error":"description must not contain a NUL character"})"},
      {"NUL in a nested name", "POST", "/api/vms",
       R"({"name":"v","cloudInit":{"commonFields":{"username":"u"}},"ImageName":"i\u0000"})", 400,
       R"({"error":"ImageName must not contain a NUL character"})"},
  };
  for (const Mistake& m : mistakes) {
    ::testing::internal::CaptureStdout();
    HttpResult answer = curl.Request(m.method, server.URL(m.path), {kBearer}, m.body);
    const std::string printed = ::testing::internal::GetCapturedStdout();
    if (m.status == 0) continue;  // the first of a pair makes the name taken
    EXPECT_EQ(answer.status, m.status) << m.what << ": " << answer.body;
    EXPECT_EQ(answer.body.rfind(m.reply_start, 0), 0u) << m.what << ": " << answer.body;
    EXPECT_EQ(errorLines(printed), 0u) << m.what << ": " << printed;
  }
}

TEST(ErrorPath, AnInternalFailureCarriesItsCauseAndOneErrorLine) {
  libvirtclient::StandByClient stand_by;
  RunningServer server(stand_by);
  CurlClient curl;
  const std::string path = std::string(kTestVM) + "/guest-agent/install";
  ::testing::internal::CaptureStdout();
  HttpResult answer = curl.Request("POST", server.URL(path), {kBearer}, std::string("{}"));
  const std::string printed = ::testing::internal::GetCapturedStdout();
  EXPECT_EQ(answer.status, 500);
  EXPECT_EQ(answer.body, "{\"error\": \"Failed to install guest agent: not implemented in dummy client\"}\n");
  ASSERT_EQ(errorLines(printed), 1u) << printed;
  EXPECT_NE(printed.find("\"route\":\"POST /api/vms/{uuid}/guest-agent/install\""), std::string::npos) << printed;
  EXPECT_NE(printed.find("\"target\":\"uuid=6695eb01-f6a4-8304-79aa-97f2502e193f\""), std::string::npos) << printed;
  EXPECT_NE(printed.find("\"error\":\"not implemented in dummy client\""), std::string::npos) << printed;
}

}  // namespace
}  // namespace tovik::server
