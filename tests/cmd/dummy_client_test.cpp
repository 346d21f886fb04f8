#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "cmd/dummy_client.h"
#include "core/records_json.h"

namespace tovik::cmd {
namespace {

struct DummyClientFailureCase {
  std::string operation;
  std::function<core::Status(DummyClient&)> call;
  std::string message;
};

// Drops the value and keeps the error, which gives calls that return data the same type as calls
// that return a bare status. A success becomes an empty status, which the loop then reports as a
// failed check.
template <typename T>
core::Status statusOf(const core::Result<T>& result) {
  if (result) return {};
  return result.error();
}

TEST(DummyClient, FailingOperationsAndTheirTexts) {
  const std::string na = kNotAvailable;
  const std::vector<DummyClientFailureCase> cases = {
      {"AttachDiskToVM", [](DummyClient& c) { return c.AttachDiskToVM("u", "/p", "vdb"); }, na},
      {"AttachNetworkInterfaceToVM", [](DummyClient& c) { return c.AttachNetworkInterfaceToVM("u", "n", "virtio"); },
       na},
      {"CreateNetwork", [](DummyClient& c) { return c.CreateNetwork("n", "br0"); }, na},
      {"CreateVM", [](DummyClient& c) { return statusOf(c.CreateVM({})); }, na},
      {"CreateVMFromTemplate", [](DummyClient& c) { return statusOf(c.CreateVMFromTemplate("u", "s", "n")); }, na},
      {"CreateVMSnapshot", [](DummyClient& c) { return statusOf(c.CreateVMSnapshot("u", {})); }, na},
      {"CreateVolume", [](DummyClient& c) { return c.CreateVolume("p", {}); }, na},
      {"DeleteImage", [](DummyClient& c) { return c.DeleteImage("i"); }, na},
      {"DeleteNetwork", [](DummyClient& c) { return c.DeleteNetwork("n"); }, na},
      {"DeleteVM", [](DummyClient& c) { return c.DeleteVM("u", true); }, na},
      {"DeleteVMSnapshot", [](DummyClient& c) { return c.DeleteVMSnapshot("u", "s"); }, na},
      {"GetImages", [](DummyClient& c) { return statusOf(c.GetImages()); }, na},
      {"GetStoragePools", [](DummyClient& c) { return statusOf(c.GetStoragePools()); }, kPoolsRequired},
      {"GetVMPerformance", [](DummyClient& c) { return statusOf(c.GetVMPerformance("u")); }, na},
      {"GetVMSerialConsolePath", [](DummyClient& c) { return statusOf(c.GetVMSerialConsolePath("u")); }, na},
      {"GetVMSnapshots", [](DummyClient& c) { return statusOf(c.GetVMSnapshots("u")); }, na},
      {"GetVMSummaries", [](DummyClient& c) { return statusOf(c.GetVMSummaries()); }, na},
      {"GetVolumes", [](DummyClient& c) { return statusOf(c.GetVolumes("p")); }, kVolumesRequired},
      {"ImportImageFromPath", [](DummyClient& c) { return statusOf(c.ImportImageFromPath("/x")); }, na},
      {"ImportImageByMoving", [](DummyClient& c) { return statusOf(c.ImportImageByMoving("/x")); }, na},
      {"InstallGuestAgent", [](DummyClient& c) { return c.InstallGuestAgent("u"); }, kNotImplementedInDummy},
      {"PerformVMAction", [](DummyClient& c) { return c.PerformVMAction("u", "start"); }, na},
      {"RevertToVMSnapshot", [](DummyClient& c) { return c.RevertToVMSnapshot("u", "s"); }, na},
      {"UpdateNetwork", [](DummyClient& c) { return c.UpdateNetwork("n", "start"); }, kNotImplementedInDummy},
      {"UpdateVolume", [](DummyClient& c) { return c.UpdateVolume("p", "v", {}); }, kNotImplementedInDummy},
      {"GetGuestAgentStatus", [](DummyClient& c) { return statusOf(c.GetGuestAgentStatus("n")); }, na},
      {"GetISOs", [](DummyClient& c) { return statusOf(c.GetISOs()); }, na},
      {"GetTemplates", [](DummyClient& c) { return statusOf(c.GetTemplates()); }, na},
      {"OpenConsole", [](DummyClient& c) { return statusOf(c.OpenConsole("n")); }, na},
  };
  DummyClient client;
  for (const auto& c : cases) {
    core::Status status = c.call(client);
    ASSERT_FALSE(status) << c.operation;
    EXPECT_EQ(status.error().message(), c.message) << c.operation;
    // Only what the stand-by client leaves unbuilt is an internal failure;
    // everything else is the hypervisor being unreachable.
    core::ErrorKind kind =
        c.message == kNotImplementedInDummy ? core::ErrorKind::kInternal : core::ErrorKind::kUnavailable;
    EXPECT_EQ(status.error().kind(), kind) << c.operation;
  }
}

TEST(DummyClient, SucceedingOperations) {
  DummyClient client;
  EXPECT_TRUE(client.Close());
  auto agent = client.CheckGuestAgentStatus("u");
  ASSERT_TRUE(agent);
  // Two layers are checked: the query itself succeeds, and the answer it carries is false.
  EXPECT_FALSE(*agent);
  EXPECT_EQ(core::EncodeJSON(client.GetActivity()), "[]");
  auto networks = client.GetNetworks();
  // Guards the dereference below, as an error result has no list to encode.
  ASSERT_TRUE(networks);
  EXPECT_EQ(core::EncodeJSON(*networks), "[]");
  auto interfaces = client.GetSystemInterfaces();
  ASSERT_TRUE(interfaces);
  EXPECT_EQ(core::EncodeJSON(*interfaces), "[]");
}

TEST(DummyClient, SampleVMCarriesTheAskedUUID) {
  DummyClient client;
  auto vm = client.GetVMDetails("1234-abcd");
  ASSERT_TRUE(vm);
  EXPECT_EQ(core::EncodeJSON(*vm),
            R"({"name":"demo-vm","uuid":"1234-abcd","state":"running","memory_kb":2097152,"vcpus":2,)"
            R"("cpu_percent":15.5,"uptime_sec":3600,"os_info":"Ubuntu 22.04","ip_addresses":["192.168.122.100"],)"
            R"("max_memory_kb":4194304,"xml":"\u003cdomain\u003e\u003c/domain\u003e",)"
            R"("disks":[{"source_path":"/var/lib/libvirt/images/demo-vm.qcow2","target_dev":"vda","device":"disk"}],)"
            R"("nics":[{"mac":"52:54:00:12:34:56","source":"default","model":"virtio"}],"os":"linux"})");
}

TEST(DummyClient, SampleHostStatus) {
  DummyClient client;
  auto status = client.GetHostStatus();
  ASSERT_TRUE(status);
  EXPECT_EQ(status->Hostname, "localhost");
  EXPECT_EQ(status->HypervisorVersion, "QEMU 6.2.0");
  // One sum covers four counters; it is zero when they all are, provided none is negative.
  EXPECT_EQ(status->TotalVMs + status->RunningVMs + status->PausedVMs + status->ShutOffVMs, 0);
  // Must hold before element 0 is read.
  ASSERT_EQ(status->HealthChecks.size(), 1u);
  EXPECT_EQ(status->HealthChecks[0].Type, "info");
  EXPECT_EQ(status->HealthChecks[0].Message, "System running in development mode (libvirt not connected)");
}

TEST(DummyClient, HostResourcesAreTheProcessOwnFigures) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "the sanitizer replaces the allocator, whose figures then read zero";
#endif
  DummyClient client;
  // 8 << 20 is 8388608 bytes, or 8192 KB, which is the lower bound used for the total and for the
  // used memory below.
  std::vector<char> held(8 << 20, 'x');  // a live allocation the figures must include
  auto resources = client.GetHostResources();
  ASSERT_TRUE(resources);
  EXPECT_GE(resources->TotalMemoryKB, 8192u);
  // Checked before the differences below, which mean used memory only while free does not exceed
  // total.
  EXPECT_LE(resources->FreeMemoryKB, resources->TotalMemoryKB);
  EXPECT_LE(resources->TotalMemoryKB - resources->FreeMemoryKB + 0, resources->TotalMemoryKB);
  EXPECT_GE(resources->TotalMemoryKB - resources->FreeMemoryKB, 8192u) << "live allocations are not free";
  EXPECT_GE(resources->CPUCores, 1);
  // Fixed sample figures, unlike the memory ones: 500 * 1024^3 bytes in total and 100 * 1024^3
  // used.
  EXPECT_EQ(resources->StorageTotalB, 536870912000u);
  EXPECT_EQ(resources->StorageUsedB, 107374182400u);
  EXPECT_EQ(resources->ActiveInterfaces, 2);
  // Reading the buffer after the query gives it a use, so the allocation cannot be optimized away
  // before it is measured.
  EXPECT_EQ(held[0], 'x');
}

}  // namespace
}  // namespace tovik::cmd
