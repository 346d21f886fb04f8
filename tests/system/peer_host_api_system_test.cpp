// The server with the peer host (scripts/peer-host.sh) registered as "peer"
// over qemu+tcp: the tiny guest's disk imported into the peer's library and
// the VM created there through the API (its overlay made by the peer's
// libvirt, its seed image uploaded into the peer's pool), its console read
// through the peer's socket route until "login:" and a root shell (the
// session holding no worker; the next session opens once it went), the VM
// in the fleet list and its events on the stream with "host": "peer", and an
// open session ending with the lost-connection line when the peer's libvirtd
// stops. Then the peer's libvirtd
// stops (its routes answer 503, the registry says "down", local routes keep
// answering) and starts again ("up" again within 5 s). Nothing of the peer
// is written on this machine's disk. The local host is test:///default.
// Last, the peer added over qemu+ssh through POST /api/hosts, down while its
// host key is unknown, up and listing its VMs once the key is recorded.

#include <gtest/gtest.h>
#include <libvirt/libvirt.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "libvirtclient/client.h"
#include "libvirtclient/handles.h"
#include "server/support/event_stream_reader.h"
#include "support/console_socket.h"
#include "support/host_program.h"
#include "support/http_client.h"
#include "support/running_server.h"
#include "support/system_environment.h"
#include "support/temp_dir.h"

namespace tovik::testsupport {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using Clock = std::chrono::steady_clock;

const std::string kPeerScript = std::string(TOVIK_SOURCE_DIR) + "/scripts/peer-host.sh";
const std::string kBearer = std::string("Authorization: Bearer ") + kTestAPIKey;

// The script's output line, "" when it failed.
std::string scriptLine(const std::string& arguments) {
  TempDir dir;
  const std::string out = dir.Join("out");
  if (RunProgram({"sh", "-c", "bash \"$0\" " + arguments + " > \"$1\" 2>/dev/null", kPeerScript, out}) != 0) return "";
  std::string text = ReadFile(out);
  while (!text.empty() && text.back() == '\n') text.pop_back();
  return text;
}

// The script's exit status.
int script(const std::string& command, const std::string& argument) {
  return RunProgram({"bash", kPeerScript, command, argument});
}

// The peer's qemu+tcp URI; "" unless the peer is up (the script checks the
// route to it first).
std::string peerURI() {
  if (scriptLine("status") != "up") return "";
  return scriptLine("uri tcp");
}

// Removes the VM and its volumes from the peer, whatever happened.
class PeerCleanup {
 public:
  PeerCleanup(std::string uri, std::string vm, std::string image) : uri_(std::move(uri)), vm_(std::move(vm)) {
    volumes_ = {std::move(image), vm_ + "-disk-0.qcow2", vm_ + "-cloudinit.iso"};
  }
  ~PeerCleanup() {
    libvirtclient::ConnectPtr connection(virConnectOpen(uri_.c_str()));
    if (!connection) return;
    if (libvirtclient::DomainPtr domain(virDomainLookupByName(connection.get(), vm_.c_str())); domain) {
      virDomainDestroy(domain.get());
      virDomainUndefine(domain.get());
    }
    libvirtclient::StoragePoolPtr pool(virStoragePoolLookupByName(connection.get(), libvirtclient::kManagedPoolName));
    for (const std::string& name : volumes_) {
      if (!pool) break;
      virStoragePoolRefresh(pool.get(), 0);
      libvirtclient::StorageVolPtr volume(virStorageVolLookupByName(pool.get(), name.c_str()));
      if (volume) virStorageVolDelete(volume.get(), 0);
    }
    virResetLastError();
  }

