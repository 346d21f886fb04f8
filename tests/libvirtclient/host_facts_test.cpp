/*
 * Checks the host calculations that need no libvirt connection: counting domain states, building
 * the list of health checks, reading pool and domain XML, and working out free memory and total
 * storage. The health tests fill a HostHealthFacts by hand or through countDomainState, pass it to
 * buildHealthChecks and compare the type and text of each entry in order.
 */
#include "libvirtclient/host_facts.h"

#include <gtest/gtest.h>
#include <libvirt/libvirt.h>

#include <string>
#include <vector>

namespace tovik::libvirtclient {
namespace {

using Checks = std::vector<std::pair<std::string, std::string>>;

// Reduces each check to its type and message, so that a whole list can be compared, order
// included, with a literal.
Checks flatten(const std::vector<core::HealthCheck>& checks) {
  Checks flat;
  for (const auto& check : checks) flat.emplace_back(check.Type, check.Message);
  return flat;
}

// Takes the used bytes first, while the initializer names the total first; designated initializers
// have to follow the order in which the fields are declared.
core::HostResources storage(std::uint64_t used, std::uint64_t total) {
  return core::HostResources{.StorageTotalB = total, .StorageUsedB = used};
}

TEST(CountDomainState, RunningPausedAndEverythingElse) {
  HostHealthFacts facts;
  // Ten states: two running, one paused, and seven others that all count as shut off. The crashed
  // ones at positions 6 and 9 are among those seven and are also listed by name, so a crash is
  // counted and reported.
  const int states[] = {VIR_DOMAIN_NOSTATE,  VIR_DOMAIN_RUNNING, VIR_DOMAIN_BLOCKED, VIR_DOMAIN_PAUSED,
                        VIR_DOMAIN_SHUTDOWN, VIR_DOMAIN_SHUTOFF, VIR_DOMAIN_CRASHED, VIR_DOMAIN_PMSUSPENDED,
                        VIR_DOMAIN_RUNNING,  VIR_DOMAIN_CRASHED};
  int index = 0;
  for (int state : states) countDomainState(facts, state, "vm" + std::to_string(index++));
  EXPECT_EQ(facts.running, 2);
  EXPECT_EQ(facts.paused, 1);
  EXPECT_EQ(facts.shut_off, 7);
  EXPECT_EQ(facts.crashed, (std::vector<std::string>{"vm6", "vm9"}));
}

TEST(BuildHealthChecks, NominalWhenNothingIsWrong) {
  // 85 of 100 sits exactly on the warning limit and raises nothing, and a domain that is merely
  // shut off is no problem either.
  HostHealthFacts facts{.running = 2, .shut_off = 1, .resources = storage(85, 100)};
  EXPECT_EQ(flatten(buildHealthChecks(facts)), (Checks{{"info", "All systems nominal"}}));
  // Missing resources skip the storage check instead of reporting a failure.
  facts.resources = std::nullopt;
  EXPECT_EQ(flatten(buildHealthChecks(facts)), (Checks{{"info", "All systems nominal"}}));
  facts.resources = storage(100, 0);  // no storage total: no storage check
  EXPECT_EQ(flatten(buildHealthChecks(facts)), (Checks{{"info", "All systems nominal"}}));
}

// The crashed domain enters the total through the shut-off count: one running plus one crashed
// gives 1/2.
TEST(BuildHealthChecks, CrashedVMAfterTheSummary) {
  HostHealthFacts facts{.running = 1, .resources = storage(10, 100)};
  countDomainState(facts, VIR_DOMAIN_CRASHED, "web");
  EXPECT_EQ(flatten(buildHealthChecks(facts)),
            (Checks{{"info", "System status: 1/2 VMs active, 0 storage pools inactive"},
                    {"error", "VM 'web' is in a crashed state"}}));
}

// Active is running plus paused, 2 + 1 = 3, and the total adds the shut-off ones, 3 + 2 = 5.
TEST(BuildHealthChecks, PausedCountsAsActive) {
  HostHealthFacts facts{.running = 2, .paused = 1, .shut_off = 2, .inactive_pools = {"isos"}};
  EXPECT_EQ(flatten(buildHealthChecks(facts)),
            (Checks{{"info", "System status: 3/5 VMs active, 1 storage pools inactive"},
                    {"warning", "Storage pool 'isos' is inactive"}}));
}

// An empty list of checks stands for the single nominal entry, which the test puts in its place.
struct StorageCase {
  std::uint64_t used;
  std::uint64_t total;
  Checks checks;
};

// Exactly 85% gives nothing and exactly 95% is still a warning; only values above a limit move to
// the next level, such as 952 of 1000 to critical. Usage above the total is not capped, so 2000 of
// 1000 reads 200.0%.
TEST(BuildHealthChecks, StorageThresholdsAreStrict) {
  const std::string summary = "System status: 0/0 VMs active, 0 storage pools inactive";
  const StorageCase cases[] = {
      {850, 1000, {}},
      {855, 1000, {{"info", summary}, {"warning", "High storage usage: 85.5% of total storage used"}}},
      {950, 1000, {{"info", summary}, {"warning", "High storage usage: 95.0% of total storage used"}}},
      {952, 1000, {{"info", summary}, {"error", "Storage usage critical: 95.2% of total storage used"}}},
      {2000, 1000, {{"info", summary}, {"error", "Storage usage critical: 200.0% of total storage used"}}},
  };
  for (const auto& test_case : cases) {
    HostHealthFacts facts{.resources = storage(test_case.used, test_case.total)};
    Checks expected = test_case.checks.empty() ? Checks{{"info", "All systems nominal"}} : test_case.checks;
    EXPECT_EQ(flatten(buildHealthChecks(facts)), expected) << test_case.used;
  }
}

// Fixes the order of the list: summary, crashed domains in the order counted, inactive pools in
// the order given, then storage.
TEST(BuildHealthChecks, OrderCrashedPoolsStorage) {
  HostHealthFacts facts{.inactive_pools = {"p1", "p2"}, .resources = storage(99, 100)};
  countDomainState(facts, VIR_DOMAIN_CRASHED, "a");
  countDomainState(facts, VIR_DOMAIN_CRASHED, "b");
  EXPECT_EQ(flatten(buildHealthChecks(facts)),
            (Checks{{"info", "System status: 0/2 VMs active, 2 storage pools inactive"},
                    {"error", "VM 'a' is in a crashed state"},
                    {"error", "VM 'b' is in a crashed state"},
                    {"warning", "Storage pool 'p1' is inactive"},
                    {"warning", "Storage pool 'p2' is inactive"},
                    {"error", "Storage usage critical: 99.0% of total storage used"}}));
}

// The first path element in document order wins, whatever its parent. A path attribute does not
// count, entities are decoded, and an empty path, a missing one or unreadable XML gives the
// default.
TEST(PoolTargetPath, FirstPathOrTheDefault) {
  EXPECT_EQ(poolTargetPath("<pool><target><path>/srv/vm</path></target></pool>"), "/srv/vm");
  EXPECT_EQ(poolTargetPath("<pool><source><dir path='/x'/></source><target><path>/a&amp;b</path></target></pool>"),
            "/a&b");
  EXPECT_EQ(poolTargetPath("<pool><a><path>/first</path></a><target><path>/second</path></target></pool>"), "/first");
  EXPECT_EQ(poolTargetPath("<pool><target><path></path></target></pool>"), kDefaultPoolPath);
  EXPECT_EQ(poolTargetPath("<pool><target/></pool>"), kDefaultPoolPath);
  EXPECT_EQ(poolTargetPath("not xml <path>"), kDefaultPoolPath);
}

TEST(CountInterfaceElements, InterfacesUnderDevices) {
  EXPECT_EQ(countInterfaceElements("<domain><devices><interface type='network'/><disk/>"
                                   "<interface type='bridge'/></devices></domain>"),
            2);
  EXPECT_EQ(countInterfaceElements("<domain><devices><disk/></devices></domain>"), 0);
  // XML that cannot be parsed counts as no interfaces and raises no error.
  EXPECT_EQ(countInterfaceElements("<domain"), 0);
}

// Bytes are divided by 1024 and rounded down, so 3071 gives 2. Without a figure the result is a
// tenth of the total in the second argument, also rounded down: 19 gives 1.
TEST(FreeMemoryKB, BytesToKiBOrATenth) {
  EXPECT_EQ(freeMemoryKB(std::uint64_t{2048 + 1023}, 16000000), 2u);
  EXPECT_EQ(freeMemoryKB(std::nullopt, 16000000), 1600000u);
  EXPECT_EQ(freeMemoryKB(std::nullopt, 19), 1u);
}

TEST(TotalOfDistinctFileSystems, EachFileSystemOnce) {
  std::vector<FileSystemFigures> figures = {
      {.id = 1, .blocks = 100, .block_size = 4096},
      {.id = 2, .blocks = 10, .block_size = 512},
      {.id = 1, .blocks = 999, .block_size = 4096},  // same file system again: first figures kept
  };
  // 409600 + 5120 = 414720; the third entry repeats id 1 and its 999 blocks add nothing.
  EXPECT_EQ(totalOfDistinctFileSystems(figures), 100u * 4096 + 10u * 512);
  EXPECT_EQ(totalOfDistinctFileSystems({}), 0u);
}

}  // namespace
}  // namespace tovik::libvirtclient
