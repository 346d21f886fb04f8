// `tovik vm ssh` through the real binary with a recording `ssh` on PATH,
// against a tiny guest whose agent reports the DHCP address of a private
// isolated network.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <libvirt/libvirt.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "libvirtclient/client.h"
#include "libvirtclient/errors.h"
#include "support/run_tovik.h"
#include "support/system_environment.h"
#include "support/temp_dir.h"
#include "support/test_domain.h"

namespace tovik::testsupport {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// An isolated network with DHCP of its own, removed afterwards.
class PrivateNetwork {
 public:
  PrivateNetwork(virConnectPtr connection, const std::string& name) : name_(name) {
    for (int attempt = 0; attempt < 20 && !network_; ++attempt) {
      int subnet = 20 + (::getpid() + attempt * 7) % 200;
      std::string prefix = "10.77." + std::to_string(subnet) + ".";
      // Without a forward element libvirt keeps the network isolated. The bridge name has at most
      // 9 characters, below the 15 that Linux allows for an interface.
      std::string xml = "<network><name>" + name + "</name><bridge name='tvks" + std::to_string(::getpid() % 100000) +
                        "'/><ip address='" + prefix + "1' netmask='255.255.255.0'><dhcp><range start='" + prefix +
                        "10' end='" + prefix + "50'/></dhcp></ip></network>";
      network_.reset(virNetworkCreateXML(connection, xml.c_str()));
    }
    if (!network_) error_ = libvirtclient::LastError().message();
  }
  // virNetworkCreateXML makes a transient network, so stopping it is enough to remove it.
  ~PrivateNetwork() {
    if (network_) virNetworkDestroy(network_.get());
  }
  bool ok() const { return static_cast<bool>(network_); }
  const std::string& error() const { return error_; }

 private:
  std::string name_;
  libvirtclient::NetworkPtr network_;
  std::string error_;
};

class SSHSystemTest : public SystemTest {
 protected:
  void SetUp() override {
    SystemTest::SetUp();
    // A skip or fatal failure in the base SetUp returns from that function alone, so it has to be
    // asked for here before anything is created.
    if (IsSkipped() || HasFatalFailure()) return;
    folder_ = fs::temp_directory_path() / ("tovik-test-ssh-" + std::to_string(::getpid()));
    fs::create_directories(folder_ / "bin");
  }
  void TearDown() override { fs::remove_all(folder_); }

  // A fake ssh that records its arguments, one a line, and exits with `status`.
  void fakeSSH(int status) {
    // The record file appears when the script runs, so its absence shows that this ssh was not
    // started. printf repeats its format for each argument, and a second call replaces the script
    // with one of another exit status.
    fs::path script = folder_ / "bin" / "ssh";
    std::ofstream(script) << "#!/bin/sh\nprintf '%s\\n' \"$@\" > '" << (folder_ / "record").string() << "'\nexit "
                          << status << "\n";
    fs::permissions(script, fs::perms(0755));
  }
  // The fake folder comes first, so its `ssh` is found before one in /usr/bin.
  std::string fakePath() const { return (folder_ / "bin").string() + ":/usr/bin:/bin"; }

