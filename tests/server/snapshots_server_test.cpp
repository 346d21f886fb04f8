// The snapshot and template endpoints over real HTTP, against the real client
// on libvirt's test driver. The node file is written per test into a folder
// of its own (private state, no shared scratch files), and the template's disk
// is a real qcow2 file with a real internal snapshot.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <regex>
#include <string>

#include <nlohmann/json.hpp>

#include "libvirtclient/client.h"
#include "support/http_client.h"
#include "support/running_server.h"

namespace tovik::server {
namespace {

namespace fs = std::filesystem;
using testsupport::CurlClient;
using testsupport::HttpResult;
using testsupport::kTestAPIKey;
using testsupport::RunningServer;
using testsupport::TempDir;

constexpr const char* kTemplate = "33333333-4444-5555-6666-777777777701";
constexpr const char* kSmall = "33333333-4444-5555-6666-777777777702";
// Well formed, but no domain in nodeXML has it, so the lookup itself fails.
constexpr const char* kUnknown = "33333333-4444-5555-6666-7777777777ff";
const std::string kBearer = std::string("Authorization: Bearer ") + kTestAPIKey;
const std::string kPlainType = "text/plain; charset=utf-8";

int run(const std::string& command_line) { return std::system(command_line.c_str()); }  // test setup only

// Describes a node with one storage pool and two domains. The figures that the template test
// expects come from here: web has 2097152 KiB, two vcpus and a qcow2 disk, while small has 1000
// KiB and no disk at all.
std::string nodeXML(const fs::path& folder) {
  return "<node>\n"
         "  <pool type='dir'><name>tovik-image-library</name>"
         "<uuid>4a1c9a4e-8d7b-4c1a-9e3f-6b5a4d3c2b12</uuid><target><path>" +
         (folder / "pool").string() +
         "</path></target></pool>\n"
         "  <domain type='test'><name>web</name><uuid>" +
         kTemplate +
         "</uuid><memory unit='KiB'>2097152</memory><currentMemory unit='KiB'>2097152</currentMemory><vcpu>2</vcpu>"
         "<os><type arch='x86_64'>hvm</type></os><devices><disk type='file' device='disk'>"
         "<driver name='qemu' type='qcow2'/><source file='" +
         (folder / "web.qcow2").string() +
         "'/><target dev='vda' bus='virtio'/></disk></devices></domain>\n"
         "  <domain type='test'><name>small</name><uuid>" +
         kSmall +
         "</uuid><memory unit='KiB'>1000</memory><currentMemory unit='KiB'>1000</currentMemory><vcpu>1</vcpu>"
         "<os><type arch='x86_64'>hvm</type></os></domain>\n"
         "</node>\n";
}

class SnapshotEndpointsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(dir_.path() / "pool");
    const std::string disk = (dir_.path() / "web.qcow2").string();
    ASSERT_EQ(run("qemu-img create -q -f qcow2 " + disk + " 16M"), 0);
    // This snapshot lives inside the qcow2 file. Snapshots taken through the API are kept by the
    // test driver and do not touch the disk, so creating a VM from web needs one of each under the
    // same name.
    ASSERT_EQ(run("qemu-img snapshot -c first " + disk), 0);
    const fs::path node = dir_.path() / "node.xml";
    // The temporary stream closes at the end of the statement, so the file is complete before the
    // client opens it.
    std::ofstream(node) << nodeXML(dir_.path());
    auto client = libvirtclient::NewClient("test://" + node.string(), "isos", "templates");
    ASSERT_TRUE(client) << client.error().message();
    client_ = std::move(*client);
    server_ = std::make_unique<RunningServer>(*client_);
  }

  // The key is sent with each call, so the statuses seen here come from behind the guard. An
  // omitted body is passed on as an empty optional.
  HttpResult call(const std::string& method, const std::string& path, const std::optional<std::string>& body = {}) {
    return curl_.Request(method, server_->URL(path), {kBearer}, body);
  }

  // Members are destroyed in reverse order: the server goes before the client it refers to, and
  // the folder goes after both.
  TempDir dir_;
  std::unique_ptr<libvirtclient::Client> client_;
  std::unique_ptr<RunningServer> server_;
  CurlClient curl_;
};

