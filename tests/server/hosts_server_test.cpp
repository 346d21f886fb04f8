// Several hosts in one server: the registry's routes, every host route under
// /api/hosts/{host}, the fleet list, and a host that is down or does not
// answer at all beside hosts that do. The hosts are test-driver URIs: the
// local one is test:///default, "second" a node file of its own, "gone" a
// daemon socket that does not exist, and "stuck" (added by a test) a socket
// that accepts connections and never answers.

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <future>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "libvirtclient/client.h"
#include "server/routes.h"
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

constexpr const char* kGoneURI = "qemu+unix:///system?socket=/nonexistent/tovik-test/libvirt-sock";
constexpr const char* kUUID = "6695eb01-f6a4-8304-79aa-97f2502e193f";
const std::string kBearer = std::string("Authorization: Bearer ") + kTestAPIKey;

// A node file of three domains.
std::string writeNodeFile(const std::filesystem::path& folder) {
  std::filesystem::path path = folder / "second.xml";
  std::ofstream file(path);
  file << "<node>\n";
  for (int i = 0; i < 3; ++i) {
    file << "  <domain type='test'><name>second-" << i << "</name>"
         << "<uuid>00000000-0000-4000-8000-00000000000" << i << "</uuid>"
         << "<memory>524288</memory><vcpu>1</vcpu><os><type>hvm</type></os></domain>\n";
  }
  file << "</node>\n";
  return path.string();
}

// A Unix socket that takes connections into its backlog and never reads:
// libvirt's connect on it waits until the socket is closed.
class SilentSocket {
 public:
  explicit SilentSocket(const std::filesystem::path& path) : path_(path.string()) {
    fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    path_.copy(address.sun_path, sizeof(address.sun_path) - 1);
    if (::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 || ::listen(fd_, 64) != 0) {
      ::close(fd_);
      fd_ = -1;
    }
  }
  ~SilentSocket() { Close(); }
  void Close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }
  bool listening() const { return fd_ >= 0; }
  std::string uri() const { return "qemu+unix:///system?socket=" + path_; }

 private:
  std::string path_;
  int fd_ = -1;
};

class HostsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto client = libvirtclient::NewClient("test:///default", "isos", "templates");
    ASSERT_TRUE(client) << client.error().message();
    client_ = std::move(*client);
    RunningServerOptions options;
    options.settings =
        json{{"hosts", json::array({json{{"name", "second"}, {"uri", "test://" + writeNodeFile(dir_.path())}},
                                    json{{"name", "gone"}, {"uri", kGoneURI}}})}};
    // A listing without a warm sampler samples CPU for a second itself.
    options.hosts.call_limit = std::chrono::milliseconds(3000);
    options.hosts.retry_spacing = std::chrono::milliseconds(0);
    server_ = std::make_unique<RunningServer>(*client_, options);
  }
  HttpResult call(const std::string& method, const std::string& path, const std::string& body = "") {
    return curl_.Request(method, server_->URL(path), {kBearer, "Content-Type: application/json"},
                         body.empty() ? std::optional<std::string>() : body);
  }
  json getJSON(const std::string& path) {
    HttpResult answer = call("GET", path);
    EXPECT_EQ(answer.status, 200) << path << ": " << answer.body;
    return json::parse(answer.body, nullptr, false);
  }
  static std::set<std::string> namesOf(const json& list) {
    std::set<std::string> names;
    for (const json& vm : list) names.insert(vm.value("name", ""));
    return names;
  }

  TempDir dir_;
  std::unique_ptr<libvirtclient::Client> client_;
  std::unique_ptr<RunningServer> server_;
  CurlClient curl_;
};

