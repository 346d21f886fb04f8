// The VM commands of the real executable on a real shut-off test VM.

#include <gtest/gtest.h>
#include <libvirt/libvirt.h>

#include "support/run_tovik.h"
#include "support/system_environment.h"
#include "support/test_domain.h"

namespace tovik::testsupport {
namespace {

using testsupport::RunResult;
using testsupport::RunTovik;

// Runs the tovik executable against a freshly defined test VM and compares its standard output,
// byte for byte, with text built from that VM's name, UUID and spec. Each test defines its own
// domain through the fixture's connection, passes the UUID or name as a command argument and gives
// the answer to a prompt as the second argument of RunTovik. The deletion test also asks libvirt
// itself whether the domain is still there, so a printed success message alone does not satisfy
// it.
std::string uuidOf(virDomainPtr domain) {
  char uuid[VIR_UUID_STRING_BUFLEN] = {};
  virDomainGetUUIDString(domain, uuid);
  return uuid;
}

// A lookup that finds nothing leaves an error in libvirt's per-thread state. It is cleared because
// a miss is an expected answer here and must not show up in a later error message.
bool defined(virConnectPtr connection, const std::string& uuid) {
  libvirtclient::DomainPtr domain(virDomainLookupByUUIDString(connection, uuid.c_str()));
  virResetLastError();
  return static_cast<bool>(domain);
}

class VMCommandsSystemTest : public SystemTest {};

TEST_F(VMCommandsSystemTest, DetailsReportOfAShutOffVMWithoutNetworks) {
  auto domain = TestDomain::Define(connection(), {.purpose = "cmd-details", .memory_mib = 256, .vcpus = 1});
  ASSERT_TRUE(domain) << domain.error().message();
  std::string uuid = uuidOf(domain->get());
  RunResult run = RunTovik({"vm", "details", uuid}, "");
  ASSERT_EQ(run.exit_status, 0);
  // The literal fixes the blank lines and the order of the sections too. The spec names no
  // network, so the report goes straight from the disks to its closing blank line.
  EXPECT_EQ(run.out, "\n=== VM Details: " + domain->name() + " ===\nUUID: " + uuid +
                         "\nState: Shutoff\nMemory: 256 MB\nvCPUs: 1\nOS: hvm\nCPU Usage: 0.0%\n\nDisks:\n  - vda: " +
                         domain->spec().disk.string() + " (disk)\n\n");
}

TEST_F(VMCommandsSystemTest, DeleteAsksAndOnlyYDeletes) {
  auto domain = TestDomain::Define(connection(), {.purpose = "cmd-delete"});
  ASSERT_TRUE(domain) << domain.error().message();
  std::string uuid = uuidOf(domain->get());
  std::string prompt = "Are you sure you want to delete VM '" + uuid + "'? (y/N): ";

  // The refusal has to come first because both runs use the same VM. "yes" counts as a refusal: it
  // is not the single letter, and refusing still exits with 0.
  RunResult declined = RunTovik({"vm", "delete", uuid}, "yes\n");
  EXPECT_EQ(declined.exit_status, 0);
  EXPECT_EQ(declined.out, prompt + "Cancelled\n");
  EXPECT_TRUE(defined(connection(), uuid));

  RunResult confirmed = RunTovik({"vm", "delete", uuid}, "Y\n");
  EXPECT_EQ(confirmed.exit_status, 0);
  EXPECT_EQ(confirmed.out, prompt + "VM '" + uuid + "' deleted successfully\n");
  EXPECT_FALSE(defined(connection(), uuid));
}

// The commands build on each other: restart needs the VM that start left running, and the status
// line expects the VM that stop left shut off. With --force neither step depends on a guest that
// may still be booting.
TEST_F(VMCommandsSystemTest, StartStopAndAgentStatusByName) {
  auto domain = TestDomain::Define(connection(), {.purpose = "cmd-life", .direct_kernel_boot = true});
  ASSERT_TRUE(domain) << domain.error().message();
  const std::string& name = domain->name();
  EXPECT_EQ(RunTovik({"vm", "start", name}, "").out, "VM '" + name + "' started successfully\n");
  EXPECT_EQ(RunTovik({"vm", "restart", "--force", name}, "").out, "VM '" + name + "' restarted successfully\n");
  EXPECT_EQ(RunTovik({"vm", "stop", "--force", name}, "").out, "VM '" + name + "' force stopped successfully\n");
  RunResult status = RunTovik({"vm", "guest-agent", "status", name}, "");
  EXPECT_EQ(status.exit_status, 0);
  EXPECT_EQ(status.out, "Guest Agent Status for VM '" + name + "': Not Available\n") << "a shut-off VM has no agent";
}

}  // namespace
}  // namespace tovik::testsupport
