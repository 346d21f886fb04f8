#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/records_json.h"
#include "libvirtclient/standby_client.h"

namespace tovik::libvirtclient {
namespace {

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