TEST_F(HostsTest, RegistryListsEveryHostInOrderWithItsState) {
  json hosts = getJSON("/api/hosts");
  ASSERT_EQ(hosts.size(), 3u) << hosts.dump();
  EXPECT_EQ(hosts[0]["name"], "local");
  EXPECT_EQ(hosts[0]["state"], "up");
  EXPECT_EQ(hosts[0]["vms"], 1);
  EXPECT_EQ(hosts[0]["running"], 1);
  EXPECT_FALSE(hosts[0]["version"].get<std::string>().empty());
  EXPECT_EQ(hosts[1]["name"], "second");
  EXPECT_EQ(hosts[1]["state"], "up") << hosts[1].dump();
  EXPECT_EQ(hosts[1]["vms"], 3);
  EXPECT_EQ(hosts[1]["error"], "");
  EXPECT_EQ(hosts[2]["name"], "gone");
  EXPECT_EQ(hosts[2]["uri"], kGoneURI);
  EXPECT_EQ(hosts[2]["state"], "down");
  EXPECT_NE(hosts[2]["error"].get<std::string>().find("libvirt connect"), std::string::npos) << hosts[2].dump();
}

// Each host answers with its own hypervisor; "local" is the unprefixed API.
TEST_F(HostsTest, EachHostAnswersWithItsOwnHypervisor) {
  EXPECT_EQ(namesOf(getJSON("/api/vms")), std::set<std::string>{"test"});
  EXPECT_EQ(namesOf(getJSON("/api/hosts/local/vms")), std::set<std::string>{"test"});
  EXPECT_EQ(namesOf(getJSON("/api/hosts/second/vms")), (std::set<std::string>{"second-0", "second-1", "second-2"}));
  const std::string second_vm = "/vms/00000000-0000-4000-8000-000000000001";
  EXPECT_EQ(getJSON("/api/hosts/second" + second_vm).value("name", ""), "second-1");
  EXPECT_EQ(call("GET", "/api" + second_vm).status, 404) << "the local host has no such VM";
  for (const char* path : {"/storage-pools", "/networks", "/host/status", "/vm-templates", "/activity"}) {
    EXPECT_EQ(call("GET", std::string("/api/hosts/local") + path).body, call("GET", std::string("/api") + path).body)
        << path;
  }
  json metrics = getJSON("/api/hosts/second/metrics/host");
  EXPECT_EQ(metrics["host"], "second");
  EXPECT_EQ(getJSON("/api/metrics/host")["host"], "local");
}

// The route table: every route with a host form answers under the prefix
// (an unknown host is refused by name before anything else), the others do not.
TEST_F(HostsTest, EveryHostRouteAnswersUnderThePrefixAndAnUnknownHostIs404) {
  auto sample = [](std::string_view pattern) {
    std::string path;
    for (std::size_t at = 0; at < pattern.size();) {
      if (pattern[at] != '{') {
        path.push_back(pattern[at++]);
        continue;
      }
      const std::size_t close = pattern.find('}', at);
      path += pattern.substr(at, close - at + 1) == "{uuid}" ? kUUID : "x";
      at = close + 1;
    }
    return path;
  };
  int with_form = 0;
  for (auto table : {RootRoutes(), APIRoutes()}) {
    for (const RouteSpec& route : table) {
      if (!route.path.starts_with("/api/")) continue;
      const std::string rest = sample(route.path.substr(4));
      HttpResult unknown = call(std::string(route.method), "/api/hosts/nope" + rest);
      if (HasHostForm(route)) {
        ++with_form;
        EXPECT_EQ(unknown.status, 404) << route.method << " " << route.path;
        EXPECT_EQ(unknown.body, "{\"error\":\"unknown host nope\"}\n") << route.method << " " << route.path;
      } else {
        EXPECT_NE(unknown.body, "{\"error\":\"unknown host nope\"}\n") << route.method << " " << route.path;
      }
    }
  }
  EXPECT_GT(with_form, 50);
  EXPECT_EQ(call("GET", "/api/hosts/nope/vms").status, 404);
  CurlClient anonymous;
  EXPECT_EQ(anonymous.Request("GET", server_->URL("/api/hosts/second/vms")).status, 401) << "behind the API guard";
}

