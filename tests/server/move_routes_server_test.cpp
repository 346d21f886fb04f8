// The move route and the job routes on two test-driver hosts: the refusals a
// move meets before it starts, the job records with their keys in order, and
// the job's frames on the event stream. The local host is test:///default
// (its "test" VM), "second" a node file with one VM of its own.

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "libvirtclient/client.h"
#include "server/support/event_stream_reader.h"
#include "support/http_client.h"
#include "support/running_server.h"
#include "support/temp_dir.h"

namespace tovik::server {
namespace {

using nlohmann::json;
using testsupport::CurlClient;
using testsupport::HttpResult;
using testsupport::kTestAPIKey;
using testsupport::RunningServer;
using testsupport::RunningServerOptions;
using testsupport::TempDir;

constexpr const char* kLocalVM = "6695eb01-f6a4-8304-79aa-97f2502e193f";  // test:///default's "test"
const std::string kBearer = std::string("Authorization: Bearer ") + kTestAPIKey;

std::string writeNodeFile(const std::filesystem::path& folder) {
  std::filesystem::path path = folder / "second.xml";
  std::ofstream file(path);
  file << "<node>";
  // "test" is also the name of the local host's VM.
  for (const char* name : {"second-0", "test"}) {
    file << "<domain type='test'><name>" << name << "</name><uuid>00000000-0000-4000-8000-00000000000"
         << (name[0] == 't' ? '1' : '0') << "</uuid>"
         << "<memory>524288</memory><vcpu>1</vcpu><os><type>hvm</type></os></domain>";
  }
  file << "</node>\n";
  return path.string();
}

class MoveRoutesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto client = libvirtclient::NewClient("test:///default", "isos", "templates");
    ASSERT_TRUE(client) << client.error().message();
    client_ = std::move(*client);
    RunningServerOptions options;
    options.settings =
        json{{"hosts", json::array({json{{"name", "second"}, {"uri", "test://" + writeNodeFile(dir_.path())}}})}};
    options.hosts.retry_spacing = std::chrono::milliseconds(0);
    // The local host's URI, as the moves open it (the server's client is the test's own).
    options.events.libvirt_uri = "test:///default";
    server_ = std::make_unique<RunningServer>(*client_, options);
  }
  HttpResult call(const std::string& method, const std::string& path, const std::string& body = "") {
    return curl_.Request(method, server_->URL(path), {kBearer, "Content-Type: application/json"},
                         body.empty() ? std::optional<std::string>() : body);
  }

  TempDir dir_;
  std::unique_ptr<libvirtclient::Client> client_;
  std::unique_ptr<RunningServer> server_;
  CurlClient curl_;
};

TEST_F(MoveRoutesTest, RefusalsBeforeAMoveStarts) {
  const std::string move = std::string("/api/vms/") + kLocalVM + "/move";
  struct Case {
    std::string method, path, body;
    int status;
    std::string error;
  };
  const std::vector<Case> cases = {
      {"POST", move, R"({"target":"nowhere"})", 404, "unknown host nowhere"},
      {"POST", move, R"({"target":"local"})", 400, "the VM is already on host local"},
      {"POST", "/api/hosts/local" + move.substr(4), R"({"target":"local"})", 400, "the VM is already on host local"},
      {"POST", move, R"({"target":1})", 400, "Invalid request body"},
      {"POST", move, R"({"live":true})", 400, "Invalid request body"},
      {"POST", move, "not json", 400, "Invalid request body"},
      {"POST", "/api/hosts/nope" + move.substr(4), R"({"target":"second"})", 404, "unknown host nope"},
      {"POST", "/api/vms/00000000-0000-4000-8000-0000000000aa/move", R"({"target":"second"})", 404, ""},
      {"POST", "/api/hosts/second/vms/00000000-0000-4000-8000-000000000001/move", R"({"target":"local"})", 409,
       "a VM named test already exists on the target host"},
      {"POST", "/api/hosts/second/vms/00000000-0000-4000-8000-000000000001/move", R"({"target":"local","live":false})",
       409, "a cold move needs a stopped VM"},
      {"GET", "/api/jobs/999", "", 404, "unknown job 999"},
      {"DELETE", "/api/jobs/999", "", 404, "unknown job 999"},
  };
  for (const Case& c : cases) {
    HttpResult answer = call(c.method, c.path, c.body);
    EXPECT_EQ(answer.status, c.status) << c.method << " " << c.path << " " << c.body << ": " << answer.body;
    if (!c.error.empty()) {
      json body = json::parse(answer.body, nullptr, false);
      EXPECT_EQ(body.value("error", ""), c.error) << c.method << " " << c.path << " " << c.body;
    }
  }
  for (const json& job : json::parse(call("GET", "/api/jobs").body)) {
    EXPECT_EQ(job.value("state", ""), "failed") << "a refused move is an ended job: " << job.dump();
  }
}

