// The storage, network and bridge endpoints of a real server on 127.0.0.1
// over qemu:///system: volumes in a scratch dir pool, a scratch network with
// its dnsmasq, and a bridge on a scratch veth interface made by the real
// `ip`, whose calls a PATH wrapper records before running it.

#include <gtest/gtest.h>
#include <libvirt/libvirt.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>

#include <nlohmann/json.hpp>

#include "core/xml_text.h"
#include "libvirtclient/client.h"
#include "libvirtclient/errors.h"
#include "support/host_program.h"
#include "support/http_client.h"
#include "support/running_server.h"
#include "support/system_environment.h"
#include "support/temp_dir.h"

namespace tovik::testsupport {
namespace {

namespace fs = std::filesystem;

// Sends HTTP requests to a server running inside the test process and checks both the reply and
// its effect on the host: files in a pool directory, the bridge device of a network, the kernel's
// view of a bridge port. Each test records the names of what it makes in the fixture's fields
// before making it. TearDown goes by those fields, so it can clean up after a test that stopped
// halfway.
const std::string kBearer = std::string("Authorization: Bearer ") + kTestAPIKey;

// Short names: interface names have at most 15 bytes.
std::string shortSuffix() { return std::to_string(::getpid() % 100000); }

class ResourcesSystemTest : public SystemClientTest {
 protected:
  void SetUp() override {
    SystemClientTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    // A writable array, because mkdtemp replaces the X's in place.
    char pattern[] = "/tmp/tovik-test-resources-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    // Set only after mkdtemp worked, so TearDown doesn't delete a directory that was never made.
    scratch_ = pattern;
    server_ = std::make_unique<RunningServer>(client());
  }

  void TearDown() override {
    // The server goes first, so no request or background work of it runs while its resources are
    // removed.
    server_.reset();
    if (!pool_name_.empty()) {
      libvirtclient::StoragePoolPtr pool(virStoragePoolLookupByName(connection(), pool_name_.c_str()));
      // The pool was created without a persistent definition, so stopping it is enough to make it
      // vanish. Its volume files go with the scratch directory below.
      if (pool) virStoragePoolDestroy(pool.get());
    }
    if (!network_name_.empty()) {
      libvirtclient::NetworkPtr network(virNetworkLookupByName(connection(), network_name_.c_str()));
      if (network) {
        // On a network that is already stopped this fails without harm, and the undefine still
        // follows.
        virNetworkDestroy(network.get());
        virNetworkUndefine(network.get());
      }
    }
    virResetLastError();
    // Links the test never made, or that are already gone, just make `ip` fail; the status is
    // ignored.
    for (const std::string& link : links_) RunProgram({"ip", "link", "del", link});
    if (!scratch_.empty()) fs::remove_all(scratch_);
  }

  // Sends the API key and a JSON content type with every request; without `body` the request has
  // none.
  HttpResult call(const std::string& method, const std::string& path, const std::optional<std::string>& body = {}) {
    return curl_.Request(method, server_->URL(path), {kBearer, "Content-Type: application/json"}, body);
  }

