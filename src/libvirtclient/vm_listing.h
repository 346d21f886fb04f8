#pragma once

// The VM listing behind Client::GetVMSummaries: one sample per domain, a first
// wave of concurrent readings (info, XML, and the guest agent of a running
// domain whose XML names its channel), a pause, a second wave
// (info), then summaries in libvirt's order without the samples that failed.

#include <libvirt/libvirt.h>

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/records.h"
#include "core/result.h"
#include "libvirtclient/guest_agent_query.h"
#include "libvirtclient/handles.h"

namespace tovik::libvirtclient {

struct VMSample {
  DomainPtr domain;
  std::string name;
  std::string uuid;
  virDomainInfo first{};
  virDomainInfo second{};
  std::string os_info;
  core::OptionalList<std::string> ip_addresses;
  std::optional<core::Error> error;  // a sample with an error is left out
};

// What happens between the two waves; the client sleeps one second.
using ListingPause = std::function<void()>;
void sleepOneSecond();

// With known CPU figures (CPUFigures) a running VM takes its figure from
// there; when every running VM has one, neither the pause nor the second
// wave happens.
core::Result<std::vector<core::VM_Summary>> listVMSummaries(virConnectPtr connection, const ListingPause& pause,
                                                            const std::unordered_map<std::string, double>& known = {});

using SampleTask = std::function<void(VMSample&)>;

// Threads that work on the samples of one listing: the pool's workers and
// the calling thread. libvirtd serves five requests of one connection at a
// time (max_client_requests), so more gain nothing on a real host, and cost
// thread starts and lock contention when many listings run at once.
inline constexpr std::size_t kListingWorkers = 4;
inline constexpr std::size_t kListingParallelism = kListingWorkers + 1;

// The two waves on one pool of at most kListingWorkers threads plus the
// calling thread: first(sample) for every sample, each exactly once; when all
// have finished, pause(); then second(sample) for every sample, returning when
// all have finished. When no worker can start, the calling thread does all.
// A second wave that `needed` (called once the first has finished) declines
// is skipped with the pause: each sample's second reading is its first.
void runWaves(std::vector<VMSample>& samples, const SampleTask& first, const ListingPause& pause,
              const SampleTask& second, const std::function<bool()>& needed = {});

// The summary of one sample: state, memory and vCPUs from the second reading,
// CPU use over a nominal one second, CPU time in whole seconds.
core::VM_Summary summaryFromSample(const VMSample& sample);

// The agent's OS name and kept addresses when it is available and named the
// OS; otherwise the OS guessed from the domain XML and no addresses.
void applyGuestInfo(VMSample& sample, const GuestAgentInfo& agent, std::string_view xml);

// Whether the domain XML names the guest agent's virtio-serial channel
// (kGuestAgentChannel). The listing asks the agent of a running domain only
// then: without the channel there is no agent, every command fails, and each
// failure costs a call and an error report.
bool mayHaveGuestAgent(std::string_view xml);

// A UUID's text as libvirt writes it (lower-case hex in 8-4-4-4-12 groups).
std::string formatUUID(const unsigned char (&uuid)[VIR_UUID_BUFLEN]);

// "Ubuntu", "CentOS/RHEL", "Windows" or "Unknown", by case-sensitive search.
std::string guessOSFromXML(std::string_view xml);

}  // namespace tovik::libvirtclient
