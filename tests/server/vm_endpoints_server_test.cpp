// The VM endpoints over HTTP against a server on 127.0.0.1: libvirt's test
// driver on a node file of the test's own (private state per connection), and
// the stand-by client where the replies of a server without libvirt count.

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <regex>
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
using nlohmann::json;
using testsupport::CurlClient;
using testsupport::HttpResult;
using testsupport::kTestAPIKey;
using testsupport::RunningServer;

// The fixture's request() and the stand-by test send this header with every call; a request
// without it is used once, to see the 401.
const std::string kBearer = std::string("Authorization: Bearer ") + kTestAPIKey;
constexpr const char* kWebUUID = "11111111-2222-3333-4444-555555555501";
// No node built in these tests has a domain with this UUID, so lookups of it must fail.
constexpr const char* kUnknownUUID = "11111111-2222-3333-4444-5555555555ff";

// The values go into the XML unescaped, so they must hold no markup characters. Without a runstate
// element the test driver starts the domain as running; state 5 is shut off. The memory is in KiB,
// so 65536 means 64 MiB.
std::string domainXML(const std::string& name, const std::string& uuid, const std::string& devices,
                      bool running = true) {
  return "<domain type='test' xmlns:test='http://libvirt.org/schemas/domain/test/1.0'><name>" + name + "</name><uuid>" +
         uuid + "</uuid><memory>65536</memory><vcpu>1</vcpu><os><type>hvm</type></os><devices>" + devices +
         "</devices>" + (running ? "" : "<test:runstate>5</test:runstate>") + "</domain>";
}

std::string fileDisk(const std::string& path) {
  return "<disk type='file' device='disk'><source file='" + path + "'/><target dev='vda'/></disk>";
}

class VMEndpointsTest : public ::testing::Test {
 protected:
  // Each test begins with the web domain alone. A test that needs more domains calls start()
  // again, which drops the earlier server and any change made through it.
  void SetUp() override { start({}); }

  // The server over a node with tovik-test-web and the extra domains.
  void start(const std::vector<std::string>& extra_domains) {
    // The server works on the client by reference, so it must go before the client does, and both
    // must go before new ones are made.
    server_.reset();
    client_.reset();
    std::string node = "<node>" + domainXML("tovik-test-web", kWebUUID, "");
    for (const std::string& domain : extra_domains) node += domain;
    node += "</node>";
    fs::path file = dir_.path() / "node.xml";
    // The temporary stream closes at the end of the statement, so the node is complete on disk
    // before the client opens it.
    std::ofstream(file) << node;
    auto client = libvirtclient::NewClient("test://" + file.string(), "isos", "templates");
    ASSERT_TRUE(client) << client.error().message();
    client_ = std::move(*client);
    server_ = std::make_unique<RunningServer>(*client_);
    ASSERT_NE(server_->port(), 0);
  }

  // The body is optional so that a request with an empty body can be told from one that has none.
  HttpResult request(const std::string& method, const std::string& path, const std::optional<std::string>& body = {}) {
    return curl_.Request(method, server_->URL(path), {kBearer}, body);
  }

  // Members are destroyed in reverse order: the server stops before its client goes, and the
  // folder with the node file goes last.
  testsupport::TempDir dir_;
  std::unique_ptr<libvirtclient::Client> client_;
  std::unique_ptr<RunningServer> server_;
  CurlClient curl_;
};

// The named image does not exist. A body that passes all validation therefore still fails at
// creation with 500, so the tests can see that validation passed without a VM being made.
json validConfig() {
  return {{"Name", "tovik-test-new"}, {"MemoryMB", 512}, {"VCPUs", 1}, {"ImageName", "no-such-image"}};
}

std::string withChanges(const json& changes) {
  json body = validConfig();
  // A JSON merge patch goes into nested objects but replaces arrays whole, and a null would remove
  // its key. Fields that a case does not name keep their valid values.
  body.merge_patch(changes);
  return body.dump();
}

struct ValidationCase {
  std::string title;
  json changes;       // merged over validConfig()
  std::string error;  // "" when validation passes (the creation then fails: 404, no such image)
};