TEST_F(SnapshotEndpointsTest, ListTakeRevertDelete) {
  const std::string base = std::string("/api/vms/") + kSmall + "/snapshots";
  HttpResult empty = call("GET", base);
  EXPECT_EQ(empty.status, 200);
  // A VM without snapshots gives an empty array, whereas the template list below gives null when
  // it is empty.
  EXPECT_EQ(empty.body, "[]\n");
  EXPECT_EQ(empty.Header("content-type"), kPlainType) << "untyped reply, sniffed";

  HttpResult taken = call("POST", base, R"({"name": "a<b&c", "description": ""})");
  EXPECT_EQ(taken.status, 200);
  EXPECT_EQ(taken.Header("content-type"), "application/json");
  std::regex shape(R"(\{"name":"a\\u003cb\\u0026c","state":"running","creation_ts":\d+,"description":""\}\n)");
  EXPECT_TRUE(std::regex_match(taken.body, shape)) << taken.body;

  HttpResult listed = call("GET", base);
  ASSERT_EQ(listed.status, 200);
  auto list = nlohmann::json::parse(listed.body);
  ASSERT_EQ(list.size(), 1U);
  // Parsing turns the escapes back into the name that was sent.
  EXPECT_EQ(list[0]["name"], "a<b&c");

  // The name must be percent-encoded to travel as one path segment: %3C is < and %26 is &.
  HttpResult reverted = call("POST", base + "/a%3Cb%26c/revert");
  EXPECT_EQ(reverted.status, 200);
  EXPECT_EQ(reverted.body, "{\"message\":\"Revert action initiated.\"}\n");
  HttpResult deleted = call("DELETE", base + "/a%3Cb%26c");
  EXPECT_EQ(deleted.status, 204);
  EXPECT_EQ(deleted.body, "");
  EXPECT_EQ(call("GET", base).body, "[]\n");
}

TEST_F(SnapshotEndpointsTest, UnknownVMsAndSnapshotsAre404WithTheClientsText) {
  const std::string base = std::string("/api/vms/") + kSmall + "/snapshots";
  HttpResult bad = call("POST", base, "{not json");
  EXPECT_EQ(bad.status, 400);
  EXPECT_EQ(bad.body, "{\"error\": \"Invalid JSON in request body\"}\n");
  EXPECT_EQ(bad.Header("content-type"), kPlainType);

  HttpResult unknown = call("GET", std::string("/api/vms/") + kUnknown + "/snapshots");
  EXPECT_EQ(unknown.status, 404);
  EXPECT_EQ(unknown.body.rfind("lookup domain: virError(Code=42, Domain=12, Message='Domain not found", 0), 0U)
      << unknown.body;

  for (const auto& [method, path] : {std::pair<std::string, std::string>{"DELETE", base + "/ghost"},
                                     std::pair<std::string, std::string>{"POST", base + "/ghost/revert"}}) {
    HttpResult missing = call(method, path);
    EXPECT_EQ(missing.status, 404) << path;
    EXPECT_EQ(missing.body.rfind("{\"error\": \"snapshot 'ghost' not found: virError(Code=72,", 0), 0U) << missing.body;
    EXPECT_EQ(missing.Header("content-type"), kPlainType);
  }
}

TEST_F(SnapshotEndpointsTest, TemplatesAreTheVMsWithSnapshots) {
  HttpResult none = call("GET", "/api/vm-templates");
  EXPECT_EQ(none.status, 200);
  EXPECT_EQ(none.body, "null\n");

  HttpResult bad = call("POST", "/api/vm-templates", "nope");
  EXPECT_EQ(bad.status, 400);
  EXPECT_EQ(bad.body, "Invalid JSON\n");

  // Three snapshots on one VM must still give a single template, which counts them in its
  // description.
  for (const char* name : {"one", "two", "three"}) {
    ASSERT_EQ(
        call("POST", std::string("/api/vms/") + kTemplate + "/snapshots", std::string("{\"name\":\"") + name + "\"}")
            .status,
        200);
  }
  // Creating a template takes a snapshot called base on small, so that VM appears in the list
  // below with one snapshot.
  HttpResult created =
      call("POST", "/api/vm-templates", std::string(R"({"vmId":")") + kSmall + R"(","name":"base","description":"d"})");
  ASSERT_EQ(created.status, 200) << created.body;
  // The pattern contains a parenthesis followed by a quote, which would end a plain raw string,
  // hence the re delimiter. The time may end in Z or in a numeric offset.
  std::regex created_shape(
      std::string(R"re(\{"createdAt":"\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(Z|[+-]\d\d:\d\d)","description":"d","id":")re") +
      kSmall + R"(","message":"Template created successfully","name":"base","snapshot":"base"\}\n)");
  EXPECT_TRUE(std::regex_match(created.body, created_shape)) << created.body;

  HttpResult listed = call("GET", "/api/vm-templates");
  ASSERT_EQ(listed.status, 200);
  EXPECT_EQ(listed.Header("content-type"), "application/json");
  // ordered_json keeps the keys as they were sent, so the comparison of keys below also checks
  // their order; the plain json type would sort them.
  auto templates = nlohmann::ordered_json::parse(listed.body);
  ASSERT_EQ(templates.size(), 2U) << listed.body;
  // The two entries are told apart by name, so the test does not depend on the order of the list.
  const auto& web = templates[0]["name"] == "web-template" ? templates[0] : templates[1];
  const auto& small = templates[0]["name"] == "web-template" ? templates[1] : templates[0];
  std::vector<std::string> keys;
  for (const auto& item : web.items()) keys.push_back(item.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"createdAt", "description", "diskSize", "id", "memory", "name", "sourceVM",
                                            "vcpus"}));
  EXPECT_EQ(web["description"], "Template based on web with 3 snapshots");
  EXPECT_EQ(web["diskSize"], 20);
  EXPECT_EQ(web["id"], kTemplate);
  // 2097152 KiB / 1024 = 2048 MiB.
  EXPECT_EQ(web["memory"], 2048);
  EXPECT_EQ(web["sourceVM"], "web");
  EXPECT_EQ(web["vcpus"], 2);
  EXPECT_EQ(small["memory"], 0) << "1000 KiB rounds down";
  EXPECT_EQ(small["description"], "Template based on small with 1 snapshots");
}