  std::unique_ptr<RunningServer> server_;
  CurlClient curl_;
  fs::path scratch_;
  // An empty name means that the test made no such resource.
  std::string pool_name_;
  std::string network_name_;
  std::vector<std::string> links_;
};

TEST_F(ResourcesSystemTest, VolumesAreCreatedGrownAndRefusedShrinkingInAScratchPool) {
  pool_name_ = "tovik-test-api-pool-" + shortSuffix();
  fs::create_directory(scratch_ / "pool");
  const std::string xml = "<pool type='dir'><name>" + pool_name_ + "</name><target><path>" +
                          core::EscapeXML((scratch_ / "pool").string()) + "</path></target></pool>";
  libvirtclient::StoragePoolPtr pool(virStoragePoolCreateXML(connection(), xml.c_str(), 0));
  ASSERT_TRUE(pool) << libvirtclient::LastError().message();
  const std::string volumes = "/api/storage-pools/" + pool_name_ + "/volumes";

  HttpResult created = call("POST", volumes, R"({"Name": "tovik-test-disk.qcow2", "SizeGB": 1})");
  ASSERT_EQ(created.status, 201) << created.body;
  auto listed = nlohmann::json::parse(call("GET", volumes).body);
  ASSERT_EQ(listed.size(), 1u) << listed.dump();
  EXPECT_EQ(listed[0]["capacity_b"], 1ull << 30);
  EXPECT_TRUE(fs::exists(scratch_ / "pool" / "tovik-test-disk.qcow2"));

  HttpResult grown = call("PUT", volumes + "/tovik-test-disk.qcow2", R"({"size_gb": 2})");
  EXPECT_EQ(grown.status, 200) << grown.body;
  EXPECT_EQ(grown.body, "{\"status\":\"success\"}\n");
  EXPECT_EQ(nlohmann::json::parse(call("GET", volumes).body)[0]["capacity_b"], 2ull << 30);
  HttpResult shrunk = call("PUT", volumes + "/tovik-test-disk.qcow2", R"({"size_gb": 1})");
  EXPECT_EQ(shrunk.status, 400) << "shrinking below the capacity is the caller's mistake (libvirt's invalid argument)";
  EXPECT_EQ(nlohmann::json::parse(shrunk.body)["error"].get<std::string>().rfind(
                "Failed to update volume: resize volume: virError(", 0),
            0u)
      << shrunk.body;
  auto pools = nlohmann::json::parse(call("GET", "/api/storage-pools").body);
  bool seen = false;
  for (const auto& entry : pools) seen = seen || (entry["name"] == pool_name_ && entry["state"] == "Active");
  EXPECT_TRUE(seen) << pools.dump();
}

TEST_F(ResourcesSystemTest, NetworkIsCreatedStoppedStartedAndDeletedWithItsDnsmasq) {
  network_name_ = "tovik-test-api-net-" + shortSuffix();
  // Four letters and at most five digits, well within the limit for interface names.
  const std::string bridge = "tvkn" + shortSuffix();
  HttpResult created =
      call("POST", "/api/networks", nlohmann::json{{"name", network_name_}, {"bridgeName", bridge}}.dump());
  ASSERT_EQ(created.status, 201) << created.body;
  const fs::path leases_conf = "/var/lib/libvirt/dnsmasq/" + network_name_ + ".conf";
  EXPECT_TRUE(fs::exists(leases_conf)) << "dnsmasq configuration of the started network";
  // Creating the network also starts it, so the bridge exists without a separate start.
  EXPECT_TRUE(fs::exists("/sys/class/net/" + bridge));

  EXPECT_EQ(call("PUT", "/api/networks/" + network_name_, R"({"action": "stop"})").status, 200);
  EXPECT_FALSE(fs::exists("/sys/class/net/" + bridge)) << "a stopped network has no bridge";
  EXPECT_EQ(call("PUT", "/api/networks/" + network_name_, R"({"action": "start"})").status, 200);
  EXPECT_TRUE(fs::exists("/sys/class/net/" + bridge));

  HttpResult deleted = call("DELETE", "/api/networks/" + network_name_);
  EXPECT_EQ(deleted.status, 200) << deleted.body;
  EXPECT_EQ(deleted.body, "{\"message\":\"Network '" + network_name_ + "' deleted successfully\"}\n");
  EXPECT_FALSE(fs::exists("/sys/class/net/" + bridge));
  libvirtclient::NetworkPtr gone(virNetworkLookupByName(connection(), network_name_.c_str()));
  // Clears the error of the lookup that was meant to fail.
  virResetLastError();
  EXPECT_FALSE(gone) << "the definition is removed";
}

TEST_F(ResourcesSystemTest, BridgeRunsFiveIPCallsInOrderOnAScratchPort) {
  const std::string bridge = "tvkb" + shortSuffix();
  const std::string port = "tvkd" + shortSuffix();
  // Listed for TearDown before either exists. The veth peer needs no entry: deleting one end
  // removes the other.
  links_ = {bridge, port};
  // The suffix is a pid modulo 100000, so an earlier run may have left links of the same name.
  for (const std::string& link : links_) RunProgram({"ip", "link", "del", link});
  // This kernel has no dummy driver: one end of a scratch veth pair is the port.
  ASSERT_EQ(RunProgram({"ip", "link", "add", port, "type", "veth", "peer", "name", port + "p"}), 0);

  // The wrapper logs each call's arguments, then runs the real ip.
  const fs::path wrapper_dir = scratch_ / "bin";
  fs::create_directory(wrapper_dir);
  const fs::path log = scratch_ / "ip.log";
  // "$*" logs the arguments as one line, while "$@" passes them on unchanged. The absolute path
  // keeps the wrapper from calling itself, and exec hands the real exit status back. The temporary
  // stream closes at the end of the statement, so the script is complete before it runs.
  std::ofstream(wrapper_dir / "ip") << "#!/bin/sh\necho \"$*\" >> '" << log.string() << "'\nexec /usr/sbin/ip \"$@\"\n";
  fs::permissions(wrapper_dir / "ip", fs::perms::owner_all);
  // Copied into a string, because setenv may invalidate the pointer from getenv.
  const std::string old_path = std::getenv("PATH");
  ::setenv("PATH", (wrapper_dir.string() + ":" + old_path).c_str(), 1);

  ::testing::internal::CaptureStdout();
  // tvkmissing is a port that doesn't exist, to show that a port failure gives a warning and the
  // later steps still run.
  HttpResult created = call("POST", "/api/bridges",
                            nlohmann::json{{"name", bridge}, {"ports", {port, "tvkmissing"}}, {"stp", true}}.dump());
  const std::string out = ::testing::internal::GetCapturedStdout();
  // Sent while the wrapper is still on PATH. The bridge exists by now, so the first `ip` call
  // fails and no other follows.
  HttpResult again = call("POST", "/api/bridges", nlohmann::json{{"name", bridge}}.dump());
  ::setenv("PATH", old_path.c_str(), 1);

  EXPECT_EQ(created.status, 200) << created.body;
  EXPECT_EQ(created.body, "{\"message\":\"Bridge " + bridge + " created successfully\"}\n");
  // Five lines come from the first request, with the failed port among them, and the sixth from
  // the repeated one.
  EXPECT_EQ(ReadFile(log), "link add name " + bridge + " type bridge\nlink set " + port + " master " + bridge +
                               "\nlink set tvkmissing master " + bridge + "\nlink set " + bridge +
                               " type bridge stp_state 1\nlink set " + bridge + " up\nlink add name " + bridge +
                               " type bridge\n");
  EXPECT_NE(out.find("Warning: Failed to add port tvkmissing to bridge " + bridge + ": exit status "),
            std::string::npos)
      << out;
  // The kernel links a port to its bridge through "master"; the last part of the link target is
  // the bridge's name.
  EXPECT_EQ(fs::read_symlink("/sys/class/net/" + port + "/master").filename(), bridge);
  EXPECT_EQ(ReadFile("/sys/class/net/" + bridge + "/bridge/stp_state"), "1\n");
  EXPECT_EQ(again.status, 500);
  // The status is that of the real `ip`, passed through the wrapper.
  EXPECT_EQ(again.body, "{\"error\": \"Failed to create bridge: exit status 2\"}\n");
}

}  // namespace
}  // namespace tovik::testsupport
