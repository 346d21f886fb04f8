// The tiny guest on the real qemu:///system daemon: it boots, talks on its
// serial console through a libvirt stream, answers its guest agent, and is
// removed again.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <thread>
#include <vector>

#include <unistd.h>

#include "libvirtclient/errors.h"
#include "support/guest_agent.h"
#include "support/slowdown.h"
#include "support/system_environment.h"
#include "support/test_domain.h"

namespace tovik::testsupport {
namespace {

using std::chrono::seconds;

const auto kBootTimeout = GuestDeadline(seconds(120));

class SmokeSystemTest : public SystemTest {};

void expectRemoved(virConnectPtr connection, const std::string& name, const std::filesystem::path& folder) {
  // The lookup is expected to fail, and the error it sets is cleared right after.
  libvirtclient::DomainPtr lookup(virDomainLookupByName(connection, name.c_str()));
  EXPECT_FALSE(lookup) << name << " is still defined";
  virResetLastError();
  EXPECT_FALSE(std::filesystem::exists(folder)) << folder << " is still there";
}

TEST_F(SmokeSystemTest, DiskBootedGuestShowsLoginOnConsoleAndAnswersAgent) {
  std::string name;
  std::filesystem::path folder;
  {
    auto domain = TestDomain::Define(connection(), {.purpose = "smoke"});
    ASSERT_TRUE(domain) << domain.error().message();
    name = domain->name();
    folder = domain->directory();
    auto console = domain->StartWithConsole(connection());
    ASSERT_TRUE(console) << console.error().message();

    auto login = console->WaitFor("login:", kBootTimeout);
    ASSERT_TRUE(login) << login.error().message();
    EXPECT_NE(console->transcript().find("SYSLINUX"), std::string::npos) << "the disk's boot loader did not run";

    // The getty echoes what is typed, and the password-less root gets a shell.
    ASSERT_TRUE(console->Send("root\n"));
    auto shell = console->WaitFor("# ", GuestDeadline(seconds(30)));
    ASSERT_TRUE(shell) << shell.error().message();

    auto agent = WaitForGuestAgent(domain->get(), kBootTimeout);
    ASSERT_TRUE(agent) << agent.error().message();
    auto host_name = AgentCommand(domain->get(), R"({"execute":"guest-get-host-name"})");
    ASSERT_TRUE(host_name) << host_name.error().message();
    EXPECT_NE(host_name->find("tovik-tiny"), std::string::npos) << *host_name;
  }
  expectRemoved(connection(), name, folder);
}

TEST_F(SmokeSystemTest, DirectKernelBootedGuestPowersOffOnAcpiShutdown) {
  auto domain = TestDomain::Define(connection(), {.purpose = "smoke-kernel", .direct_kernel_boot = true});
  ASSERT_TRUE(domain) << domain.error().message();
  ASSERT_TRUE(domain->Start());
  auto agent = WaitForGuestAgent(domain->get(), kBootTimeout);
  ASSERT_TRUE(agent) << agent.error().message();

  ASSERT_EQ(virDomainShutdownFlags(domain->get(), VIR_DOMAIN_SHUTDOWN_ACPI_POWER_BTN), 0);
  auto deadline = std::chrono::steady_clock::now() + GuestDeadline(seconds(60));
  while (virDomainIsActive(domain->get()) == 1 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }
  EXPECT_EQ(virDomainIsActive(domain->get()), 0) << "the guest ignored the ACPI power button";
}

// Leftovers are recognised by the creator's pid in the name: those of dead
// processes go, those of live ones (other test runs on this host) stay.
TEST_F(SmokeSystemTest, LeftoverCleanupRemovesOnlyDomainsAndFoldersOfDeadProcesses) {
  const std::string dead = "tovik-test-leftover-99999999-1";  // above any pid_max
  // The test's own pid is certain to be alive during the cleanup.
  const std::string live = "tovik-test-leftover-" + std::to_string(::getpid()) + "-1";
  std::filesystem::path temp = std::filesystem::temp_directory_path();
  std::vector<libvirtclient::DomainPtr> defined;
  for (const auto& name : {dead, live}) {
    // The domains are defined but not started, so the test makes no disk image for them.
    TestDomainSpec spec{.name = name, .domain_type = DetectDomainType(), .disk = temp / (name + ".qcow2")};
    std::string xml = BuildTestDomainXML(spec);
    defined.emplace_back(virDomainDefineXML(connection(), xml.c_str()));
    ASSERT_TRUE(defined.back()) << libvirtclient::LastError().message();
    // A folder named after the domain plus a six-character suffix, the shape that the cleanup has
    // to recognise.
    std::filesystem::create_directories(temp / (name + "-Ab12Cd"));
  }

  RemoveLeftoverTestDomains(connection());

  libvirtclient::DomainPtr dead_lookup(virDomainLookupByName(connection(), dead.c_str()));
  libvirtclient::DomainPtr live_lookup(virDomainLookupByName(connection(), live.c_str()));
  virResetLastError();
  // EXPECT rather than ASSERT from here on, so that the removal below is reached even when a check
  // fails.
  EXPECT_FALSE(dead_lookup);
  EXPECT_FALSE(std::filesystem::exists(temp / (dead + "-Ab12Cd")));
  EXPECT_TRUE(live_lookup);
  EXPECT_TRUE(std::filesystem::exists(temp / (live + "-Ab12Cd")));
  // The live pair is meant to survive the cleanup, so the test has to remove it itself; the dead
  // pair is covered in case the cleanup missed it.
  if (live_lookup) RemoveDomain(live_lookup.get());
  if (dead_lookup) RemoveDomain(dead_lookup.get());
  std::filesystem::remove_all(temp / (live + "-Ab12Cd"));
  std::filesystem::remove_all(temp / (dead + "-Ab12Cd"));
}

}  // namespace
}  // namespace tovik::testsupport
