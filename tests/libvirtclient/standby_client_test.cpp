#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "core/records_json.h"
#include "libvirtclient/standby_client.h"

namespace tovik::libvirtclient {
namespace {

struct FailureCase {
  std::string operation;
  std::function<core::Status(StandByClient&)> call;
  std::string message;
};

template <typename T>
core::Status statusOf(const core::Result<T>& result) {
  if (result) return {};
  return result.error();
}

TEST(StandByClient, FailingOperationsAndTheirTexts) {
  const std::string na = kNotAvailable;
  const std::vector<FailureCase> cases = {
      {"AttachDiskToVM", [](StandByClient& c) { return c.AttachDiskToVM("u", "/p", "vdb"); }, na},
      {"AttachNetworkInterfaceToVM", [](StandByClient& c) { return c.AttachNetworkInterfaceToVM("u", "n", "virtio"); },
       na},
      {"CreateNetwork", [](StandByClient& c) { return c.CreateNetwork("n", "br0"); }, na},
      {"CreateVM", [](StandByClient& c) { return statusOf(c.CreateVM({})); }, na},
      {"CreateVMFromTemplate", [](StandByClient& c) { return statusOf(c.CreateVMFromTemplate("u", "s", "n")); }, na},
      {"CreateVMSnapshot", [](StandByClient& c) { return statusOf(c.CreateVMSnapshot("u", {})); }, na},
      {"CreateVolume", [](StandByClient& c) { return c.CreateVolume("p", {}); }, na},
      {"DeleteImage", [](StandByClient& c) { return c.DeleteImage("i"); }, na},
      {"DeleteNetwork", [](StandByClient& c) { return c.DeleteNetwork("n"); }, na},
      {"DeleteVM", [](StandByClient& c) { return c.DeleteVM("u", true); }, na},
      {"DeleteVMSnapshot", [](StandByClient& c) { return c.DeleteVMSnapshot("u", "s"); }, na},
      {"GetImages", [](StandByClient& c) { return statusOf(c.GetImages()); }, na},
      {"GetStoragePools", [](StandByClient& c) { return statusOf(c.GetStoragePools()); }, kPoolsRequired},
      {"GetVMPerformance", [](StandByClient& c) { return statusOf(c.GetVMPerformance("u")); }, na},
      {"GetVMSerialConsolePath", [](StandByClient& c) { return statusOf(c.GetVMSerialConsolePath("u")); }, na},
      {"GetVMSnapshots", [](StandByClient& c) { return statusOf(c.GetVMSnapshots("u")); }, na},
      {"GetVMSummaries", [](StandByClient& c) { return statusOf(c.GetVMSummaries()); }, na},
      {"GetVolumes", [](StandByClient& c) { return statusOf(c.GetVolumes("p")); }, kVolumesRequired},
      {"ImportImageFromPath", [](StandByClient& c) { return statusOf(c.ImportImageFromPath("/x")); }, na},
      {"ImportImageByMoving", [](StandByClient& c) { return statusOf(c.ImportImageByMoving("/x")); }, na},
      {"InstallGuestAgent", [](StandByClient& c) { return c.InstallGuestAgent("u"); }, kNotImplementedInStandBy},
      {"PerformVMAction", [](StandByClient& c) { return c.PerformVMAction("u", VMAction::kStart); }, na},
      {"RevertToVMSnapshot", [](StandByClient& c) { return c.RevertToVMSnapshot("u", "s"); }, na},
      {"UpdateNetwork", [](StandByClient& c) { return c.UpdateNetwork("n", NetworkAction::kStart); },
       kNotImplementedInStandBy},
      {"UpdateVolume", [](StandByClient& c) { return c.UpdateVolume("p", "v", {}); }, kNotImplementedInStandBy},
      {"GetGuestAgentStatus", [](StandByClient& c) { return statusOf(c.GetGuestAgentStatus("n")); }, na},
      {"GetISOs", [](StandByClient& c) { return statusOf(c.GetISOs()); }, na},
      {"GetTemplates", [](StandByClient& c) { return statusOf(c.GetTemplates()); }, na},
      {"OpenConsole", [](StandByClient& c) { return statusOf(c.OpenConsole("n")); }, na},
  };
  StandByClient client;
  for (const auto& c : cases) {
    core::Status status = c.call(client);
    ASSERT_FALSE(status) << c.operation;
    EXPECT_EQ(status.error().message(), c.message) << c.operation;
    // Only what the stand-by client leaves unbuilt is an internal failure;
    // everything else is the hypervisor being unreachable.
    core::ErrorKind kind =
        c.message == kNotImplementedInStandBy ? core::ErrorKind::kInternal : core::ErrorKind::kUnavailable;
    EXPECT_EQ(status.error().kind(), kind) << c.operation;
  }
}

TEST(StandByClient, SucceedingOperations) {
  StandByClient client;
  EXPECT_TRUE(client.Close());
  auto agent = client.CheckGuestAgentStatus("u");
  ASSERT_TRUE(agent);
  EXPECT_FALSE(*agent);
  EXPECT_EQ(core::EncodeJSON(client.GetActivity()), "[]");
  auto networks = client.GetNetworks();
  ASSERT_TRUE(networks);
  EXPECT_EQ(core::EncodeJSON(*networks), "[]");
  auto interfaces = client.GetSystemInterfaces();
  ASSERT_TRUE(interfaces);
  EXPECT_EQ(core::EncodeJSON(*interfaces), "[]");
}

TEST(StandByClient, SampleVMCarriesTheAskedUUID) {
  StandByClient client;
  auto vm = client.GetVMDetails("1234-abcd");
  ASSERT_TRUE(vm);
  EXPECT_EQ(core::EncodeJSON(*vm),
            R"({"name":"demo-vm","uuid":"1234-abcd","state":"running","memory_kb":2097152,"vcpus":2,)"
            R"("cpu_percent":15.5,"uptime_sec":3600,"os_info":"Ubuntu 22.04","ip_addresses":["192.168.122.100"],)"
            R"("max_memory_kb":4194304,"xml":"\u003cdomain\u003e\u003c/domain\u003e",)"
            R"("disks":[{"source_path":"/var/lib/libvirt/images/demo-vm.qcow2","target_dev":"vda","device":"disk"}],)"
            R"("nics":[{"mac":"52:54:00:12:34:56","source":"default","model":"virtio"}],"os":"linux"})");
}

TEST(StandByClient, SampleHostStatus) {
  StandByClient client;
  auto status = client.GetHostStatus();
  ASSERT_TRUE(status);
  EXPECT_EQ(status->Hostname, "localhost");
  EXPECT_EQ(status->HypervisorVersion, "QEMU 6.2.0");
  EXPECT_EQ(status->TotalVMs + status->RunningVMs + status->PausedVMs + status->ShutOffVMs, 0);
  ASSERT_EQ(status->HealthChecks.size(), 1u);
  EXPECT_EQ(status->HealthChecks[0].Type, "info");
  EXPECT_EQ(status->HealthChecks[0].Message, "System running in development mode (libvirt not connected)");
}

TEST(StandByClient, HostResourcesAreTheProcessOwnFigures) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "the sanitizer replaces the allocator, whose figures then read zero";
#endif
  StandByClient client;
  std::vector<char> held(8 << 20, 'x');  // a live allocation the figures must include
  auto resources = client.GetHostResources();
  ASSERT_TRUE(resources);
  EXPECT_GE(resources->TotalMemoryKB, 8192u);
  EXPECT_LE(resources->FreeMemoryKB, resources->TotalMemoryKB);
  EXPECT_LE(resources->TotalMemoryKB - resources->FreeMemoryKB + 0, resources->TotalMemoryKB);
  EXPECT_GE(resources->TotalMemoryKB - resources->FreeMemoryKB, 8192u) << "live allocations are not free";
  EXPECT_GE(resources->CPUCores, 1);
  EXPECT_EQ(resources->StorageTotalB, 536870912000u);
  EXPECT_EQ(resources->StorageUsedB, 107374182400u);
  EXPECT_EQ(resources->ActiveInterfaces, 2);
  EXPECT_EQ(held[0], 'x');
}

}  // namespace
}  // namespace tovik::libvirtclient