std::vector<ValidationCase> validationCases() {
  std::string name64(64, 'a');
  json many = json::array();
  for (int i = 0; i < 51; ++i) many.push_back("");  // the count rule comes before the names
  // These are 50 good names, pkg0 to pkg49, so the case at the limit can fail on nothing else.
  json fifty = json::array();
  for (int i = 0; i < 50; ++i) fifty.push_back("pkg" + std::to_string(i));
  // validConfig() has no cloudInit, so the merge adds exactly the fields given here.
  auto cloud = [](json common) { return json{{"cloudInit", {{"commonFields", common}}}}; };
  const std::string bad = "invalid cloud-init config: ";
  // Most limits are tried on both sides: 64 characters pass and 65 fail, and 524288 MB (512 *
  // 1024) passes while 524289 fails. A case with two faults fixes the order of the rules: no vCPUs
  // together with no image must report the vCPUs, and a package of 101 characters before a
  // malformed one must report the length. The password with a NUL is built with an explicit
  // length, as the literal would otherwise end at the NUL.
  return {
      {"valid", json::object(), ""},
      {"empty name", {{"Name", ""}}, "VM name is required"},
      {"name of 64", {{"Name", name64}}, ""},
      {"name of 65", {{"Name", name64 + "a"}}, "VM name must be 64 characters or less"},
      {"name with a space", {{"Name", "a b"}}, "VM name can only contain letters, numbers, hyphens, and underscores"},
      {"name with a dot", {{"Name", "a.b"}}, "VM name can only contain letters, numbers, hyphens, and underscores"},
      {"no memory", {{"MemoryMB", 0}}, "memory must be greater than 0 MB"},
      {"512 GB", {{"MemoryMB", 524288}}, ""},
      {"one more", {{"MemoryMB", 524289}}, "memory cannot exceed 512 GB"},
      {"no vCPUs before the image", {{"VCPUs", 0}, {"ImageName", ""}}, "vCPUs must be greater than 0"},
      {"negative vCPUs", {{"VCPUs", -1}}, "vCPUs must be greater than 0"},
      {"128 vCPUs", {{"VCPUs", 128}}, ""},
      {"129 vCPUs", {{"VCPUs", 129}}, "vCPUs cannot exceed 128"},
      {"no image", {{"ImageName", ""}}, "image name is required"},
      {"image of 255", {{"ImageName", std::string(255, 'i')}}, ""},
      {"image of 256", {{"ImageName", std::string(256, 'i')}}, "image name must be 255 characters or less"},
      {"image type in capitals", {{"ImageType", "ISO"}}, "image type must be 'iso' or 'template'"},
      {"iso", {{"ImageType", "iso"}}, ""},
      {"network of 51", {{"NetworkName", std::string(51, 'n')}}, "network name must be 50 characters or less"},
      {"pool of 51", {{"DiskPool", std::string(51, 'p')}}, "disk pool name must be 50 characters or less"},
      {"10 TB", {{"DiskSizeGB", 10000}}, ""},
      {"one more GB", {{"DiskSizeGB", 10001}}, "disk size cannot exceed 10 TB"},
      {"host name of 65", cloud({{"hostname", std::string(65, 'h')}}), bad + "hostname must be 64 characters or less"},
      {"host name with underscore", cloud({{"hostname", "a_b"}}),
       bad + "hostname can only contain letters, numbers, dots, and hyphens"},
      {"user of 33", cloud({{"username", std::string(33, 'u')}}), bad + "username must be 32 characters or less"},
      {"user with a dot", cloud({{"username", "a.b"}}),
       bad + "username can only contain letters, numbers, hyphens, and underscores"},
      {"50 packages", cloud({{"packages", fifty}}), ""},
      {"51 packages", cloud({{"packages", many}}), bad + "cannot specify more than 50 packages"},
      {"package of 101 before a bad one", cloud({{"packages", {std::string(101, 'p'), "a b"}}}),
       bad + "package name must be 100 characters or less"},
      {"empty package", cloud({{"packages", {"vim", ""}}}),
       bad + "package name can only contain letters, numbers, dots, hyphens, and underscores"},
      {"password with a line break", cloud({{"password", "a\nb"}}), bad + "password cannot contain line breaks"},
      {"password with a NUL", cloud({{"password", std::string("a\0b", 3)}}),
       bad + "password cannot contain line breaks"},
      {"bad address", cloud({{"networkConfig", {{"ipAddress", "10.0.0.300"}}}}),
       bad + "invalid IP address: 10.0.0.300"},
      {"bad gateway", cloud({{"networkConfig", {{"ipAddress", "fd00::5"}, {"gateway", "router"}}}}),
       bad + "invalid IP address: router"},
      {"bad DNS server", cloud({{"networkConfig", {{"dnsServers", {"1.1.1.1", "dns.example"}}}}}),
       bad + "invalid IP address: dns.example"},
      {"addresses given", cloud({{"networkConfig", {{"ipAddress", "10.0.0.5"}, {"gateway", "10.0.0.1"}}}}), ""},
  };
}

