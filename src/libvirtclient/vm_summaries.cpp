#include <libvirt/virterror.h>

#include <chrono>
#include <exception>
#include <latch>
#include <thread>

#include "libvirtclient/client.h"
#include "libvirtclient/errors.h"
#include "libvirtclient/guest_agent_query.h"
#include "libvirtclient/handles.h"
#include "libvirtclient/vm_listing.h"

namespace tovik::libvirtclient {

namespace {

constexpr double kNanosPerSecond = 1'000'000'000.0;
constexpr std::uint64_t kNanosPerWholeSecond = 1'000'000'000;

VMSample makeSample(DomainPtr domain) {
  VMSample sample;
  if (const char* name = virDomainGetName(domain.get())) sample.name = name;
  char uuid[VIR_UUID_STRING_BUFLEN] = {};
  if (virDomainGetUUIDString(domain.get(), uuid) == 0) sample.uuid = uuid;
  virResetLastError();
  sample.domain = std::move(domain);
  return sample;
}

core::Result<std::vector<VMSample>> listSamples(virConnectPtr connection) {
  virDomainPtr* domains = nullptr;
  int count = virConnectListAllDomains(connection, &domains, 0);
  if (count < 0) return LastError().Wrap("list domains");
  std::vector<VMSample> samples;
  samples.reserve(static_cast<std::size_t>(count));
  for (DomainPtr& domain : AdoptList<DomainPtr>(domains, count)) samples.push_back(makeSample(std::move(domain)));
  return samples;
}

void readFirst(VMSample& sample) {
  if (virDomainGetInfo(sample.domain.get(), &sample.first) < 0) {
    sample.error = LastError();
    return;
  }
  char* xml = virDomainGetXMLDesc(sample.domain.get(), 0);
  if (xml == nullptr) {
    virResetLastError();
    return;
  }
  applyGuestInfo(sample, getGuestAgentInfo(sample.domain.get()), TakeString(xml));
}

void readSecond(VMSample& sample) {
  if (virDomainGetInfo(sample.domain.get(), &sample.second) < 0) sample.error = LastError();
}

// One thread for both of the sample's tasks: the first at once, the second
// when the listing opens the second wave. False when no thread could start.
bool startWorker(std::vector<std::jthread>& workers, VMSample& sample, const SampleTask& first,
                 const SampleTask& second, std::latch& first_done, std::latch& second_start) {
  try {
    workers.emplace_back(
        [sample = &sample, first = &first, second = &second, first_done = &first_done, second_start = &second_start] {
          (*first)(*sample);
          first_done->count_down();
          second_start->wait();
          (*second)(*sample);
        });
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

}  // namespace

void sleepOneSecond() { std::this_thread::sleep_for(std::chrono::nanoseconds(1'000'000'000)); }

void runWaves(std::vector<VMSample>& samples, const SampleTask& first, const ListingPause& pause,
              const SampleTask& second) {
  std::latch first_done(static_cast<std::ptrdiff_t>(samples.size()));
  std::latch second_start(1);
  std::vector<VMSample*> in_place;
  {
    std::vector<std::jthread> workers;
    workers.reserve(samples.size());
    for (VMSample& sample : samples) {
      if (!startWorker(workers, sample, first, second, first_done, second_start)) {
        first(sample);
        first_done.count_down();
        in_place.push_back(&sample);
      }
    }
    first_done.wait();
    pause();
    second_start.count_down();
    for (VMSample* sample : in_place) second(*sample);
  }  // every worker joins here
}

void applyGuestInfo(VMSample& sample, const GuestAgentInfo& agent, std::string_view xml) {
  if (agent.Available && !agent.OSName.empty()) {
    sample.os_info = agent.OSName;
    sample.ip_addresses = agent.IPAddresses;
    return;
  }
  sample.os_info = guessOSFromXML(xml);
}

std::string guessOSFromXML(std::string_view xml) {
  if (xml.find("ubuntu") != std::string_view::npos) return "Ubuntu";
  if (xml.find("centos") != std::string_view::npos || xml.find("rhel") != std::string_view::npos) {
    return "CentOS/RHEL";
  }
  if (xml.find("windows") != std::string_view::npos) return "Windows";
  return "Unknown";
}

core::VM_Summary summaryFromSample(const VMSample& sample) {
  core::VM_Summary summary;
  summary.Name = sample.name;
  summary.UUID = sample.uuid;
  summary.State = core::DomainStateName(sample.second.state);
  summary.MemoryKB = sample.second.memory;
  summary.VCPUs = sample.second.nrVirtCpu;
  auto cpu_nanos = static_cast<std::int64_t>(sample.second.cpuTime - sample.first.cpuTime);
  summary.CPUPercent = static_cast<double>(cpu_nanos) / kNanosPerSecond * 100;
  summary.UptimeSec = sample.second.cpuTime / kNanosPerWholeSecond;
  summary.OSInfo = sample.os_info;
  summary.IPAddresses = sample.ip_addresses;
  return summary;
}

core::Result<std::vector<core::VM_Summary>> listVMSummaries(virConnectPtr connection, const ListingPause& pause) {
  auto samples = listSamples(connection);
  if (!samples) return samples.error();
  runWaves(*samples, readFirst, pause, readSecond);
  std::vector<core::VM_Summary> summaries;
  summaries.reserve(samples->size());
  for (const VMSample& sample : *samples) {
    if (!sample.error) summaries.push_back(summaryFromSample(sample));
  }
  return summaries;
}  // the samples, and with them every domain handle, are released here

Result<std::vector<core::VM_Summary>> Client::GetVMSummaries() { return listVMSummaries(connection(), sleepOneSecond); }

}  // namespace tovik::libvirtclient
