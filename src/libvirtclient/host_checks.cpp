/*
 * Sorts domains into state counts and turns the collected host facts into health messages. It
 * makes no libvirt calls, so its results depend on the given facts alone. Errors for crashed VMs
 * come first, then warnings for inactive pools, then at most one storage message.
 */
#include <libvirt/libvirt.h>

#include <array>
#include <cstdio>

#include "libvirtclient/host_facts.h"

namespace tovik::libvirtclient {

namespace {

constexpr double kStorageCritical = 95.0;
constexpr double kStorageHigh = 85.0;

// The format must contain exactly one conversion for a double; text beyond 127 characters is cut
// off.
std::string percentText(const char* format, double percent) {
  std::array<char, 128> text{};
  std::snprintf(text.data(), text.size(), format, percent);
  return text.data();
}

void addStorageCheck(std::vector<core::HealthCheck>& checks, const core::HostResources& resources) {
  // Without a known total there is no percentage, and the division below would be by zero.
  if (resources.StorageTotalB == 0) return;
  double percent = static_cast<double>(resources.StorageUsedB) / static_cast<double>(resources.StorageTotalB) * 100.0;
  // Both limits are exclusive: exactly 95.0 is still a warning, and exactly 85.0 gives no message.
  if (percent > kStorageCritical) {
    checks.push_back({"error", percentText("Storage usage critical: %.1f%% of total storage used", percent)});
  } else if (percent > kStorageHigh) {
    checks.push_back({"warning", percentText("High storage usage: %.1f%% of total storage used", percent)});
  }
}

core::HealthCheck summaryCheck(const HostHealthFacts& facts) {
  // Paused VMs count as active: 2 running, 1 paused and 3 shut off read "3/6 VMs active".
  std::int64_t active = facts.running + facts.paused;
  std::string message = "System status: " + std::to_string(active) + "/" + std::to_string(active + facts.shut_off) +
                        " VMs active, " + std::to_string(facts.inactive_pools.size()) + " storage pools inactive";
  return {"info", message};
}

}  // namespace

void countDomainState(HostHealthFacts& facts, int state, const std::string& name) {
  if (state == VIR_DOMAIN_RUNNING) {
    ++facts.running;
  } else if (state == VIR_DOMAIN_PAUSED) {
    ++facts.paused;
  } else {
    ++facts.shut_off;
    if (state == VIR_DOMAIN_CRASHED) facts.crashed.push_back(name);
  }
}

std::vector<core::HealthCheck> buildHealthChecks(const HostHealthFacts& facts) {
  std::vector<core::HealthCheck> checks;
  for (const std::string& name : facts.crashed) checks.push_back({"error", "VM '" + name + "' is in a crashed state"});
  for (const std::string& pool : facts.inactive_pools)
    checks.push_back({"warning", "Storage pool '" + pool + "' is inactive"});
  if (facts.resources) addStorageCheck(checks, *facts.resources);
  if (checks.empty()) return {{"info", "All systems nominal"}};
  // The summary is added only after the empty test, because its presence would hide the nominal
  // case.
  checks.insert(checks.begin(), summaryCheck(facts));
  return checks;
}

}  // namespace tovik::libvirtclient
