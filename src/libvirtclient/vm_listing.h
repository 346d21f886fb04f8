#pragma once

// The VM listing behind Client::GetVMSummaries: one sample per domain, a first
// wave of concurrent readings (info, XML, guest agent), a pause, a second wave
// (info), then summaries in libvirt's order without the samples that failed.

#include <libvirt/libvirt.h>

#include <functional>
#include <optional>
#include <string>
#include <string_view>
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

core::Result<std::vector<core::VM_Summary>> listVMSummaries(virConnectPtr connection, const ListingPause& pause);

using SampleTask = std::function<void(VMSample&)>;

// The two waves with one thread per sample: first(sample) for every sample at
// once; when all have finished, pause(); then second(sample) for every sample
// at once, returning when all have finished. A sample whose thread cannot be
// started runs its tasks on the calling thread.
void runWaves(std::vector<VMSample>& samples, const SampleTask& first, const ListingPause& pause,
              const SampleTask& second);

// The summary of one sample: state, memory and vCPUs from the second reading,
// CPU use over a nominal one second, CPU time in whole seconds.
core::VM_Summary summaryFromSample(const VMSample& sample);

// The agent's OS name and kept addresses when it is available and named the
// OS; otherwise the OS guessed from the domain XML and no addresses.
void applyGuestInfo(VMSample& sample, const GuestAgentInfo& agent, std::string_view xml);

// "Ubuntu", "CentOS/RHEL", "Windows" or "Unknown", by case-sensitive search.
std::string guessOSFromXML(std::string_view xml);

}  // namespace tovik::libvirtclient