TEST_F(VMEndpointsTest, CreationValidatesEveryRuleInOrder) {
  for (const ValidationCase& c : validationCases()) {
    json body = validConfig();
    body.merge_patch(c.changes);
    HttpResult answer = request("POST", "/api/vms", body.dump());
    if (c.error.empty()) {
      EXPECT_EQ(answer.status, 404) << c.title << ": passes validation, then the image is missing";
      EXPECT_EQ(answer.body, "{\"error\": \"Failed to create VM: image '" + body["ImageName"].get<std::string>() +
                                 "' not found in managed library\"}\n")
          << c.title;
      EXPECT_EQ(answer.Header("content-type"), "text/plain; charset=utf-8") << c.title;
      continue;
    }
    EXPECT_EQ(answer.status, 400) << c.title;
    EXPECT_EQ(answer.Header("content-type"), "application/json") << c.title;
    EXPECT_EQ(answer.body, json({{"error", c.error}}).dump() + "\n") << c.title;
  }
}

TEST_F(VMEndpointsTest, CreationPrintsOneDiagnosticLineWithoutThePassword) {
  struct Case {
    std::string body;
    int status;
    std::string printed;
  };
  const std::vector<Case> cases = {
      {"not json", 400, ""},
      {validConfig().dump(), 404, "DEBUG: CloudInit is nil\n"},
      {withChanges(
           {{"cloudInit", {{"commonFields", {{"username", "alice"}, {"hostname", "web"}, {"password", "hunter2"}}}}}}),
       404, "DEBUG: CloudInit received: username=\"alice\", hostname=\"web\"\n"},
      {withChanges({{"cloudInit", {{"commonFields", {{"username", "x\nDEBUG: forged"}}}}}}), 400,
       "DEBUG: CloudInit received: username=\"x\\nDEBUG: forged\", hostname=\"\"\n"},
  };
  for (const Case& c : cases) {
    ::testing::internal::CaptureStdout();
    HttpResult answer = request("POST", "/api/vms", c.body);
    std::string printed = ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(answer.status, c.status) << c.body;
    EXPECT_EQ(printed, c.printed) << c.body;
    EXPECT_EQ(printed.find("hunter2"), std::string::npos);
  }
}

TEST_F(VMEndpointsTest, BodiesThatAreNotJSONGetThePlainReply) {
  const std::string invalid = "{\"error\": \"Invalid JSON in request body\"}\n";
  const std::string vm = std::string("/api/vms/") + kUnknownUUID;
  for (const std::string& path :
       {std::string("/api/vms"), vm + "/action", vm + "/attach-disk", vm + "/attach-network"}) {
    for (const char* body : {"", "{", "[1]", "{\"action\": 5}"}) {
      if (std::string_view(body) == "{\"action\": 5}" && path != vm + "/action") continue;
      HttpResult answer = request("POST", path, std::string(body));
      EXPECT_EQ(answer.status, 400) << path << " " << body;
      EXPECT_EQ(answer.body, invalid) << path << " " << body;
      EXPECT_EQ(answer.Header("x-content-type-options"), "nosniff");
    }
  }
}