TEST_F(SnapshotEndpointsTest, FromTemplateRefusals) {
  struct Case {
    std::string body;
    long status;
    std::string reply;
  };
  auto request = [](const std::string& id, const std::string& name) {
    return R"({"templateId":")" + id + R"(","name":")" + name + R"("})";
  };
  ASSERT_EQ(call("POST", std::string("/api/vms/") + kSmall + "/snapshots", R"({"name":"first"})").status, 200);
  const std::vector<Case> cases = {
      {"{", 400, "Invalid JSON\n"},
      {request(kTemplate, ""), 400, "{\"error\":\"VM name is required\"}\n"},
      {request(kTemplate, std::string(65, 'a')), 400, "{\"error\":\"VM name must be 64 characters or less\"}\n"},
      {request(kTemplate, "../etc"), 400,
       "{\"error\":\"VM name can only contain letters, numbers, hyphens, and underscores\"}\n"},
      {request(kTemplate, "web2"), 400, "No snapshots found for template\n"},
      {request(kSmall, "web"), 409, "{\"error\":\"a VM named web already exists\"}\n"},
      {request(kSmall, "copy"), 400, "{\"error\":\"template disk has no internal snapshot first\"}\n"},
  };
  for (const Case& c : cases) {
    HttpResult answer = call("POST", "/api/vms/from-template", c.body);
    EXPECT_EQ(answer.status, c.status) << c.body;
    EXPECT_EQ(answer.body, c.reply) << c.body;
  }
  HttpResult unknown = call("POST", "/api/vms/from-template", request(kUnknown, "copy"));
  EXPECT_EQ(unknown.status, 404);
  EXPECT_EQ(unknown.body.rfind("Failed to get template snapshots: lookup domain: virError(Code=42,", 0), 0U)
      << unknown.body;
  EXPECT_TRUE(fs::is_empty(dir_.path() / "pool"));
}

TEST_F(SnapshotEndpointsTest, FromTemplateDefinesANewVM) {
  // The name has to be first, to match the snapshot that SetUp put inside web.qcow2.
  ASSERT_EQ(call("POST", std::string("/api/vms/") + kTemplate + "/snapshots", R"({"name":"first"})").status, 200);
  HttpResult answer =
      call("POST", "/api/vms/from-template", std::string(R"({"templateId":")") + kTemplate + R"(","name":"copy"})");
  ASSERT_EQ(answer.status, 200) << answer.body;
  auto reply = nlohmann::ordered_json::parse(answer.body);
  EXPECT_EQ(reply["message"], "VM created from template successfully");
  EXPECT_EQ(reply["name"], "copy");
  const std::string uuid = reply["uuid"];
  EXPECT_NE(uuid, kTemplate);
  // Listing by the returned UUID proves that the VM is defined, and the empty array that it did
  // not inherit the template's snapshot.
  HttpResult details = call("GET", "/api/vms/" + uuid + "/snapshots");
  EXPECT_EQ(details.status, 200) << "the new VM exists under the UUID of the reply";
  EXPECT_EQ(details.body, "[]\n");
  // The disk is named after the new VM and lands in the folder of the pool declared in nodeXML.
  EXPECT_TRUE(fs::exists(dir_.path() / "pool" / "copy-disk-0.qcow2"));
  // Repeating the request meets the VM that the first call defined, so the name is now taken.
  HttpResult twice =
      call("POST", "/api/vms/from-template", std::string(R"({"templateId":")") + kTemplate + R"(","name":"copy"})");
  EXPECT_EQ(twice.status, 409);
}

}  // namespace
}  // namespace tovik::server