TEST_F(HostsTest, DownHostAnswers503AndTheFleetListsItsError) {
  HttpResult down = call("GET", "/api/hosts/gone/vms");
  EXPECT_EQ(down.status, 503) << down.body;
  EXPECT_EQ(down.body, "{\"error\":\"hypervisor unavailable\"}\n");
  EXPECT_EQ(call("GET", "/api/hosts/second/vms").status, 200);

  json fleet = getJSON("/api/fleet/vms");
  std::multiset<std::string> hosts_seen;
  json gone;
  for (const json& entry : fleet) {
    hosts_seen.insert(entry["host"].get<std::string>());
    if (entry["host"] == "gone") gone = entry;
  }
  EXPECT_EQ(hosts_seen, (std::multiset<std::string>{"local", "second", "second", "second", "gone"})) << fleet.dump();
  ASSERT_TRUE(gone.is_object());
  EXPECT_EQ(gone.size(), 2u) << gone.dump();
  EXPECT_NE(gone["error"].get<std::string>().find("libvirt connect"), std::string::npos) << gone.dump();
}

// A host whose daemon takes the connection and never answers holds only its
// own requests: the other hosts answer meanwhile, and the fleet list answers
// at its limit with the host's error entry.
TEST_F(HostsTest, HostThatNeverAnswersHoldsNoOtherHost) {
  SilentSocket silent(dir_.path() / "silent.sock");
  ASSERT_TRUE(silent.listening());
  HttpResult added = call("POST", "/api/hosts", json{{"name", "stuck"}, {"uri", silent.uri()}}.dump());
  ASSERT_EQ(added.status, 201) << added.body;

  auto pending = std::async(std::launch::async, [this] {
    CurlClient own;
    return own.Request("GET", server_->URL("/api/hosts/stuck/vms"), {kBearer});
  });
  EXPECT_EQ(pending.wait_for(std::chrono::milliseconds(200)), std::future_status::timeout) << "the stuck host answered";
  EXPECT_EQ(namesOf(getJSON("/api/hosts/second/vms")).size(), 3u);
  EXPECT_EQ(namesOf(getJSON("/api/vms")), std::set<std::string>{"test"});
  json fleet = getJSON("/api/fleet/vms");
  bool stuck_listed = false;
  for (const json& entry : fleet) {
    if (entry["host"] != "stuck") continue;
    stuck_listed = true;
    EXPECT_EQ(entry, (json{{"host", "stuck"}, {"error", "host did not answer in time"}}));
  }
  EXPECT_TRUE(stuck_listed) << fleet.dump();
  EXPECT_EQ(namesOf(fleet).count("second-0"), 1u);

  silent.Close();  // the connect fails now, and the request with it
  HttpResult ended = pending.get();
  EXPECT_EQ(ended.status, 503) << ended.body;
}