TEST_F(VMEndpointsTest, BodiesThatAreNotUTF8AreRefusedBeforeAnyHandlerReadsThem) {
  // Two names that differ only in bytes that are not UTF-8 must not both read as U+FFFD.
  const std::string refused = "{\"error\": \"request body is not valid UTF-8\"}";
  const struct {
    std::string path;
    std::string body;
  } cases[] = {
      {"/api/vms", "{\"name\": \"web\xff\"}"},
      {"/api/networks", "{\"name\": \"net\xc3\"}"},
      {"/api/storage-pools/default-pool/volumes", "{\"name\": \"\xed\xa0\x80.qcow2\"}"},
      {std::string("/api/vms/") + kUnknownUUID + "/action", "{\"action\": \"start\xc0\xaf\"}"},
  };
  for (const auto& c : cases) {
    ::testing::internal::CaptureStdout();
    HttpResult answer = request("POST", c.path, c.body);
    std::string printed = ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(answer.status, 400) << c.path;
    EXPECT_EQ(answer.body.substr(0, refused.size()), refused) << c.path;
    EXPECT_EQ(printed.find("\"ERROR\""), std::string::npos) << printed;
  }
  HttpResult well_formed = request("POST", "/api/networks", "{\"name\": \"n\u00e9t\"}");
  EXPECT_EQ(well_formed.body.find("not valid UTF-8"), std::string::npos) << "well-formed UTF-8 reaches the handler";
}

TEST_F(VMEndpointsTest, DetailsCheckTheUUIDAndTellMissingFromFailed) {
  HttpResult malformed = request("GET", "/api/vms/not-a-uuid");
  EXPECT_EQ(malformed.status, 400);
  EXPECT_EQ(malformed.body, "{\"error\":\"invalid UUID format\"}\n");
  EXPECT_EQ(malformed.Header("content-type"), "application/json");
  std::string upper = "11111111-2222-3333-4444-5555555555AB";
  // 404 shows that the text got past the format check and failed only at the lookup; a malformed
  // one gets 400 as above.
  EXPECT_EQ(request("GET", "/api/vms/" + upper).status, 404) << "upper-case hexadecimal passes the check";

  HttpResult found = request("GET", std::string("/api/vms/") + kWebUUID);
  ASSERT_EQ(found.status, 200) << found.body;
  // The body is JSON although the header says plain text, so a client must not choose its parser
  // by the content type here.
  EXPECT_EQ(found.Header("content-type"), "text/plain; charset=utf-8") << "untyped reply";
  EXPECT_EQ(json::parse(found.body)["name"], "tovik-test-web");

  HttpResult missing = request("GET", std::string("/api/vms/") + kUnknownUUID);
  EXPECT_EQ(missing.status, 404);
  EXPECT_EQ(missing.body, "{\"error\": \"VM not found\"}\n");
}

TEST_F(VMEndpointsTest, ActionsAnswer404ForMissingVMsAndTheErrorOtherwise) {
  EXPECT_EQ(request("POST", std::string("/api/vms/") + kWebUUID + "/action", R"({"action":"pause"})").status, 200);
  EXPECT_EQ(request("GET", std::string("/api/vms/") + kWebUUID).body.find("\"state\":\"Paused\"") != std::string::npos,
            true);
  HttpResult resumed = request("POST", std::string("/api/vms/") + kWebUUID + "/action", R"({"action":"resume"})");
  EXPECT_EQ(resumed.status, 200);
  EXPECT_EQ(resumed.body, "");

  HttpResult missing = request("POST", std::string("/api/vms/") + kUnknownUUID + "/action", R"({"action":"start"})");
  EXPECT_EQ(missing.status, 404);
  EXPECT_EQ(missing.body, "{\"error\": \"VM not found\"}\n");

  HttpResult malformed = request("POST", "/api/vms/no-such-vm/action", R"({"action":"start"})");
  EXPECT_EQ(malformed.status, 400) << "a text that is not a UUID is the caller's mistake";
  EXPECT_EQ(malformed.body, "{\"error\":\"invalid UUID format\"}\n");

  HttpResult unknown = request("POST", std::string("/api/vms/") + kWebUUID + "/action", R"({"action":"fly"})");
  EXPECT_EQ(unknown.status, 400) << "an unknown action is the caller's mistake";
  EXPECT_EQ(unknown.body, "{\"error\": \"unknown action\"}\n");
}

