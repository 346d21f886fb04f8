// Performance samples and guest-agent probes on libvirt's test driver, which
// has block statistics but no memory statistics, no vnet0 and no agent.

#include <gtest/gtest.h>

#include "libvirtclient/client.h"
#include "libvirtclient/support/fixtures.h"

namespace tovik::libvirtclient {
namespace {

// The tests use kFull as a running domain with a vda disk and kBare as a shut-off one without it.
// kUnknown is a well-formed UUID that no domain in the node file has, so it fails at the lookup
// and not at parsing.
constexpr const char* kFull = "11111111-2222-3333-4444-555555555501";
constexpr const char* kBare = "11111111-2222-3333-4444-555555555502";
constexpr const char* kUnknown = "11111111-2222-3333-4444-5555555555ff";

// The result can be null, so the tests assert on it first: ASSERT ends the test, where EXPECT
// would go on and dereference null.
std::unique_ptr<Client> openClient() { return testing::OpenNodeClient("vm_details_node.xml"); }

TEST(GetVMPerformance, VdaCountersWithoutBalloonOrVnet0) {
  auto client = openClient();
  ASSERT_TRUE(client);
  auto sample = client->GetVMPerformance(kFull);
  ASSERT_TRUE(sample) << sample.error().message();
  // The driver's CPU time follows the wall clock, so a fixed number here would not repeat.
  EXPECT_GT(sample->CPUNanoSecs, 0U);
  EXPECT_GT(sample->DiskReadBytes, 0U);
  EXPECT_GT(sample->DiskWriteBytes, 0U);
  EXPECT_EQ(sample->MemoryUsedKB, 0U) << "the test driver has no balloon statistic";
  // A missing interface leaves zeros in a sample that still succeeds; the caller gets no error for
  // it.
  EXPECT_EQ(sample->NetRxBytes, 0U);
  EXPECT_EQ(sample->NetTxBytes, 0U);
}

TEST(GetVMPerformance, DomainWithoutVdaHasZeroDiskCounters) {
  auto client = openClient();
  ASSERT_TRUE(client);
  auto sample = client->GetVMPerformance(kBare);
  ASSERT_TRUE(sample) << sample.error().message();
  EXPECT_EQ(sample->DiskReadBytes, 0U);
  EXPECT_EQ(sample->DiskWriteBytes, 0U);
}

TEST(GuestAgent, UnansweredAgentIsNotAvailableWithoutError) {
  auto client = openClient();
  ASSERT_TRUE(client);
  // The result has two layers: flag itself says whether the call worked, *flag holds the answer.
  // This call takes a UUID, while GetGuestAgentStatus below takes the domain name.
  auto flag = client->CheckGuestAgentStatus(kFull);
  ASSERT_TRUE(flag) << flag.error().message();
  EXPECT_FALSE(*flag);
  auto word = client->GetGuestAgentStatus("full");
  ASSERT_TRUE(word) << word.error().message();
  EXPECT_EQ(*word, "Not Available");
}

TEST(GuestAgent, InstallNeedsARunningVM) {
  auto client = openClient();
  ASSERT_TRUE(client);
  Status shut_off = client->InstallGuestAgent(kBare);
  ASSERT_FALSE(shut_off);
  EXPECT_EQ(shut_off.error().message(), "VM must be running to install guest agent");
  // This third domain is paused. It is active in libvirt's terms but refused like the shut-off
  // one, so the check asks for the running state.
  Status paused = client->InstallGuestAgent("11111111-2222-3333-4444-555555555503");
  ASSERT_FALSE(paused);
  EXPECT_EQ(paused.error().message(), "VM must be running to install guest agent");
  EXPECT_TRUE(client->InstallGuestAgent(kFull)) << "agent failures are ignored";
}

TEST(VMPerformanceAndAgent, UnknownVMsFailTheLookup) {
  auto client = openClient();
  ASSERT_TRUE(client);
  std::vector<std::string> errors;
  auto sample = client->GetVMPerformance(kUnknown);
  // A call that wrongly succeeds adds "", which fails the prefix check in the loop below.
  errors.push_back(sample ? "" : sample.error().message());
  auto flag = client->CheckGuestAgentStatus(kUnknown);
  errors.push_back(flag ? "" : flag.error().message());
  auto word = client->GetGuestAgentStatus("nobody");
  errors.push_back(word ? "" : word.error().message());
  // Text that is no UUID must end in the same lookup error as an unknown UUID.
  Status install = client->InstallGuestAgent("not-a-uuid");
  errors.push_back(install ? "" : install.error().message());
  for (const std::string& error : errors) EXPECT_TRUE(error.starts_with("lookup domain: virError(")) << error;
}

}  // namespace
}  // namespace tovik::libvirtclient