// The test driver cannot migrate: the move that passes the route's checks
// is accepted and ends as a failed job with the driver's error, the
// job record carries every key in order, and the stream tells its end.
TEST_F(MoveRoutesTest, JobRecordHasItsKeysInOrderAndTheStreamSendsItsFrames) {
  testsupport::EventStreamReader reader(server_->port(), "/api/events", {kBearer});
  ASSERT_NE(reader.ReadHead(), "");
  ASSERT_EQ(reader.status(), 200);
  HttpResult started =
      call("POST", "/api/hosts/second/vms/00000000-0000-4000-8000-000000000000/move", R"({"target":"local"})");
  json list;
  ASSERT_EQ(started.status, 202) << "a failure after the checks is the job's: " << started.body;
  {
    const std::string id = json::parse(started.body).value("job", "");
    ASSERT_FALSE(id.empty()) << started.body;
    json job;
    for (int i = 0; i < 100; ++i) {
      job = json::parse(call("GET", "/api/jobs/" + id).body, nullptr, false);
      if (job.value("state", "") != "running") break;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    EXPECT_EQ(job.value("id", ""), id);
    EXPECT_NE(job.value("state", ""), "running") << job.dump();
  }
  list = json::parse(call("GET", "/api/jobs").body, nullptr, false);
  ASSERT_EQ(list.size(), 1u) << list.dump();
  const json& job = list[0];
  std::vector<std::string> keys;
  for (auto it = job.begin(); it != job.end(); ++it) keys.push_back(it.key());
  // nlohmann::json sorts keys: compare the raw text's order instead.
  HttpResult raw = call("GET", "/api/jobs/" + job.value("id", ""));
  ASSERT_EQ(raw.status, 200) << raw.body;
  std::size_t at = 0;
  for (const char* key : {"id", "kind", "vm", "from", "to", "state", "phase", "bytesDone", "bytesTotal", "downtimeMs",
                          "error", "startedAt", "endedAt"}) {
    std::size_t found = raw.body.find(std::string("\"") + key + "\":", at);
    EXPECT_NE(found, std::string::npos) << key << " in order in " << raw.body;
    if (found != std::string::npos) at = found;
  }
  EXPECT_EQ(job.value("kind", ""), "move");
  EXPECT_EQ(job.value("vm", ""), "second-0");
  EXPECT_EQ(job.value("from", ""), "second");
  EXPECT_EQ(job.value("to", ""), "local");
  EXPECT_EQ(job.value("state", ""), "failed");
  EXPECT_NE(job.value("error", "").find("virDomainMigrate3"), std::string::npos) << job.dump();
  EXPECT_TRUE(job["endedAt"].is_number()) << job.dump();
  EXPECT_EQ(call("DELETE", "/api/jobs/" + job.value("id", "")).status, 204) << "an ended job is left as it is";
  EXPECT_EQ(call("GET", "/api/jobs/" + job.value("id", "")).body, raw.body);

  std::optional<testsupport::StreamEvent> frame;
  while ((frame = reader.NextOfKind("job")) && frame->json().value("state", "") == "running") {
  }
  ASSERT_TRUE(frame) << "no job frame with the job's end";
  const auto data = frame->json();
  EXPECT_EQ(data.value("name", ""), "second-0");
  EXPECT_EQ(data.value("host", ""), "second");
  EXPECT_EQ(data["job"], nlohmann::ordered_json::parse(raw.body)) << frame->data;
}

}  // namespace
}  // namespace tovik::server