TEST_F(VMEndpointsTest, DeletionDeletesDisksOnlyForExactlyTrue) {
  fs::path disk =
      fs::path(libvirtclient::kManagedPoolPath) / ("tovik-test-srv-" + std::to_string(::getpid()) + ".qcow2");
  std::ofstream(disk) << "disk";
  ASSERT_TRUE(fs::exists(disk)) << "cannot write into " << libvirtclient::kManagedPoolPath;
  const std::string first = "11111111-2222-3333-4444-555555555502";
  const std::string second = "11111111-2222-3333-4444-555555555503";
  start({domainXML("tovik-test-a", first, fileDisk(disk.string())),
         domainXML("tovik-test-b", second, fileDisk(disk.string()))});
  ::testing::internal::CaptureStdout();
  HttpResult capitals = request("DELETE", "/api/vms/" + first + "?deleteDisks=TRUE");
  HttpResult exact = request("DELETE", "/api/vms/" + second + "?deleteDisks=true");
  (void)::testing::internal::GetCapturedStdout();
  bool removed = !fs::exists(disk);
  fs::remove(disk);
  EXPECT_EQ(capitals.status, 200);
  EXPECT_EQ(capitals.body, "");
  EXPECT_EQ(exact.status, 200);
  EXPECT_TRUE(removed) << "deleteDisks=true removes the managed disk";
  EXPECT_EQ(request("GET", "/api/vms/" + first).status, 404);

  HttpResult missing = request("DELETE", std::string("/api/vms/") + kUnknownUUID);
  EXPECT_EQ(missing.status, 404) << "an unknown VM is the caller's mistake";
  EXPECT_TRUE(missing.body.starts_with("lookup domain: virError(Code=42")) << missing.body;
  EXPECT_EQ(missing.Header("content-type"), "text/plain; charset=utf-8");
}

TEST_F(VMEndpointsTest, DeletionWithTRUEInCapitalsKeepsTheDisk) {
  fs::path disk =
      fs::path(libvirtclient::kManagedPoolPath) / ("tovik-test-srv-keep-" + std::to_string(::getpid()) + ".qcow2");
  std::ofstream(disk) << "disk";
  const std::string uuid = "11111111-2222-3333-4444-555555555504";
  start({domainXML("tovik-test-c", uuid, fileDisk(disk.string()))});
  // Anything but the exact word "true" counts as no, including "1", "yes" and a missing parameter.
  for (const char* query : {"?deleteDisks=TRUE", "?deleteDisks=1", "?deleteDisks=yes", ""}) {
    // The deletion of the previous round removed the VM, so each round loads the node again to
    // have one to delete.
    start({domainXML("tovik-test-c", uuid, fileDisk(disk.string()))});
    EXPECT_EQ(request("DELETE", "/api/vms/" + uuid + query).status, 200) << query;
    EXPECT_TRUE(fs::exists(disk)) << query;
  }
  fs::remove(disk);
}

