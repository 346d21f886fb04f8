// -o json of the list and show commands: the API's reply for the same call.
// The command tree runs in this process and the server beside it, both on
// test:///default (one state per process: the same data for both); the
// commands that read the settings use the server's own file.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <iostream>
#include <iterator>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "cmd/root.h"
#include "libvirtclient/client.h"
#include "support/http_client.h"
#include "support/running_server.h"

namespace tovik::cmd {
namespace {

using Json = nlohmann::ordered_json;
constexpr const char* kURI = "test:///default";
const std::string kBearer = std::string("Authorization: Bearer ") + testsupport::kTestAPIKey;

struct Printed {
  int exit_status = -1;
  std::string out;
  std::string err;
};

Printed run(const std::vector<std::string>& words) {
  Connector connect = [](const ConnectTarget&) { return libvirtclient::NewClient(kURI, "isos", "templates"); };
  std::ostringstream out;
  std::ostringstream err;
  std::streambuf* saved_out = std::cout.rdbuf(out.rdbuf());
  std::streambuf* saved_err = std::cerr.rdbuf(err.rdbuf());
  Printed printed;
  printed.exit_status = Run(words, connect);
  std::cout.rdbuf(saved_out);
  std::cerr.rdbuf(saved_err);
  printed.out = out.str();
  printed.err = err.str();
  return printed;
}

// The test driver's CPU share and uptime move between two calls; every other
// key and value must be the same (the keys of the live figures stay).
Json withoutLiveFigures(Json value) {
  auto scrub = [](Json& record) {
    for (const char* key : {"cpu_percent", "uptime_sec"}) {
      if (record.is_object() && record.contains(key)) record[key] = "live";
    }
  };
  if (value.is_array()) {
    for (Json& record : value) scrub(record);
  } else {
    scrub(value);
  }
  return value;
}

class OutputJSONTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto client = libvirtclient::NewClient(kURI, "isos", "templates");
    ASSERT_TRUE(client) << client.error().message();
    client_ = std::move(*client);
    server_ = std::make_unique<testsupport::RunningServer>(*client_);
  }

  Json api(const std::string& path) {
    testsupport::HttpResult answer = curl_.Request("GET", server_->URL(path), {kBearer});
    EXPECT_EQ(answer.status, 200) << path << ": " << answer.body;
    return Json::parse(answer.body);
  }

  std::unique_ptr<libvirtclient::Client> client_;
  std::unique_ptr<testsupport::RunningServer> server_;
  testsupport::CurlClient curl_;
};

TEST_F(OutputJSONTest, EveryListAndShowCommandPrintsTheAPIReply) {
  const Json vms = api("/api/vms");
  ASSERT_FALSE(vms.empty());
  const std::string name = vms[0]["name"];  // snapshot list takes the name, vm show the UUID
  const std::string uuid = vms[0]["uuid"];
  const Json pools = api("/api/storage-pools");
  ASSERT_FALSE(pools.empty());
  const std::string pool = pools[0]["name"];
  struct Case {
    std::vector<std::string> words;
    std::string path;
  };
  for (const Case& c : std::vector<Case>{
           {{"vm", "list", "-o", "json"}, "/api/vms"},
           {{"vm", "list", "--output=json"}, "/api/vms"},
           {{"vm", "show", uuid, "-o", "json"}, "/api/vms/" + uuid},
           {{"vm", "details", uuid, "-o", "json"}, "/api/vms/" + uuid},
           {{"snapshot", "list", name, "-o", "json"}, "/api/vms/" + uuid + "/snapshots"},
           {{"storage", "pool", "list", "-o", "json"}, "/api/storage-pools"},
           {{"storage", "volume", "list", pool, "-o", "json"}, "/api/storage-pools/" + pool + "/volumes"},
           {{"network", "list", "-o", "json"}, "/api/networks"},
       }) {
    SCOPED_TRACE(c.path);
    Printed printed = run(c.words);
    ASSERT_EQ(printed.exit_status, 0) << printed.err;
    ASSERT_FALSE(printed.out.empty());
    EXPECT_EQ(printed.out.back(), '\n');
    EXPECT_EQ(printed.out.find('\n'), printed.out.size() - 1) << "one compact document";
    Json value = Json::parse(printed.out, nullptr, false);
    ASSERT_FALSE(value.is_discarded()) << printed.out;
    EXPECT_EQ(withoutLiveFigures(value), withoutLiveFigures(api(c.path)));
  }
}

