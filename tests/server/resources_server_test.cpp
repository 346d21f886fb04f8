// The storage, network, host, SSH-key, activity and bridge-validation
// endpoints over a real server on 127.0.0.1 and libvirt's test driver (each
// case over a node file of its own: private state). Bridge creation with the
// real `ip` is a system test.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "libvirtclient/client.h"
#include "libvirtclient/standby_client.h"
#include "support/http_client.h"
#include "support/running_server.h"

namespace tovik::server {
namespace {

namespace fs = std::filesystem;
using testsupport::CurlClient;
using testsupport::HttpResult;
using testsupport::kTestAPIKey;
using testsupport::RunningServer;

const std::string kBearer = std::string("Authorization: Bearer ") + kTestAPIKey;
// The type of plain error replies, and also what sniffing makes of the replies sent without a
// type, even when their body is JSON.
constexpr const char* kPlain = "text/plain; charset=utf-8";

// TOVIK_SOURCE_DIR is a macro that the build has to define. With it the tests find their node
// files from any working directory.
std::string fixturePath(const std::string& name) {
  return std::string(TOVIK_SOURCE_DIR) + "/tests/libvirtclient/testdata/" + name;
}

// Holds one client, one server and one HTTP client. Tests call open() themselves, because each
// picks the node file with the objects it needs.
class ResourcesTest : public ::testing::Test {
 protected:
  void open(const std::string& node_file) {
    auto client = libvirtclient::NewClient("test://" + fixturePath(node_file), "isos", "templates");
    ASSERT_TRUE(client) << client.error().message();
    client_ = std::move(*client);
    server_ = std::make_unique<RunningServer>(*client_);
  }

  // An absent body and an empty one are different things here:
  // VolumeUpdateRefusesBadBodiesBeforeTheClient passes "" on purpose.
  HttpResult call(const std::string& method, const std::string& path, const std::optional<std::string>& body = {}) {
    return curl_.Request(method, server_->URL(path), {kBearer, "Content-Type: application/json"}, body);
  }