  fs::path folder_;
};

// Asks about once a second for up to 240 seconds, since the guest has to boot and get its address
// first. A failed query counts as no address yet; running out of time gives an empty string.
std::string firstAddress(libvirtclient::Client& client, const std::string& name) {
  auto deadline = Clock::now() + std::chrono::seconds(240);
  while (Clock::now() < deadline) {
    auto vms = client.GetVMSummaries();
    if (vms) {
      for (const auto& vm : *vms) {
        if (vm.Name == name && vm.IPAddresses && !vm.IPAddresses->empty()) return vm.IPAddresses->front();
      }
    }
    std::this_thread::sleep_for(std::chrono::seconds(1));
  }
  return {};
}

TEST_F(SSHSystemTest, RunsSSHWithExactArgumentsForTheFirstAddress) {
  PrivateNetwork network(connection(), "tovik-test-sshnet-" + std::to_string(::getpid()));
  ASSERT_TRUE(network.ok()) << network.error();
  auto domain = TestDomain::Define(connection(),
                                   {.purpose = "ssh", .network = "tovik-test-sshnet-" + std::to_string(::getpid())});
  ASSERT_TRUE(domain) << domain.error().message();
  ASSERT_TRUE(domain->Start());
  auto client = libvirtclient::NewClient("qemu:///system", "isos", "templates");
  ASSERT_TRUE(client) << client.error().message();
  std::string address = firstAddress(**client, domain->name());
  ASSERT_FALSE(address.empty()) << "the guest agent reported no address";

  fakeSSH(0);
  RunResult ok = RunTovik({"vm", "ssh", domain->name()}, {.env = {{"PATH", fakePath()}}});
  EXPECT_EQ(ok.exit_status, 0);
  EXPECT_EQ(ok.out, "Connecting to ubuntu@" + address + "...\n");
  // The tilde is expected unexpanded: the path reaches ssh as plain text, not as the home folder.
  EXPECT_EQ(ReadFile(folder_ / "record"), "-i\n~/.ssh/id_rsa\nubuntu@" + address + "\n");

  fakeSSH(255);
  RunResult failed = RunTovik({"vm", "ssh", domain->name()}, {.env = {{"PATH", fakePath()}}});
  EXPECT_EQ(failed.exit_status, 1);
  EXPECT_EQ(failed.out, "Connecting to ubuntu@" + address + "...\nSSH connection failed: exit status 255\n");

  // The folder `empty` is not created, so the search on PATH finds no ssh at all.
  RunResult missing = RunTovik({"vm", "ssh", domain->name()}, {.env = {{"PATH", (folder_ / "empty").string()}}});
  EXPECT_EQ(missing.exit_status, 1);
  EXPECT_EQ(missing.out, "Connecting to ubuntu@" + address +
                             "...\nSSH connection failed: exec: \"ssh\": executable file not found in $PATH\n");
}

TEST_F(SSHSystemTest, VMWithoutAddressGivesTwoLinesAndDoesNotRunSSH) {
  auto domain = TestDomain::Define(connection(), {.purpose = "ssh-noaddr"});
  ASSERT_TRUE(domain) << domain.error().message();
  // The VM is defined but not started, so it has no address to offer; the fake ssh is there so
  // that a wrong call would leave a record.
  fakeSSH(0);
  RunResult outcome = RunTovik({"vm", "ssh", domain->name()}, {.env = {{"PATH", fakePath()}}});
  EXPECT_EQ(outcome.exit_status, 1);
  EXPECT_EQ(outcome.out, "Error: No IP address available for VM '" + domain->name() +
                             "'\nThe VM may not have cloud-init configured or network interface up yet.\n");
  EXPECT_FALSE(fs::exists(folder_ / "record"));
}

// `vm ssh` does not take a UUID, unlike the snapshot commands, which accept both forms. The UUID
// here belongs to an existing VM, so a lookup by UUID would have found it.
TEST_F(SSHSystemTest, UUIDIsNotAName) {
  auto domain = TestDomain::Define(connection(), {.purpose = "ssh-uuid"});
  ASSERT_TRUE(domain) << domain.error().message();
  char uuid[VIR_UUID_STRING_BUFLEN] = {};
  ASSERT_EQ(virDomainGetUUIDString(domain->get(), uuid), 0);
  RunResult outcome = RunTovik({"vm", "ssh", uuid}, {.env = {{"PATH", fakePath()}}});
  EXPECT_EQ(outcome.exit_status, 1);
  EXPECT_EQ(outcome.out, "Error: VM '" + std::string(uuid) + "' not found\n");
}

}  // namespace
}  // namespace tovik::testsupport