TEST_F(OutputJSONTest, TableIsTheDefaultAndOtherWordsAreRefused) {
  Printed table = run({"network", "list"});
  EXPECT_EQ(run({"network", "list", "-o", "table"}).out, table.out);
  EXPECT_NE(table.out.front(), '[');
  Printed refused = run({"network", "list", "-o", "yaml"});
  EXPECT_EQ(refused.exit_status, 1);
  EXPECT_EQ(refused.out, "");
  EXPECT_NE(refused.err.find("invalid output format \"yaml\": use table or json"), std::string::npos) << refused.err;
  // The older --format json stays as it was: indented.
  Printed indented = run({"storage", "pool", "list", "--format", "json"});
  EXPECT_EQ(Json::parse(indented.out), api("/api/storage-pools"));
  EXPECT_NE(indented.out.find("\n  "), std::string::npos);
}

// The commands that ask the server (job list) or read the settings file the
// server reads (host list, token list): their JSON is the server's reply over
// the same file. The second host is a node file; a move from it to the local
// host passes the checks and fails on the test driver, which leaves a job.
class ServerRecordsJSONTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto client = libvirtclient::NewClient(kURI, "isos", "templates");
    ASSERT_TRUE(client) << client.error().message();
    client_ = std::move(*client);
    testsupport::RunningServerOptions options;
    options.settings = {{"hosts", {{{"name", "second"}, {"uri", kSecondURI}}}}};
    options.hosts.retry_spacing = std::chrono::milliseconds(0);
    options.events.libvirt_uri = kURI;  // the local host as the moves open it
    server_ = std::make_unique<testsupport::RunningServer>(*client_, options);
    if (const char* old = std::getenv("TOVIK_CONFIG")) saved_config_ = old;
    ::setenv("TOVIK_CONFIG", server_->settings_path().c_str(), 1);
  }
  void TearDown() override {
    if (saved_config_) {
      ::setenv("TOVIK_CONFIG", saved_config_->c_str(), 1);
    } else {
      ::unsetenv("TOVIK_CONFIG");
    }
  }

  testsupport::HttpResult call(const std::string& method, const std::string& path, const std::string& body = "") {
    return curl_.Request(method, server_->URL(path), {kBearer, "Content-Type: application/json"},
                         body.empty() ? std::optional<std::string>() : body);
  }
  // The command's output, which must be one compact document and a newline.
  Json printedJSON(const std::vector<std::string>& words) {
    Printed printed = run(words);
    EXPECT_EQ(printed.exit_status, 0) << printed.err;
    EXPECT_TRUE(printed.out.ends_with("\n")) << printed.out;
    EXPECT_EQ(printed.out.find('\n'), printed.out.size() - 1) << "one compact document: " << printed.out;
    Json value = Json::parse(printed.out, nullptr, false);
    EXPECT_FALSE(value.is_discarded()) << printed.out;
    return value;
  }
  std::vector<std::string> jobList(const std::string& format) {
    return {"job", "list", "--server", server_->URL(""), "-o", format};
  }

  static inline const std::string kSecondURI =
      std::string("test://") + TOVIK_SOURCE_DIR + "/tests/libvirtclient/testdata/domains_node.xml";
  std::unique_ptr<libvirtclient::Client> client_;
  std::unique_ptr<testsupport::RunningServer> server_;
  testsupport::CurlClient curl_;
  std::optional<std::string> saved_config_;
};

