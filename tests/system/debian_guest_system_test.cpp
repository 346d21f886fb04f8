// The full Debian test guest (scripts/build-debian-guest.sh) on qemu:///system:
// a NoCloud seed on IDE creates the user "ubuntu" with an SSH key; the serial
// console reaches "login:", the guest agent answers and reports an address,
// `ssh ubuntu@<address> true` succeeds and an ACPI shutdown powers it off.
//
// Skipped with a loud reason when the image is missing, unless
// TOVIK_REQUIRE_DEBIAN_GUEST=1. Takes 40-90 s under software emulation.

#include <gtest/gtest.h>
#include <libvirt/libvirt-qemu.h>
#include <libvirt/libvirt.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "libvirtclient/handles.h"
#include "support/system_environment.h"

namespace tovik::testsupport {
namespace {

using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

// An unset variable and one set to nothing give the same result.
std::string environmentValue(const char* name) {
  const char* value = std::getenv(name);
  return value == nullptr ? std::string() : std::string(value);
}

fs::path debianGuestImage() {
  std::string cache = environmentValue("TOVIK_TEST_CACHE");
  return fs::path(cache.empty() ? "/var/cache/tovik-test" : cache) / "debian-guest.qcow2";
}

// Runs a host program with an argument vector (no shell), its output discarded; true on status 0.
bool runProgram(const std::vector<std::string>& arguments) {
  // The child becomes the program and the parent waits for it. A program that cannot be executed
  // ends the child with 127, which the caller sees as false, like any other non-zero status or
  // death by signal.
  pid_t child = ::fork();
  if (child < 0) return false;
  if (child == 0) {
    std::vector<char*> argv;
    // execvp takes pointers to non-const char but does not change the text, and `arguments`
    // outlives the call.
    for (const auto& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    std::freopen("/dev/null", "w", stdout);
    std::freopen("/dev/null", "w", stderr);
    ::execvp(argv[0], argv.data());
    ::_exit(127);
  }
  int status = 0;
  while (::waitpid(child, &status, 0) < 0) {
    // A signal can interrupt the wait while the child still runs, so EINTR means wait again.
    if (errno != EINTR) return false;
  }
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// A file that cannot be opened reads as an empty string. The boot loop relies on this while
// console.log does not exist yet.
std::string readFile(const fs::path& path) {
  std::ifstream file(path);
  return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

void writeFile(const fs::path& path, const std::string& text) { std::ofstream(path) << text; }

double secondsSince(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

// libvirt keeps the last error per thread, so call this right after the failing call, before
// another libvirt call can replace it.
std::string lastLibvirtMessage() {
  const virError* error = virGetLastError();
  return error != nullptr && error->message != nullptr ? error->message : "unknown libvirt error";
}

// A transient NAT network on the first free 192.168.x.0/24; destroyed with the object.
libvirtclient::NetworkPtr startTestNetwork(virConnectPtr connection, const std::string& name, int tag) {
  // Subnets run from 160 to 249 and wrap round, so 90 attempts try each once. With tag 1234 the
  // first is 160 + 1234 % 90 = 224; attempt 25 reaches 249 and attempt 26 goes back to 160. A
  // failure of another kind is retried in the same way and ends in nullptr, with libvirt's last
  // error left for the message.
  for (int attempt = 0; attempt < 90; ++attempt) {
    int third = 160 + (tag + attempt) % 90;
    std::string prefix = "192.168." + std::to_string(third) + ".";
    // Linux allows 15 characters in an interface name: the prefix takes 11, and the remainder by
    // 10000 leaves at most 4 digits. A tag of 123456 becomes 3456.
    std::string xml = "<network><name>" + name + "</name><forward mode='nat'/>" + "<bridge name='tovik-test-" +
                      std::to_string(tag % 10000) + "' stp='on' delay='0'/>" + "<ip address='" + prefix +
                      "1' netmask='255.255.255.0'><dhcp><range start='" + prefix + "100' end='" + prefix +
                      "200'/></dhcp></ip></network>";
    libvirtclient::NetworkPtr network(virNetworkCreateXML(connection, xml.c_str()));
    if (network) return network;
  }
  return nullptr;
}

std::string domainXML(const std::string& name, const std::string& type, const fs::path& folder) {
  // The tcg element tunes QEMU's software emulation, so it is left out for other domain types.
  std::string tcg = type == "qemu" ? "<tcg><tb-cache unit='MiB'>128</tb-cache></tcg>" : "";
  // The folder must already hold disk.qcow2 and seed.iso, and a network with the domain's own name
  // must be running. Serial output is also logged to console.log, which the test reads to find the
  // prompt without opening a console.
  return "<domain type='" + type + "'><name>" + name + "</name><memory unit='MiB'>1024</memory>" +
         "<vcpu>2</vcpu><os><type arch='x86_64' machine='pc'>hvm</type><boot dev='hd'/></os>" +
         "<features><acpi/><apic/>" + tcg + "</features><devices>" +
         "<disk type='file' device='disk'><driver name='qemu' type='qcow2'/><source file='" +
         (folder / "disk.qcow2").string() + "'/><target dev='vda' bus='virtio'/></disk>" +
         "<disk type='file' device='cdrom'><driver name='qemu' type='raw'/><source file='" +
         (folder / "seed.iso").string() + "'/><target dev='hdc' bus='ide'/><readonly/></disk>" +
         "<interface type='network'><source network='" + name + "'/><model type='virtio'/></interface>" +
         "<serial type='pty'><log file='" + (folder / "console.log").string() + "' append='off'/>" +
         "<target type='isa-serial' port='0'><model name='isa-serial'/></target></serial>" +
         "<console type='pty'><target type='serial' port='0'/></console>" +
         "<channel type='unix'><target type='virtio' name='org.qemu.guest_agent.0'/></channel>" + "</devices></domain>";
}

std::optional<std::string> agentCommand(virDomainPtr domain, const char* command) {
  // Waits up to 5 seconds for the agent. A null reply is normal while the guest boots, so it
  // becomes nullopt and the caller asks again.
  char* reply = virDomainQemuAgentCommand(domain, command, 5, 0);
  if (reply == nullptr) return std::nullopt;
  return libvirtclient::TakeString(reply);
}

std::optional<std::string> firstIPv4(const std::string& reply) {
  // With exceptions off, malformed text parses to a discarded value that is not an object. A
  // missing "return" reads as null, which is not an array, so both cases give nullopt.
  auto document = nlohmann::json::parse(reply, nullptr, false);
  if (!document.is_object() || !document["return"].is_array()) return std::nullopt;
  for (const auto& interface : document["return"]) {
    if (!interface.contains("ip-addresses")) continue;
    for (const auto& address : interface["ip-addresses"]) {
      std::string text = address.value("ip-address", "");
      if (address.value("ip-address-type", "") == "ipv4" && text.rfind("127.", 0) != 0) return text;
    }
  }
  return std::nullopt;
}

class DebianGuestTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string problem;
    auto connection = OpenSystemConnection();
    if (!connection) {
      problem = connection.error().message() + " (run scripts/setup.sh as root)";
    } else if (!fs::exists(debianGuestImage())) {
      problem = "Debian test guest missing: " + debianGuestImage().string() + " (run scripts/build-debian-guest.sh)";
    }
    if (!problem.empty()) {
      // FAIL and GTEST_SKIP both return from SetUp, so the lines below run only with an open
      // connection and an existing image.
      if (environmentValue("TOVIK_REQUIRE_DEBIAN_GUEST") == "1") FAIL() << "DEBIAN GUEST REQUIRED: " << problem;
      GTEST_SKIP() << "*** SYSTEM TEST SKIPPED: " << problem << " ***";
    }
    connection_ = std::move(connection.value());
    // The process id keeps the names of parallel runs apart. The same name serves the folder,
    // network, domain and guest host name.
    name_ = "tovik-test-debian-" + std::to_string(::getpid()) + "-1";
    std::string pattern = "/var/tmp/" + name_ + "-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    folder_ = pattern;
    // mkdtemp creates the folder with mode 0700, and QEMU may run under another account that has
    // to reach the disk and seed inside.
    fs::permissions(folder_, fs::perms(0755));
  }

  void TearDown() override {
    // The domain goes before the network it is attached to. Results are ignored because the guest
    // has normally powered off by now, and the handles are null after a skipped SetUp.
    if (domain_) virDomainDestroy(domain_.get());
    domain_.reset();
    if (network_) virNetworkDestroy(network_.get());
    network_.reset();
    // With an error code, remove_all reports a failure here instead of throwing out of the
    // teardown.
    std::error_code error;
    if (!folder_.empty()) fs::remove_all(folder_, error);
  }

  // Seed ISO as the product writes it (user-data, meta-data, empty vendor-data), key under the user.
  void makeSeed() {
    // Writes id_test, which sshTrue() logs in with, and id_test.pub, which goes into user-data
    // below.
    ASSERT_TRUE(runProgram({"ssh-keygen", "-q", "-t", "ed25519", "-N", "", "-f", (folder_ / "id_test").string()}));
    fs::create_directory(folder_ / "seed");
    // The spaces in these strings are YAML structure: the key must stay an item of the list under
    // the ubuntu user.
    writeFile(folder_ / "seed" / "user-data",
              "#cloud-config\nhostname: " + name_ +
                  "\nusers:\n  - name: ubuntu\n    sudo: ALL=(ALL) NOPASSWD:ALL\n    groups: users, admin\n"
                  "    shell: /bin/bash\n    lock_passwd: false\n    ssh_authorized_keys:\n      - " +
                  readFile(folder_ / "id_test.pub"));
    writeFile(folder_ / "seed" / "meta-data", "instance-id: " + name_ + "\nlocal-hostname: " + name_ + "\n");
    writeFile(folder_ / "seed" / "vendor-data", "");
    // cloud-init recognises a NoCloud seed by the volume label cidata; under another label the
    // guest would not pick up the user or the key.
    ASSERT_TRUE(runProgram({"genisoimage", "-output", (folder_ / "seed.iso").string(), "-volid", "cidata", "-joliet",
                            "-rock", "-input-charset", "utf-8", (folder_ / "seed").string()}));
  }

  bool sshTrue(const std::string& address) {
    // BatchMode makes ssh fail instead of prompting, so an attempt made too early cannot hang the
    // loop. ssh passes on the remote command's status, so true means that the login and the
    // command both worked.
    return runProgram({"ssh", "-i", (folder_ / "id_test").string(), "-o", "BatchMode=yes", "-o",
                       "StrictHostKeyChecking=no", "-o", "UserKnownHostsFile=/dev/null", "-o", "ConnectTimeout=5",
                       "ubuntu@" + address, "true"});
  }

  // Members are destroyed in reverse order, so the connection outlives the network and domain
  // handles made from it.
  libvirtclient::ConnectPtr connection_;
  libvirtclient::NetworkPtr network_;
  libvirtclient::DomainPtr domain_;
  std::string name_;
  fs::path folder_;
};

TEST_F(DebianGuestTest, BootsToAgentAddressAndSSHThenPowersOffOnACPI) {
  makeSeed();
  // The disk is an overlay: the guest's writes go to disk.qcow2, and the shared base image stays
  // unchanged for other runs.
  ASSERT_TRUE(runProgram({"qemu-img", "create", "-q", "-f", "qcow2", "-F", "qcow2", "-b", debianGuestImage().string(),
                          (folder_ / "disk.qcow2").string(), "10G"}));
  network_ = startTestNetwork(connection_.get(), name_, static_cast<int>(::getpid()));
  ASSERT_TRUE(network_) << "no NAT network could be started: " << lastLibvirtMessage();

  // Taken before the domain is created, so the printed timings include its start.
  Clock::time_point started = Clock::now();
  std::string xml = domainXML(name_, DetectDomainType(), folder_);
  domain_.reset(virDomainCreateXML(connection_.get(), xml.c_str(), 0));
  ASSERT_TRUE(domain_) << lastLibvirtMessage();

  // Each value is set once, at the first success. The loop sleeps a second between rounds and the
  // probes take time themselves, so the figures are upper bounds.
  std::optional<double> login_at, agent_at, ssh_at;
  std::optional<std::string> address;
  Clock::time_point deadline = started + std::chrono::seconds(300);
  // The agent and the address need no test here, because ssh_at is set only after both are known.
  while ((!ssh_at || !login_at) && Clock::now() < deadline) {
    if (!login_at && readFile(folder_ / "console.log").find("login:") != std::string::npos)
      login_at = secondsSince(started);
    if (!agent_at && agentCommand(domain_.get(), R"({"execute":"guest-ping"})")) agent_at = secondsSince(started);
    // Several stages can complete in one round. The agent may answer before the guest has an IPv4
    // address; address then stays empty and is asked for again.
    if (agent_at && !address) {
      if (auto reply = agentCommand(domain_.get(), R"({"execute":"guest-network-get-interfaces"})"))
        address = firstIPv4(*reply);
    }
    if (address && !ssh_at && sshTrue(*address)) ssh_at = secondsSince(started);
    std::this_thread::sleep_for(std::chrono::seconds(1));
  }
  // Checked in boot order so that the message names the stage that was missed. The later lines
  // dereference these values and depend on the checks.
  ASSERT_TRUE(login_at) << "console never showed login:\n" << readFile(folder_ / "console.log");
  ASSERT_TRUE(agent_at) << "guest agent never answered guest-ping";
  ASSERT_TRUE(address) << "guest agent reported no IPv4 address";
  ASSERT_TRUE(ssh_at) << "ssh ubuntu@" << *address << " never succeeded";
  std::cout << "[ timings  ] login " << *login_at << " s, agent " << *agent_at << " s, ssh " << *ssh_at << " s\n";
  RecordProperty("agent_seconds", std::to_string(*agent_at));

  // Success means that the request was delivered, not that the guest is off, hence the polling
  // below with its own 120 s.
  ASSERT_EQ(virDomainShutdown(domain_.get()), 0) << lastLibvirtMessage();
  Clock::time_point shutdown_deadline = Clock::now() + std::chrono::seconds(120);
  // A transient domain vanishes when it stops: "not active" and "not found" both mean off.
  while (virDomainIsActive(domain_.get()) == 1 && Clock::now() < shutdown_deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
  }
  EXPECT_NE(virDomainIsActive(domain_.get()), 1) << "ACPI shutdown was ignored";
}

}  // namespace
}  // namespace tovik::testsupport