TEST_F(VMEndpointsTest, AttachNetworkChoosesTheSource) {
  struct Case {
    json body;
    std::string attached_to;  // "" for the 400 reply
  };
  const std::vector<Case> cases = {
      {{{"networkName", "net-a"}, {"interfaceType", "bridge"}, {"source", "net-b"}, {"model", "virtio"}}, "net-b"},
      {{{"networkName", "net-a"}, {"interfaceType", ""}, {"source", "net-b"}, {"model", "virtio"}}, "net-a"},
      {{{"networkName", "net-a"}, {"interfaceType", "bridge"}, {"source", ""}, {"model", "e1000"}}, "net-a"},
      {{{"networkName", ""}, {"interfaceType", ""}, {"source", "net-b"}, {"model", "virtio"}}, ""},
      {{{"networkName", "net-a"}, {"model", ""}}, ""},
      {{{"interfaceType", "bridge"}, {"source", "net-b"}, {"model", "virtio"}, {"macAddress", "zz"}}, "net-b"},
  };
  // A shut-off VM: the interface goes into its definition (the test driver
  // cannot attach to a running domain).
  const std::string off = "11111111-2222-3333-4444-555555555505";
  start({domainXML("tovik-test-off", off, "", false)});
  for (const Case& c : cases) {
    std::size_t before = client_->GetActivity().size();
    HttpResult answer = request("POST", "/api/vms/" + off + "/attach-network", c.body.dump());
    if (c.attached_to.empty()) {
      EXPECT_EQ(answer.status, 400) << c.body.dump();
      EXPECT_EQ(answer.body, "{\"error\": \"Missing required fields: source/networkName and model\"}\n");
      continue;
    }
    ASSERT_EQ(answer.status, 200) << c.body.dump() << " " << answer.body;
    EXPECT_EQ(answer.body, "{\"message\":\"Network interface attached successfully\"}\n");
    auto activity = client_->GetActivity();
    ASSERT_EQ(activity.size(), before + 1);
    EXPECT_NE(activity.back().Message.find("attached to " + c.attached_to + " ("), std::string::npos)
        << activity.back().Message;
  }
  HttpResult missing = request("POST", std::string("/api/vms/") + kUnknownUUID + "/attach-network",
                               R"({"networkName":"n","model":"virtio"})");
  EXPECT_EQ(missing.status, 404);
  EXPECT_TRUE(missing.body.starts_with("{\"error\": \"Failed to attach network interface: ")) << missing.body;
  EXPECT_FALSE(json::parse(missing.body, nullptr, false).is_discarded()) << "the inserted text is escaped";
}

TEST_F(VMEndpointsTest, AttachDiskPassesTheValuesAndShapesTheError) {
  HttpResult answer = request("POST", std::string("/api/vms/") + kUnknownUUID + "/attach-disk",
                              R"({"volumePath":"/x.qcow2","targetDev":"vdb"})");
  EXPECT_EQ(answer.status, 404);
  EXPECT_TRUE(answer.body.starts_with("{\"error\": \"lookup domain: virError(Code=42")) << answer.body;
}

// Detaching from a shut-off VM (its definition; the test driver has no live
// detach): each reply, and a definition without the device afterwards.
TEST_F(VMEndpointsTest, DetachDiskAndInterfaceRepliesByOutcome) {
  const std::string off = "11111111-2222-3333-4444-555555555506";
  const std::string devices =
      "<disk type='file' device='disk'><source file='/tmp/tovik-test-a.qcow2'/><target dev='vda'/></disk>"
      "<disk type='file' device='disk'><source file='/tmp/tovik-test-b.qcow2'/><target dev='vdb'/></disk>"
      "<interface type='network'><mac address='52:54:00:aa:bb:01'/><source network='default'/></interface>";
  start({domainXML("tovik-test-detach", off, devices, false)});
  struct Case {
    std::string path;
    int status;
    std::string body;
  };
  const std::string vm = "/api/vms/" + off;
  const std::vector<Case> cases = {
      {vm + "/disks/vdb", 200, R"({"message":"Disk detached successfully"})"},
      {vm + "/disks/vdb", 404, R"({"error": "no disk with target vdb"})"},
      {vm + "/interfaces/52:54:00:AA:BB:01", 200, R"({"message":"Network interface detached successfully"})"},
      {vm + "/interfaces/52:54:00:aa:bb:01", 404,
       R"({"error": "no network interface with MAC address 52:54:00:aa:bb:01"})"},
      {std::string("/api/vms/") + kUnknownUUID + "/disks/vda", 404, R"({"error": "VM not found"})"},
      {std::string("/api/vms/") + kUnknownUUID + "/interfaces/52:54:00:aa:bb:01", 404, R"({"error": "VM not found"})"},
  };
  for (const Case& c : cases) {
    HttpResult answer = request("DELETE", c.path);
    EXPECT_EQ(answer.status, c.status) << c.path << " " << answer.body;
    EXPECT_EQ(answer.body, c.body + "\n") << c.path;
  }
  auto details = client_->GetVMDetails(off);
  ASSERT_TRUE(details) << details.error().message();
  ASSERT_TRUE(details->Disks.has_value());
  ASSERT_EQ(details->Disks->size(), 1u);
  EXPECT_EQ(details->Disks->front().TargetDev, "vda");
  EXPECT_TRUE(!details->Nics.has_value() || details->Nics->empty());
  EXPECT_EQ(request("DELETE", vm + "/disks/vda").status, 200);
}