TEST_F(ServerRecordsJSONTest, JobListPrintsTheServersJobsAsJSONAndAsATable) {
  EXPECT_EQ(run(jobList("json")).out, "[]\n");
  EXPECT_EQ(call("GET", "/api/jobs").body, "[]\n");
  EXPECT_EQ(run(jobList("table")).out,
            "ID  VM  FROM  TO  STATE  PHASE  PROGRESS  ERROR\n"
            "--  --  ----  --  -----  -----  --------  -----\n");

  // "plain" runs on the node file and has no disks: the move is accepted, then the driver cannot migrate.
  testsupport::HttpResult started =
      call("POST", "/api/hosts/second/vms/4f2b8d1c-7a6e-4c3b-9e1f-5a0d2c8b6e03/move", R"({"target":"local"})");
  ASSERT_EQ(started.status, 202) << started.body;
  const std::string id = Json::parse(started.body).value("job", "");
  testsupport::HttpResult job;
  for (int i = 0; i < 100; ++i) {
    job = call("GET", "/api/jobs/" + id);
    if (Json::parse(job.body).value("state", "") != "running") break;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  const Json ended = Json::parse(job.body);
  ASSERT_EQ(ended.value("state", ""), "failed") << job.body;

  const testsupport::HttpResult listed = call("GET", "/api/jobs");
  ASSERT_EQ(listed.status, 200);
  Printed as_json = run(jobList("json"));
  ASSERT_EQ(as_json.exit_status, 0) << as_json.err;
  EXPECT_EQ(as_json.out, listed.body) << "the API's list, byte for byte (keys in order)";
  EXPECT_EQ(run({"job", "list", "--server", server_->URL("")}).out, run(jobList("table")).out) << "table by default";

  Printed table = run(jobList("table"));
  ASSERT_EQ(table.exit_status, 0) << table.err;
  std::istringstream lines(table.out);
  std::string header, rule, row, extra;
  std::getline(lines, header);
  std::getline(lines, rule);
  std::getline(lines, row);
  EXPECT_FALSE(std::getline(lines, extra)) << "one job, one row: " << table.out;
  std::istringstream cells(row);
  std::vector<std::string> words{std::istream_iterator<std::string>(cells), std::istream_iterator<std::string>()};
  ASSERT_GE(words.size(), 8u) << row;
  EXPECT_EQ(std::vector<std::string>(words.begin(), words.begin() + 5),
            (std::vector<std::string>{id, "plain", "second", "local", "failed"}));
  EXPECT_NE(row.find(ended.value("error", "")), std::string::npos) << "the job's error: " << row;
}

TEST_F(ServerRecordsJSONTest, HostAndTokenListsAreTheServersRecordsOfTheSameSettings) {
  ASSERT_EQ(call("POST", "/api/tokens", R"({"name":"ci-runner","scope":"read","expiresInDays":30})").status, 201);
  const testsupport::HttpResult tokens = call("GET", "/api/tokens");
  ASSERT_EQ(tokens.status, 200);
  ASSERT_EQ(Json::parse(tokens.body).size(), 1u) << tokens.body;
  EXPECT_EQ(printedJSON({"token", "list", "-o", "json"}), Json::parse(tokens.body));

  // The command asks each host itself: the same records as the server's.
  const Json api = Json::parse(call("GET", "/api/hosts").body);
  const Json hosts = printedJSON({"host", "list", "-o", "json"});
  ASSERT_EQ(hosts.size(), api.size()) << hosts << " against " << api;
  for (std::size_t i = 0; i < hosts.size(); ++i) {
    std::vector<std::string> keys;
    std::vector<std::string> api_keys;
    for (const auto& [key, value] : hosts[i].items()) keys.push_back(key);
    for (const auto& [key, value] : api[i].items()) api_keys.push_back(key);
    EXPECT_EQ(keys, api_keys);
    EXPECT_EQ(hosts[i]["name"], api[i]["name"]);
    if (hosts[i]["name"] != "local") {
      EXPECT_EQ(hosts[i], api[i]);
    }
  }
  EXPECT_EQ(hosts.back()["uri"], kSecondURI);
}

}  // namespace
}  // namespace tovik::cmd
