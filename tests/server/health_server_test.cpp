// GET /api/health over HTTP with the test-driver client and the stand-by client.

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "libvirtclient/client.h"
#include "libvirtclient/standby_client.h"
#include "support/http_client.h"
#include "support/running_server.h"

namespace tovik::server {
namespace {

using nlohmann::json;
using testsupport::CurlClient;
using testsupport::HttpResult;
using testsupport::RunningServer;

json keysOf(const json& object) {
  json keys = json::array();
  // json keeps object members sorted by key, so the keys come out in alphabetical order; the
  // expected lists are written the same way.
  for (auto it = object.begin(); it != object.end(); ++it) keys.push_back(it.key());
  return keys;
}

// The object's keys in the order they were sent.
json sentKeyOrder(const std::string& body) { return keysOf(nlohmann::ordered_json::parse(body)); }

TEST(Health, ReachableHypervisorIsHealthyWithoutCredentials) {
  // libvirt's test driver simulates a hypervisor inside the process, so no daemon or real host is
  // needed.
  auto client = libvirtclient::NewClient("test:///default", "isos", "templates");
  ASSERT_TRUE(client) << client.error().message();
  // The first star unwraps the result, the second the owning pointer. The client is declared
  // before the server and therefore outlives it.
  RunningServer server(**client);
  CurlClient curl;
  // Cut to whole seconds like the timestamp it is compared with, so a report made within the same
  // second is not below it. The upper bound leaves five seconds for a slow run.
  auto before = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch());
  HttpResult answer = curl.Request("GET", server.URL("/api/health"));
  ASSERT_EQ(answer.status, 200) << answer.body;
  EXPECT_EQ(answer.Header("content-type"), "application/json");
  ASSERT_TRUE(answer.body.ends_with("}\n"));
  EXPECT_EQ(sentKeyOrder(answer.body),
            json({"checks", "host", "resources", "status", "timestamp", "uptime_seconds", "version"}));
  json report = json::parse(answer.body);
  EXPECT_EQ(report["status"], "healthy");
  EXPECT_EQ(report["version"], "0.1.0");
  for (const char* check : {"libvirt", "host_status", "host_resources"}) {
    // A list of pairs that begin with strings becomes a JSON object, while the plain string lists
    // used for the keys become arrays.
    EXPECT_EQ(report["checks"][check], json({{"error", ""}, {"healthy", true}})) << check;
  }
  EXPECT_EQ(keysOf(report["host"]), json({"hostname", "hypervisor_version", "running_vms", "total_vms"}));
  EXPECT_EQ(keysOf(report["resources"]),
            json({"cpu_cores", "free_memory_kb", "storage_total_b", "storage_used_b", "total_memory_kb"}));
  EXPECT_TRUE(report["timestamp"].is_number_integer());
  EXPECT_GE(report["timestamp"].get<long long>(), before.count());
  EXPECT_LE(report["timestamp"].get<long long>(), before.count() + 5);
  ASSERT_TRUE(report["uptime_seconds"].is_number_float());
  // The uptime is expected to count from a start one hour back, although the server was only just
  // created; the extra second covers the request.
  EXPECT_GT(report["uptime_seconds"].get<double>(), 3600.0);
  EXPECT_LT(report["uptime_seconds"].get<double>(), 3601.0);
}

// Without libvirt the server cannot reach the hypervisor: the stand-by
// client's sample host figures are reported, the verdict is unhealthy.
TEST(Health, StandByClientIsUnhealthy) {
  libvirtclient::StandByClient stand_by;
  RunningServer server(stand_by);
  CurlClient curl;
  HttpResult answer = curl.Request("GET", server.URL("/api/health"));
  EXPECT_EQ(answer.status, 503);
  EXPECT_EQ(answer.Header("content-type"), "application/json");
  json report = json::parse(answer.body);
  EXPECT_EQ(report["status"], "unhealthy");
  EXPECT_EQ(report["checks"]["libvirt"], json({{"error", "libvirt connection not available"}, {"healthy", false}}));
  EXPECT_EQ(report["checks"]["host_status"]["healthy"], true);
  EXPECT_EQ(report["checks"]["host_resources"]["healthy"], true);
  EXPECT_EQ(report["host"]["hostname"], "localhost");
  EXPECT_TRUE(report.contains("resources"));
}

// A connection that is gone: every check fails with its error text.
TEST(Health, ClosedConnectionFailsEveryCheckWithItsText) {
  auto client = libvirtclient::NewClient("test:///default", "isos", "templates");
  ASSERT_TRUE(client) << client.error().message();
  RunningServer server(**client);
  // Closed only after the server was built on it, so the server meets a client that exists but no
  // longer has a connection.
  ASSERT_TRUE((*client)->Close());
  CurlClient curl;
  HttpResult answer = curl.Request("GET", server.URL("/api/health"));
  EXPECT_EQ(answer.status, 503);
  json report = json::parse(answer.body);
  EXPECT_EQ(report["status"], "unhealthy");
  for (const char* check : {"libvirt", "host_status", "host_resources"}) {
    EXPECT_EQ(report["checks"][check]["healthy"], false) << check;
    // The wording comes from the client and isn't fixed here; it only must not be empty.
    EXPECT_NE(report["checks"][check]["error"], "") << check << ": the failed check carries its error";
  }
  // Sections without data are left out instead of being sent as null. contains is used because
  // operator[] would add the missing key to the report.
  EXPECT_FALSE(report.contains("host"));
  EXPECT_FALSE(report.contains("resources"));
}

}  // namespace
}  // namespace tovik::server