TEST_F(VMEndpointsTest, ListingPerformanceAndLocations) {
  HttpResult list = request("GET", "/api/vms");
  ASSERT_EQ(list.status, 200);
  EXPECT_EQ(list.Header("content-type"), "application/json");
  json vms = json::parse(list.body);
  ASSERT_EQ(vms.size(), 1u);
  EXPECT_EQ(vms[0]["uuid"], kWebUUID);

  HttpResult performance = request("GET", std::string("/api/vms/") + kUnknownUUID + "/performance");
  EXPECT_EQ(performance.status, 404);
  EXPECT_TRUE(performance.body.starts_with("lookup domain: ")) << performance.body;

  std::string path = std::string("/api/vms/") + kWebUUID;
  HttpResult stream = request("GET", path + "/console-stream");
  EXPECT_EQ(stream.body, "{\"websocket_path\":\"" + path + "/serial-console/ws\"}\n");
  HttpResult console = request("GET", std::string("/api/vms/") + kUnknownUUID + "/serial-console");
  EXPECT_EQ(console.status, 200);
  // A fresh single-use token of 64 hexadecimal characters, never the API key.
  EXPECT_TRUE(std::regex_match(console.body, std::regex(std::string("\\{\"token\":\"[0-9a-f]{64}\",\"websocket_path\":"
                                                                    "\"/api/vms/") +
                                                        kUnknownUUID + "/serial-console/ws\"\\}\n")))
      << console.body;
  EXPECT_EQ(console.body.find(kTestAPIKey), std::string::npos);
  EXPECT_EQ(console.Header("content-type"), "application/json");
  EXPECT_EQ(curl_.Request("GET", server_->URL("/api/vms/x/serial-console")).status, 401);
}

// Replies of a server on the stand-by client.
TEST(VMEndpointsStandBy, FailuresAre500AndNever404) {
  libvirtclient::StandByClient stand_by;
  RunningServer server(stand_by);
  CurlClient curl;
  auto ask = [&](const std::string& method, const std::string& path, const std::optional<std::string>& body = {}) {
    return curl.Request(method, server.URL(path), {kBearer}, body);
  };
  HttpResult action = ask("POST", std::string("/api/vms/") + kUnknownUUID + "/action", R"({"action":"start"})");
  EXPECT_EQ(action.status, 500);
  EXPECT_EQ(action.body, "{\"error\": \"libvirt connection not available\"}\n");
  HttpResult agent = ask("GET", std::string("/api/vms/") + kUnknownUUID + "/guest-agent/status");
  EXPECT_EQ(agent.status, 200);
  EXPECT_EQ(agent.body, std::string("{\"available\":false,\"vm_uuid\":\"") + kUnknownUUID + "\"}\n");
  HttpResult install = ask("POST", std::string("/api/vms/") + kUnknownUUID + "/guest-agent/install");
  EXPECT_EQ(install.status, 500);
  EXPECT_TRUE(install.body.starts_with("{\"error\": \"Failed to install guest agent: ")) << install.body;
  HttpResult list = ask("GET", "/api/vms");
  EXPECT_EQ(list.status, 500);
  EXPECT_EQ(list.body, "{\"error\":\"Internal server error\"}\n");
}

}  // namespace
}  // namespace tovik::server