  std::unique_ptr<libvirtclient::Client> client_;
  std::unique_ptr<RunningServer> server_;
  CurlClient curl_;
};

// Checks the plain error form. The body is given without its final newline, which is added here,
// and `what` names the failing case when called from a loop.
void expectPlain(const HttpResult& answer, int status, const std::string& body, const std::string& what = "") {
  EXPECT_EQ(answer.status, status) << what << answer.body;
  EXPECT_EQ(answer.body, body + "\n") << what;
  EXPECT_EQ(answer.Header("content-type"), kPlain) << what;
  EXPECT_EQ(answer.Header("x-content-type-options"), "nosniff") << what;
}

// Compares the body as text and not as parsed JSON, so key order and spacing count too.
void expectJSON(const HttpResult& answer, const std::string& body) {
  EXPECT_EQ(answer.status, 200) << answer.body;
  EXPECT_EQ(answer.Header("content-type"), "application/json");
  EXPECT_EQ(answer.body, body + "\n");
}

TEST_F(ResourcesTest, PoolsAndVolumesAreListedAsUntypedJSON) {
  open("storage_node.xml");
  HttpResult pools = call("GET", "/api/storage-pools");
  EXPECT_EQ(pools.status, 200);
  EXPECT_EQ(pools.Header("content-type"), kPlain) << "untyped: sniffed as text";
  auto list = nlohmann::json::parse(pools.body);
  ASSERT_TRUE(list.is_array());
  EXPECT_NE(std::find_if(list.begin(), list.end(), [](const auto& pool) { return pool["name"] == "alpha"; }),
            list.end())
      << pools.body;
  HttpResult volumes = call("GET", "/api/storage-pools/alpha/volumes");
  EXPECT_EQ(volumes.status, 200);
  EXPECT_EQ(nlohmann::json::parse(volumes.body).size(), 2u);
  EXPECT_EQ(call("GET", "/api/storage-pools/empty/volumes").body, "[]\n");
  HttpResult missing = call("GET", "/api/storage-pools/nosuch/volumes");
  EXPECT_EQ(missing.status, 404) << "an unknown pool is the caller's mistake";
  EXPECT_EQ(missing.body.rfind("lookup pool: virError(Code=49,", 0), 0u) << "bare error text: " << missing.body;
}

TEST_F(ResourcesTest, VolumeCreationDecodesKeysInAnyLetterCase) {
  open("storage_node.xml");
  HttpResult created = call("POST", "/api/storage-pools/empty/volumes", R"({"name": "new.qcow2", "sizegb": 3})");
  EXPECT_EQ(created.status, 201) << created.body;
  EXPECT_EQ(created.body, "");
  auto volumes = nlohmann::json::parse(call("GET", "/api/storage-pools/empty/volumes").body);
  ASSERT_EQ(volumes.size(), 1u);
  EXPECT_EQ(volumes[0]["name"], "new.qcow2");
  EXPECT_EQ(volumes[0]["capacity_b"], 3ull << 30);

  expectPlain(call("POST", "/api/storage-pools/empty/volumes", "not json"), 400,
              R"({"error": "Invalid JSON in request body"})");
  HttpResult no_pool = call("POST", "/api/storage-pools/nosuch/volumes", R"({"Name": "x", "SizeGB": 1})");
  EXPECT_EQ(no_pool.status, 404);
  auto error = nlohmann::json::parse(no_pool.body);  // always valid JSON, even with quotes inside
  EXPECT_EQ(error["error"].get<std::string>().rfind("lookup pool: virError(", 0), 0u);
}

// Each bad body is answered with 400 although the volume exists. A negative size has its own
// message, while a string, a fraction and an empty body count as invalid JSON for this request.
TEST_F(ResourcesTest, VolumeUpdateRefusesBadBodiesBeforeTheClient) {
  open("storage_node.xml");
  struct Case {
    std::string body;
    std::string reply;
  } cases[] = {
      {R"({"size_gb": -1})", R"({"error": "size_gb must not be negative"})"},
      {R"({"size_gb": "20"})", R"({"error": "Invalid JSON in request body"})"},
      {R"({"size_gb": 1.5})", R"({"error": "Invalid JSON in request body"})"},
      {"", R"({"error": "Invalid JSON in request body"})"},
  };
  for (const Case& c : cases) {
    expectPlain(call("PUT", "/api/storage-pools/alpha/volumes/disk-a.qcow2", c.body), 400, c.reply, c.body);
  }
  // The test driver cannot resize: the client's refusal comes back wrapped.
  HttpResult refused = call("PUT", "/api/storage-pools/alpha/volumes/disk-a.qcow2", R"({"size_gb": 20})");
  // A well-formed request gets as far as the client, so its failure is a 500 with the client's
  // text behind a prefix. The check stops after the error code and leaves the rest of libvirt's
  // wording open.
  EXPECT_EQ(refused.status, 500);
  EXPECT_EQ(nlohmann::json::parse(refused.body)["error"].get<std::string>().rfind(
                "Failed to update volume: resize volume: virError(Code=3,", 0),
            0u)
      << refused.body;
  HttpResult unknown = call("PUT", "/api/storage-pools/alpha/volumes/nosuch", R"({"size_gb": 20})");
  EXPECT_NE(unknown.body.find("Failed to update volume: lookup volume: "), std::string::npos) << unknown.body;
}

TEST_F(ResourcesTest, VolumeDeletionRemovesTheVolumeAndNamesWhatIsMissing) {
  open("storage_node.xml");
  HttpResult deleted = call("DELETE", "/api/storage-pools/alpha/volumes/disk-a.qcow2");
  EXPECT_EQ(deleted.status, 204) << deleted.body;
  auto volumes = nlohmann::json::parse(call("GET", "/api/storage-pools/alpha/volumes").body);
  ASSERT_EQ(volumes.size(), 1u);
  EXPECT_NE(volumes[0]["name"], "disk-a.qcow2");
  struct Case {
    std::string path;
    std::string prefix;
  } cases[] = {
      {"/api/storage-pools/alpha/volumes/disk-a.qcow2", "Failed to delete volume: lookup volume: virError("},
      {"/api/storage-pools/nosuch/volumes/x", "Failed to delete volume: lookup storage pool: virError("},
  };
  for (const Case& c : cases) {
    HttpResult missing = call("DELETE", c.path);
    EXPECT_EQ(missing.status, 404) << c.path << missing.body;
    EXPECT_EQ(nlohmann::json::parse(missing.body)["error"].get<std::string>().rfind(c.prefix, 0), 0u) << missing.body;
  }
}

TEST_F(ResourcesTest, NetworkLifecycleAndItsRefusals) {
  open("networks_node.xml");
  EXPECT_EQ(nlohmann::json::parse(call("GET", "/api/networks").body).size(), 2u);
  EXPECT_EQ(call("GET", "/api/networks").Header("content-type"), "application/json");

  HttpResult created = call("POST", "/api/networks", R"({"name": "tovik-test-n", "bridgeName": "tovikbr9"})");
  EXPECT_EQ(created.status, 201) << created.body;
  EXPECT_EQ(created.body, "");
  expectJSON(call("PUT", "/api/networks/tovik-test-n", R"({"action": "stop"})"), R"({"status":"success"})");
  expectJSON(call("PUT", "/api/networks/tovik-test-n", R"({"action": "restart"})"), R"({"status":"success"})");
  expectPlain(call("PUT", "/api/networks/tovik-test-n", "{nope"), 400, "Invalid request body");
  expectPlain(call("PUT", "/api/networks/tovik-test-n", R"({"action": "Start"})"), 400,
              R"({"error": "Failed to update network: invalid action 'Start'. Valid actions: start, stop, restart"})");
  expectJSON(call("DELETE", "/api/networks/tovik-test-n"),
             R"({"message":"Network 'tovik-test-n' deleted successfully"})");
  EXPECT_EQ(nlohmann::json::parse(call("GET", "/api/networks").body).size(), 2u);

  expectPlain(call("DELETE", "/api/networks/default"), 400, "Cannot delete default network");
  HttpResult other_case = call("DELETE", "/api/networks/Default");
  EXPECT_EQ(other_case.status, 404);
  EXPECT_NE(other_case.body.find("Failed to delete network: failed to lookup network 'Default': "), std::string::npos)
      << other_case.body;
  expectPlain(call("POST", "/api/networks", "[1]"), 400, R"({"error": "Invalid JSON in request body"})");
}

// The values depend on the machine running the tests, so only the presence of a key and the
// reply's type are checked.
TEST_F(ResourcesTest, HostEndpointsAnswerTheirRecords) {
  open("host_node.xml");
  HttpResult status = call("GET", "/api/host/status");
  EXPECT_EQ(status.status, 200);
  EXPECT_EQ(status.Header("content-type"), "application/json");
  EXPECT_TRUE(nlohmann::json::parse(status.body).contains("health_checks")) << status.body;
  HttpResult resources = call("GET", "/api/host/resources");
  EXPECT_EQ(resources.status, 200);
  EXPECT_TRUE(nlohmann::json::parse(resources.body).contains("cpu_cores")) << resources.body;
  HttpResult interfaces = call("GET", "/api/system-interfaces");
  EXPECT_EQ(interfaces.status, 200);
  EXPECT_EQ(interfaces.Header("content-type"), "application/json");
  auto list = nlohmann::json::parse(interfaces.body);
  for (const auto& entry : list) EXPECT_NE(entry["name"], "lo") << "loopback is never listed";
  HttpResult activity = call("GET", "/api/activity");
  EXPECT_EQ(activity.status, 200);
  EXPECT_EQ(activity.Header("content-type"), kPlain);
  EXPECT_TRUE(nlohmann::json::parse(activity.body).is_array());
}

TEST_F(ResourcesTest, StandByClientFailuresKeepTheirReplyForms) {
  libvirtclient::StandByClient stand_by;
  server_ = std::make_unique<RunningServer>(stand_by);
  HttpResult pools = call("GET", "/api/storage-pools");
  EXPECT_EQ(pools.status, 500);
  EXPECT_EQ(pools.Header("content-type"), kPlain);
  EXPECT_EQ(call("GET", "/api/activity").body, "[]\n");
  expectJSON(call("GET", "/api/networks"), "[]");
  server_.reset();  // the server uses the client's activity log up to its end: it goes first
}

// Points HOME at a fresh folder for each test, so the key lookup never touches the real user's
// keys. HOME belongs to the whole process, which is why TearDown puts the earlier value back.
class SSHKeyTest : public ResourcesTest {
 protected:
  void SetUp() override {
    const char* home = std::getenv("HOME");
    old_home_ = home == nullptr ? "" : home;
    // Must be a writable array and not a pointer to a literal, as mkdtemp replaces the X
    // characters in place.
    char pattern[] = "/tmp/tovik-test-home-XXXXXX";
    home_ = ::mkdtemp(pattern);
    ::setenv("HOME", home_.c_str(), 1);
    open("host_node.xml");
  }
  void TearDown() override {
    ::setenv("HOME", old_home_.c_str(), 1);
    fs::remove_all(home_);
  }
  std::string old_home_;
  fs::path home_;
};

TEST_F(SSHKeyTest, KeyFileIsSentUnchangedAndItsAbsenceIsAnEmptyBody) {
  // A missing key is no error: the answer is 200 with an empty body. The type is "text/plain"
  // without a charset, unlike kPlain.
  HttpResult none = call("GET", "/api/ssh-key/detect");
  EXPECT_EQ(none.status, 200);
  EXPECT_EQ(none.body, "");
  EXPECT_EQ(none.Header("content-type"), "text/plain");
  // Created while the server is running. That the next request finds the key shows that the file
  // is looked up per request and not once at the start.
  fs::create_directories(home_ / ".ssh");
  // The stream is a temporary, so it is closed and its text written out at the end of this
  // statement, before the request is sent.
  std::ofstream(home_ / ".ssh" / "id_rsa.pub") << "ssh-rsa AAAAB3Nza key@host\n";
  HttpResult key = call("GET", "/api/ssh-key/detect");
  EXPECT_EQ(key.status, 200);
  EXPECT_EQ(key.body, "ssh-rsa AAAAB3Nza key@host\n");
  EXPECT_EQ(key.Header("content-type"), "text/plain");
}

TEST_F(SSHKeyTest, UnreadableKeyAndUnknownHomeAre500) {
  // Something exists at the key's path but cannot be read as a file, which takes the request past
  // the case of the missing key.
  fs::create_directories(home_ / ".ssh" / "id_rsa.pub");  // a folder, not a key
  expectPlain(call("GET", "/api/ssh-key/detect"), 500, R"({"error": "Failed to read SSH key"})");
  ::unsetenv("HOME");
  // HOME was removed after the server had started, so the 500 shows that it is read on each
  // request. TearDown sets it again.
  expectPlain(call("GET", "/api/ssh-key/detect"), 500, R"({"error": "Failed to get user home directory"})");
}

// Each row must be turned down with a 400 that names the offending value. Ports go through the
// same name check as the bridge itself: "tovikbr" is a valid name, and the rows using it fail on
// their port.
TEST_F(ResourcesTest, BridgeRequestsAreCheckedBeforeIPRuns) {
  open("host_node.xml");
  const std::string bad_json = R"({"error": "Invalid JSON in request body"})";
  // A Linux interface name has at most 15 characters, and "0123456789abcdef" has 16. The names
  // also may not be empty, "." or "..", or contain a slash, a colon or white space. Within the raw
  // strings \t is the JSON escape, so the server receives a real tab and the reply escapes it
  // again.
  struct Case {
    std::string body;
    std::string reply;
  } cases[] = {
      {"{", bad_json},
      {R"({"name": "br0", "ports": "eth0"})", bad_json},
      {R"({"ports": ["eth0"]})", R"({"error": "Bridge name is required"})"},
      {R"({"name": "0123456789abcdef"})", R"({"error": "invalid interface name: 0123456789abcdef"})"},
      {R"({"name": "a/b"})", R"({"error": "invalid interface name: a/b"})"},
      {R"({"name": "a b"})", R"({"error": "invalid interface name: a b"})"},
      {R"({"name": ".."})", R"({"error": "invalid interface name: .."})"},
      {R"({"name": "."})", R"({"error": "invalid interface name: ."})"},
      {R"({"name": "br:1"})", R"({"error": "invalid interface name: br:1"})"},
      {R"({"name": "tovikbr", "ports": ["eth0", "x\ty"]})", R"({"error": "invalid interface name: x\ty"})"},
      {R"({"name": "tovikbr", "ports": [""]})", R"({"error": "invalid interface name: "})"},
  };
  for (const Case& c : cases) expectPlain(call("POST", "/api/bridges", c.body), 400, c.reply, c.body);
}

}  // namespace
}  // namespace tovik::server