 private:
  std::string uri_;
  std::string vm_;
  std::vector<std::string> volumes_;
};

class PeerHostAPISystemTest : public ::testing::Test {
 protected:
  void SetUp() override {
    uri_ = peerURI();
    if (uri_.empty()) {
      const char* reason = "*** the peer host is not up: start it with `scripts/peer-host.sh start` ***";
      if (SystemEnvironmentRequired()) FAIL() << reason;
      GTEST_SKIP() << reason;
    }
    auto client = libvirtclient::NewClient("test:///default", "isos", "templates");
    ASSERT_TRUE(client) << client.error().message();
    client_ = std::move(*client);
    RunningServerOptions options;
    options.settings = json{{"hosts", json::array({json{{"name", "peer"}, {"uri", uri_}}})}};
    options.hosts.watch_events = true;
    options.hosts.metrics = {.start = true, .interval = std::chrono::milliseconds(1000)};
    options.http.max_workers = 1;  // a console session must hold none
    server_ = std::make_unique<RunningServer>(*client_, options);
  }
  HttpResult call(const std::string& method, const std::string& path, const std::string& body = "") {
    return curl_.Request(method, server_->URL(path), {kBearer, "Content-Type: application/json"},
                         body.empty() ? std::optional<std::string>() : body);
  }
  // The registry's entry of the peer.
  json peerEntry() {
    HttpResult hosts = call("GET", "/api/hosts");
    if (hosts.status != 200) return json::object();
    for (const json& host : json::parse(hosts.body)) {
      if (host["name"] == "peer") return host;
    }
    return json::object();
  }
  // Polls the peer's state until it is `state` or the limit passes; the time it took.
  std::optional<Clock::duration> waitForPeer(const std::string& state, std::chrono::seconds limit) {
    const auto start = Clock::now();
    while (Clock::now() - start < limit) {
      if (peerEntry().value("state", "") == state) return Clock::now() - start;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return std::nullopt;
  }

  std::string uri_;
  std::unique_ptr<libvirtclient::Client> client_;
  std::unique_ptr<RunningServer> server_;
  CurlClient curl_;
};

TEST_F(PeerHostAPISystemTest, TinyGuestOnThePeerThroughTheAPI) {
  const std::string pid = std::to_string(::getpid());
  const std::string vm = "tovik-test-peer-" + pid;
  const std::string image = "tovik-test-peer-template-" + pid + ".qcow2";
  PeerCleanup cleanup(uri_, vm, image);
  ASSERT_TRUE(waitForPeer("up", std::chrono::seconds(10))) << peerEntry().dump();

  EventStreamReader events(server_->port(), "/api/events", {kBearer});
  ASSERT_NE(events.ReadHead(), "");

  // The image goes into the peer's library through the upload stream.
  TempDir dir;
  const fs::path source = dir.path() / image;
  fs::copy_file(TinyGuest().disk, source);
  HttpResult imported = call("POST", "/api/hosts/peer/images/import-from-path", json{{"path", source}}.dump());
  ASSERT_EQ(imported.status, 200) << imported.body;
  const std::string peer_path = json::parse(imported.body).value("path", "");
  EXPECT_EQ(peer_path, std::string(libvirtclient::kManagedPoolPath) + "/" + image);
  EXPECT_FALSE(fs::exists(peer_path)) << "the peer's library is not this machine's";
  EXPECT_TRUE(fs::exists(source)) << "an import copies";

  json request = {{"Name", vm},
                  {"MemoryMB", 256},
                  {"VCPUs", 1},
                  {"ImageName", image},
                  {"ImageType", "template"},
                  {"StartOnCreate", true},
                  {"DiskSizeGB", 1},
                  {"cloudInit", {{"commonFields", {{"hostname", vm}}}}}};
  HttpResult created = call("POST", "/api/hosts/peer/vms", request.dump());
  ASSERT_EQ(created.status, 200) << created.body;
  const json details = json::parse(created.body);
  const std::string uuid = details.value("uuid", "");
  ASSERT_FALSE(uuid.empty()) << created.body;
  EXPECT_EQ(details.value("state", ""), "Running") << created.body;
  EXPECT_FALSE(fs::exists(std::string(libvirtclient::kManagedPoolPath) + "/" + vm + "-cloudinit.iso"));
  {
    libvirtclient::ConnectPtr peer(virConnectOpen(uri_.c_str()));
    ASSERT_TRUE(peer);
    libvirtclient::DomainPtr domain(virDomainLookupByName(peer.get(), vm.c_str()));
    ASSERT_TRUE(domain);
    const std::string xml = libvirtclient::TakeString(virDomainGetXMLDesc(domain.get(), 0));
    EXPECT_NE(xml.find(vm + "-cloudinit.iso"), std::string::npos) << "the uploaded seed image is attached";
  }

  // The console through the peer's socket route.
  HttpResult console = call("GET", "/api/hosts/peer/vms/" + uuid + "/serial-console");
  ASSERT_EQ(console.status, 200) << console.body;
  const json ticket = json::parse(console.body);
  EXPECT_EQ(ticket["websocket_path"], "/api/hosts/peer/vms/" + uuid + "/serial-console/ws");
  const std::string socket_path = ticket["websocket_path"].get<std::string>();
  {
    ConsoleSocket socket(server_->port(), socket_path + "?token=" + ticket["token"].get<std::string>());
    ASSERT_EQ(socket.status(), 101);
    auto greeting = socket.Next(std::chrono::seconds(10));
    ASSERT_TRUE(greeting);
    EXPECT_EQ(greeting->payload, "Serial console connected\r\n") << "the greeting comes first, alone";
    // A login prompt printed before the socket opened comes again on Enter.
    bool prompted = false;
    for (const auto deadline = Clock::now() + std::chrono::seconds(180); !prompted && Clock::now() < deadline;) {
      socket.SendText("\n");
      prompted = socket.WaitFor("login:", std::chrono::seconds(5));
    }
    ASSERT_TRUE(prompted) << socket.text();
    ASSERT_TRUE(socket.SendText("root\n"));
    EXPECT_TRUE(socket.WaitFor("# ", std::chrono::seconds(60))) << socket.text();
    for (const SocketMessage& message : socket.messages()) {
      EXPECT_EQ(message.opcode, 1);
      EXPECT_LE(message.payload.size(), 1024U) << "output comes in messages of the local console's size";
    }
    // The server has one worker: an open session must hold none (a session
    // that held it would leave this request waiting for the session's end).
    CurlClient quick;
    quick.SetTimeout(std::chrono::seconds(15));
    HttpResult listed = quick.Request("GET", server_->URL("/api/hosts/peer/vms"), {kBearer});
    EXPECT_EQ(listed.status, 200) << "while a console session is open: " << listed.body;
    socket.Drop();
  }
  // The peer allows one console session per VM: the stream of the session
  // that went was released, so the next one opens.
  bool reopened = false;
  for (const auto deadline = Clock::now() + std::chrono::seconds(10); !reopened && Clock::now() < deadline;) {
    ConsoleSocket again(server_->port(), socket_path + "?token=" + kTestAPIKey);
    ASSERT_EQ(again.status(), 101);
    auto greeting = again.Next(std::chrono::seconds(10));
    ASSERT_TRUE(greeting);
    reopened = greeting->payload == "Serial console connected\r\n";
    if (!reopened) std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  EXPECT_TRUE(reopened) << "a second session opens once the first has gone";

  // The screenshot comes through libvirt's stream; the display's socket
  // cannot (libvirt passes it as a descriptor, which needs a local socket).
  HttpResult screenshot = call("GET", "/api/hosts/peer/vms/" + uuid + "/screenshot");
  EXPECT_EQ(screenshot.status, 200) << screenshot.body;
  EXPECT_TRUE(screenshot.body.starts_with("\x89PNG\r\n\x1a\n")) << screenshot.body.substr(0, 200);
  HttpResult display = call("GET", "/api/hosts/peer/vms/" + uuid + "/display");
  EXPECT_EQ(display.status, 400);
  EXPECT_EQ(display.body, "{\"error\":\"only available on the local host\"}\n");

  // The fleet list and the event stream name the peer.
  HttpResult fleet = call("GET", "/api/fleet/vms");
  ASSERT_EQ(fleet.status, 200) << fleet.body;
  bool listed = false;
  for (const json& entry : json::parse(fleet.body))
    listed = listed || (entry.value("name", "") == vm && entry["host"] == "peer");
  EXPECT_TRUE(listed) << fleet.body;
  bool heard = false;
  for (int i = 0; i < 50 && !heard; ++i) {
    auto event = events.NextOfKind("domain", std::chrono::seconds(2));
    if (!event) break;
    const json data = json::parse(event->data);
    heard = data.value("name", "") == vm && data.value("host", "") == "peer";
  }
  EXPECT_TRUE(heard) << "no domain event of the VM with \"host\": \"peer\"";
  HttpResult metrics = call("GET", "/api/hosts/peer/metrics/host");
  ASSERT_EQ(metrics.status, 200) << metrics.body;
  EXPECT_EQ(json::parse(metrics.body)["host"], "peer");

  // The peer's daemon goes while a console session is open: the session
  // ends as a local one does.
  ConsoleSocket watched(server_->port(), socket_path + "?token=" + kTestAPIKey);
  ASSERT_EQ(watched.status(), 101);
  ASSERT_TRUE(watched.WaitFor("Serial console connected\r\n", std::chrono::seconds(10))) << watched.text();
  ASSERT_EQ(script("libvirtd", "stop"), 0);
  struct Restart {
    ~Restart() { (void)script("libvirtd", "start"); }
  } restart;
  EXPECT_TRUE(watched.WaitFor("Error: hypervisor connection lost", std::chrono::seconds(10))) << watched.text();
  auto close = watched.Next(std::chrono::seconds(10));
  ASSERT_TRUE(close) << "a close follows";
  EXPECT_EQ(close->opcode, 8);
}

// A sparse file keeps its holes on the way: 64 MiB of which 1 MiB is data
// arrive as a 64 MiB volume that allocates about that 1 MiB.
TEST_F(PeerHostAPISystemTest, SparseImportKeepsItsHolesOnThePeer) {
  const std::string image = "tovik-test-peer-sparse-" + std::to_string(::getpid()) + ".img";
  PeerCleanup cleanup(uri_, "tovik-test-peer-none", image);
  ASSERT_TRUE(waitForPeer("up", std::chrono::seconds(10))) << peerEntry().dump();
  TempDir dir;
  const fs::path source = dir.path() / image;
  {
    std::ofstream file(source, std::ios::binary);
    file.seekp(32 << 20);
    file << std::string(1 << 20, 'x');
    file.seekp((64 << 20) - 1);
    file.put('\0');
  }
  HttpResult imported = call("POST", "/api/hosts/peer/images/import-from-path", json{{"path", source}}.dump());
  ASSERT_EQ(imported.status, 200) << imported.body;

  libvirtclient::ConnectPtr peer(virConnectOpen(uri_.c_str()));
  ASSERT_TRUE(peer);
  libvirtclient::StoragePoolPtr pool(virStoragePoolLookupByName(peer.get(), libvirtclient::kManagedPoolName));
  ASSERT_TRUE(pool);
  libvirtclient::StorageVolPtr volume(virStorageVolLookupByName(pool.get(), image.c_str()));
  ASSERT_TRUE(volume);
  virStorageVolInfo info{};
  ASSERT_EQ(virStorageVolGetInfo(volume.get(), &info), 0);
  EXPECT_EQ(info.capacity, 64ULL << 20);
  EXPECT_LT(info.allocation, 8ULL << 20) << "the holes were sent as data";
  std::printf("sparse import: capacity %llu B, allocation %llu B on the peer\n", info.capacity, info.allocation);
}

TEST_F(PeerHostAPISystemTest, PeerDaemonDownIsThePeersAloneAndItComesBack) {
  ASSERT_TRUE(waitForPeer("up", std::chrono::seconds(10))) << peerEntry().dump();
  ASSERT_EQ(call("GET", "/api/hosts/peer/vms").status, 200);
  ASSERT_EQ(script("libvirtd", "stop"), 0);
  struct Restart {
    ~Restart() { (void)script("libvirtd", "start"); }
  } restart;

  long status = 0;
  for (int i = 0; i < 100 && status != 503; ++i) {
    status = call("GET", "/api/hosts/peer/vms").status;
    if (status != 503) std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  EXPECT_EQ(status, 503);
  const json down = peerEntry();
  EXPECT_EQ(down.value("state", ""), "down") << down.dump();
  EXPECT_FALSE(down.value("error", "").empty()) << down.dump();
  const auto local_start = Clock::now();
  EXPECT_EQ(call("GET", "/api/hosts/local/host/status").status, 200);
  std::printf("local route while the peer is down: %lld ms\n",
              static_cast<long long>(
                  std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - local_start).count()));

  ASSERT_EQ(script("libvirtd", "start"), 0);
  auto back = waitForPeer("up", std::chrono::seconds(30));
  ASSERT_TRUE(back) << peerEntry().dump();
  const auto back_ms = std::chrono::duration_cast<std::chrono::milliseconds>(*back).count();
  std::printf("peer up again %lld ms after its libvirtd started\n", static_cast<long long>(back_ms));
  EXPECT_LT(back_ms, 5000);
  EXPECT_EQ(call("GET", "/api/hosts/peer/vms").status, 200);
}

// The peer added over qemu+ssh through the API, its host key checked
// against tovik's own known-hosts file: unknown, the host stays down with
// libvirt's error; recorded (as `tovik host add --accept-host-key` does), it
// comes up and lists the peer's VMs as the peer's own daemon does.
TEST(PeerHostOverSSHAPISystemTest, AddedThroughTheAPIWithItsKeyRecordedItListsThePeersVMs) {
  const std::string ssh_uri = scriptLine("status") == "up" ? scriptLine("uri ssh") : "";
  const std::string tcp_uri = ssh_uri.empty() ? "" : scriptLine("uri tcp");
  if (ssh_uri.empty() || tcp_uri.empty()) {
    const char* reason = "*** the peer host is not up: start it with `scripts/peer-host.sh start` ***";
    if (SystemEnvironmentRequired()) FAIL() << reason;
    GTEST_SKIP() << reason;
  }
  const auto host_start = tcp_uri.find("://") + 3;
  const std::string address = tcp_uri.substr(host_start, tcp_uri.find('/', host_start) - host_start);
  TempDir dir;
  const std::string known_hosts = dir.Join("known_hosts");
  WriteFile(known_hosts, "", 0600);
  auto client = libvirtclient::NewClient("test:///default", "isos", "templates");
  ASSERT_TRUE(client) << client.error().message();
  RunningServerOptions options;
  options.settings = json{{"libvirt", {{"known_hosts_file", known_hosts}}}};
  RunningServer server(**client, options);
  CurlClient curl;
  auto call = [&](const std::string& method, const std::string& path, const std::string& body = "") {
    return curl.Request(method, server.URL(path), {kBearer, "Content-Type: application/json"},
                        body.empty() ? std::optional<std::string>() : body);
  };
  auto peerEntry = [&]() -> json {
    HttpResult hosts = call("GET", "/api/hosts");
    if (hosts.status != 200) return json::object();
    for (const json& host : json::parse(hosts.body)) {
      if (host["name"] == "peer") return host;
    }
    return json::object();
  };
  auto waitFor = [&](const std::string& state) {
    json entry;
    for (const auto deadline = Clock::now() + std::chrono::seconds(15); Clock::now() < deadline;) {
      entry = peerEntry();
      if (entry.value("state", "") == state) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return entry;
  };
  const std::string added = json{{"name", "peer"}, {"uri", ssh_uri}}.dump();

  HttpResult unknown_key = call("POST", "/api/hosts", added);
  ASSERT_EQ(unknown_key.status, 201) << unknown_key.body;
  const json refused = waitFor("down");
  EXPECT_EQ(refused.value("state", ""), "down") << refused.dump();
  EXPECT_FALSE(refused.value("error", "").empty()) << refused.dump();
  EXPECT_EQ(call("GET", "/api/hosts/peer/vms").status, 503);
  ASSERT_EQ(call("DELETE", "/api/hosts/peer").status, 204);

  ASSERT_EQ(RunProgram({"sh", "-c", "ssh-keyscan -T 5 -t ed25519 \"$0\" > \"$1\" 2>/dev/null", address, known_hosts}),
            0);
  ASSERT_NE(ReadFile(known_hosts).find(address + " ssh-ed25519 "), std::string::npos) << ReadFile(known_hosts);
  HttpResult recorded = call("POST", "/api/hosts", added);
  ASSERT_EQ(recorded.status, 201) << recorded.body;
  const json up = waitFor("up");
  ASSERT_EQ(up.value("state", ""), "up") << up.dump();
  EXPECT_EQ(up.value("uri", ""), ssh_uri) << "the stored URI is the one added";

  // A VM defined on the peer (shut off) for the list to show.
  const std::string vm = "tovik-test-ssh-" + std::to_string(::getpid());
  PeerCleanup cleanup(tcp_uri, vm, "");
  {
    libvirtclient::ConnectPtr peer(virConnectOpen(tcp_uri.c_str()));
    ASSERT_TRUE(peer);
    const std::string xml = "<domain type='qemu'><name>" + vm +
                            "</name><memory unit='MiB'>64</memory><os><type arch='x86_64'>hvm</type></os></domain>";
    libvirtclient::DomainPtr defined(virDomainDefineXML(peer.get(), xml.c_str()));
    ASSERT_TRUE(defined) << "define on the peer";
  }
  HttpResult listed = call("GET", "/api/hosts/peer/vms");
  ASSERT_EQ(listed.status, 200) << listed.body;
  std::set<std::string> through_api;
  for (const json& vm : json::parse(listed.body)) through_api.insert(vm.value("name", ""));
  std::set<std::string> on_peer;
  {
    libvirtclient::ConnectPtr peer(virConnectOpen(tcp_uri.c_str()));
    ASSERT_TRUE(peer);
    virDomainPtr* domains = nullptr;
    const int count = virConnectListAllDomains(peer.get(), &domains, 0);
    ASSERT_GE(count, 0);
    for (int i = 0; i < count; ++i) {
      libvirtclient::DomainPtr domain(domains[i]);
      on_peer.insert(virDomainGetName(domain.get()));
    }
    free(domains);  // NOLINT(cppcoreguidelines-no-malloc): libvirt's allocation
  }
  EXPECT_TRUE(through_api.contains(vm)) << listed.body;
  EXPECT_EQ(through_api, on_peer);
  EXPECT_EQ(call("DELETE", "/api/hosts/peer").status, 204);
}

}  // namespace
}  // namespace tovik::testsupport
