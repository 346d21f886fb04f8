// -o json of the list and show commands: the API's reply for the same call.
// The command tree runs in this process and the server beside it, both on
// test:///default (one state per process: the same data for both).

#include <gtest/gtest.h>

#include <iostream>
#include <memory>
#include <sstream>
#include <string>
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

}  // namespace
}  // namespace tovik::cmd