TEST_F(HostsTest, HostsAreAddedAndRemovedThroughTheRegistry) {
  struct Refused {
    json body;
    long status;
  };
  const Refused refusals[] = {
      {json{{"name", "second"}, {"uri", "test:///default"}}, 409},
      {json{{"name", "local"}, {"uri", "test:///default"}}, 409},
      {json{{"name", "Bad_Name"}, {"uri", "test:///default"}}, 400},
      {json{{"name", std::string(33, 'a')}, {"uri", "test:///default"}}, 400},
      {json{{"name", "fine"}, {"uri", "not a uri"}}, 400},
      {json{{"name", "fine"}, {"uri", ""}}, 400},
      {json{{"name", "fine"}}, 400},
  };
  for (const Refused& refused : refusals) {
    EXPECT_EQ(call("POST", "/api/hosts", refused.body.dump()).status, refused.status) << refused.body.dump();
  }

  HttpResult added = call("POST", "/api/hosts", json{{"name", "twin"}, {"uri", "test:///default"}}.dump());
  ASSERT_EQ(added.status, 201) << added.body;
  EXPECT_EQ(json::parse(added.body), (json{{"name", "twin"}, {"uri", "test:///default"}}));
  EXPECT_EQ(getJSON("/api/hosts").back()["name"], "twin");
  EXPECT_EQ(namesOf(getJSON("/api/hosts/twin/vms")), std::set<std::string>{"test"});
  std::ifstream settings(server_->settings_path());
  json stored = json::parse(settings);
  ASSERT_EQ(stored["hosts"].size(), 3u) << stored.dump();
  EXPECT_EQ(stored["hosts"][2], (json{{"name", "twin"}, {"uri", "test:///default"}}));

  EXPECT_EQ(call("DELETE", "/api/hosts/local").status, 400);
  EXPECT_EQ(call("DELETE", "/api/hosts/twin").status, 204);
  EXPECT_EQ(call("DELETE", "/api/hosts/twin").status, 404);
  EXPECT_EQ(call("GET", "/api/hosts/twin/vms").status, 404);
  EXPECT_EQ(getJSON("/api/hosts").size(), 3u);
  std::ifstream again(server_->settings_path());
  EXPECT_EQ(json::parse(again)["hosts"].size(), 2u);
}

TEST_F(HostsTest, WhatRunsOnThisMachineIsRefusedForARemoteHost) {
  for (const auto& [method, path] : std::vector<std::pair<std::string, std::string>>{
           {"GET", "/ssh-key/detect"},
           {"POST", "/bridges"},
           {"GET", "/system-interfaces"},
           {"GET", std::string("/vms/") + kUUID + "/display"},
           {"GET", std::string("/vms/") + kUUID + "/display/ws?token=" + kTestAPIKey}}) {
    HttpResult remote = call(method, "/api/hosts/second" + path, "{}");
    EXPECT_EQ(remote.status, 400) << path << ": " << remote.body;
    EXPECT_EQ(remote.body, "{\"error\":\"only available on the local host\"}\n") << path;
    EXPECT_NE(call(method, "/api/hosts/local" + path, "{}").body, remote.body) << path;
  }
}

// Every host's monitor feeds the one stream, each frame naming its host:
// "twin" is test:///default again, so a change made through it is seen by
// both monitors.
TEST(HostEvents, FramesNameTheirHost) {
  auto client = libvirtclient::NewClient("test:///default", "isos", "templates");
  ASSERT_TRUE(client) << client.error().message();
  RunningServerOptions options;
  options.events = {.watch_hypervisor = true, .libvirt_uri = "test:///default"};
  options.hosts.watch_events = true;
  options.settings = json{{"hosts", json::array({json{{"name", "twin"}, {"uri", "test:///default"}}})}};
  RunningServer server(**client, options);
  testsupport::EventStreamReader reader(server.port(), "/api/events", {kBearer});
  ASSERT_NE(reader.ReadHead(), "");
  ASSERT_EQ(reader.status(), 200);

  CurlClient curl;
  std::set<std::string> hosts_seen;
  const std::string action = std::string("/api/hosts/twin/vms/") + kUUID + "/action";
  for (int round = 0; round < 20 && hosts_seen.size() < 2; ++round) {
    for (const char* name : {"pause", "resume"}) {
      HttpResult done = curl.Request("POST", server.URL(action), {kBearer, "Content-Type: application/json"},
                                     json{{"action", name}}.dump());
      ASSERT_EQ(done.status, 200) << done.body;
    }
    while (auto event = reader.NextOfKind("domain", std::chrono::milliseconds(300))) {
      json data = json::parse(event->data);
      EXPECT_EQ(data["uuid"], kUUID);
      hosts_seen.insert(data.value("host", ""));
    }
  }
  EXPECT_EQ(hosts_seen, (std::set<std::string>{"local", "twin"}));
}

}  // namespace
}  // namespace tovik::server
