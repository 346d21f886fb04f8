#include <libvirt/virterror.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <thread>

#include "libvirtclient/client.h"
#include "libvirtclient/errors.h"
#include "libvirtclient/guest_agent_query.h"
#include "libvirtclient/handles.h"
#include "libvirtclient/vm_listing.h"
#include "libvirtclient/xml/domain_xml.h"

namespace tovik::libvirtclient {

namespace {

constexpr double kCPUNanosPerSecond = 1'000'000'000.0;
constexpr std::uint64_t kNanosPerWholeSecond = 1'000'000'000;

VMSample makeSample(DomainPtr domain) {
  VMSample sample;
  if (const char* name = virDomainGetName(domain.get())) sample.name = name;
  unsigned char uuid[VIR_UUID_BUFLEN] = {};
  if (virDomainGetUUID(domain.get(), uuid) == 0) sample.uuid = formatUUID(uuid);
  virResetLastError();
  sample.domain = std::move(domain);
  return sample;
}

core::Result<std::vector<VMSample>> listSamples(virConnectPtr connection) {
  virDomainPtr* domains = nullptr;
  // Flags of 0 apply no filter, so running and stopped domains are both listed.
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
  std::string text = TakeString(xml);
  const bool agent_possible = sample.first.state == VIR_DOMAIN_RUNNING && mayHaveGuestAgent(text);
  applyGuestInfo(sample, agent_possible ? getGuestAgentInfo(sample.domain.get()) : GuestAgentInfo{}, text);
}

void readSecond(VMSample& sample) {
  // Runs for samples that failed the first wave as well. It never clears an error, so those stay
  // excluded even if this reading succeeds.
  if (virDomainGetInfo(sample.domain.get(), &sample.second) < 0) sample.error = LastError();
}

// Hands out the samples of one wave, each to exactly one taker.
class WaveQueue {
 public:
  explicit WaveQueue(std::vector<VMSample>& samples) : samples_(samples) {}
  void Run(const SampleTask& task) {
    // fetch_add gives each index to one thread. With 3 samples and 2 threads, indexes 0 to 2 are
    // worked on, then one thread draws 3 and the other 4, and both stop.
    for (std::size_t at = next_.fetch_add(1); at < samples_.size(); at = next_.fetch_add(1)) task(samples_[at]);
  }

 private:
  std::vector<VMSample>& samples_;
  std::atomic<std::size_t> next_{0};
};

// Counts finished workers of the first wave and opens the second.
class WaveGate {
 public:
  void Finished() {
    std::lock_guard lock(mutex_);
    ++finished_;
    changed_.notify_all();
  }
  void WaitFinished(std::size_t workers) {
    std::unique_lock lock(mutex_);
    // The condition is tested under the lock before sleeping, so a worker that finished earlier is
    // not missed. With 0 workers it returns at once.
    changed_.wait(lock, [&] { return finished_ == workers; });
  }
  void Open() {
    std::lock_guard lock(mutex_);
    open_ = true;
    changed_.notify_all();
  }
  void WaitOpen() {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return open_; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::size_t finished_ = 0;
  bool open_ = false;
};

}  // namespace

std::string formatUUID(const unsigned char (&uuid)[VIR_UUID_BUFLEN]) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string text;
  text.reserve(VIR_UUID_STRING_BUFLEN - 1);
  for (std::size_t i = 0; i < VIR_UUID_BUFLEN; ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) text.push_back('-');
    text.push_back(kDigits[uuid[i] >> 4]);
    text.push_back(kDigits[uuid[i] & 0xf]);
  }
  return text;
}

bool mayHaveGuestAgent(std::string_view xml) { return xml.find(kGuestAgentChannel) != std::string_view::npos; }

void sleepOneSecond() { std::this_thread::sleep_for(std::chrono::nanoseconds(1'000'000'000)); }

// A fixed pool of workers takes the samples of the first wave, waits for the
// pause, then takes those of the second. The calling thread works too, so a
// listing goes on when no worker can start.
void runWaves(std::vector<VMSample>& samples, const SampleTask& first, const ListingPause& pause,
              const SampleTask& second, const std::function<bool()>& needed) {
  WaveQueue first_wave(samples);
  WaveQueue second_wave(samples);
  WaveGate gate;
  std::size_t wanted = std::min(samples.size(), kListingWorkers);
  std::size_t started = 0;
  {
    std::vector<std::jthread> workers;
    workers.reserve(wanted);
    for (; started < wanted; ++started) {
      try {
        workers.emplace_back([&] {
          first_wave.Run(first);
          gate.Finished();
          gate.WaitOpen();
          second_wave.Run(second);
        });
      } catch (const std::exception&) {
        break;
      }
    }
    first_wave.Run(first);
    gate.WaitFinished(started);
    const bool second_needed = !needed || needed();
    if (second_needed) {
      pause();
    } else {
      for (VMSample& sample : samples) sample.second = sample.first;
      second_wave.Run([](VMSample&) {});  // the workers find nothing left to take
    }
    gate.Open();
    if (second_needed) second_wave.Run(second);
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
  // The first match wins, and the whole text is searched, so a disk path containing "ubuntu" is
  // enough.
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
  summary.CPUPercent = static_cast<double>(cpu_nanos) / kCPUNanosPerSecond * 100;
  summary.UptimeSec = sample.second.cpuTime / kNanosPerWholeSecond;
  summary.OSInfo = sample.os_info;
  summary.IPAddresses = sample.ip_addresses;
  return summary;
}

core::Result<std::vector<core::VM_Summary>> listVMSummaries(virConnectPtr connection, const ListingPause& pause,
                                                            const std::unordered_map<std::string, double>& known) {
  auto samples = listSamples(connection);
  if (!samples) return samples.error();
  auto running = [](const VMSample& sample) { return !sample.error && sample.first.state == VIR_DOMAIN_RUNNING; };
  auto second_needed = [&] {
    return std::any_of(samples->begin(), samples->end(),
                       [&](const VMSample& sample) { return running(sample) && !known.contains(sample.uuid); });
  };
  runWaves(*samples, readFirst, pause, readSecond, second_needed);
  std::vector<core::VM_Summary> summaries;
  summaries.reserve(samples->size());
  for (const VMSample& sample : *samples) {
    if (sample.error) continue;
    summaries.push_back(summaryFromSample(sample));
    auto figure = known.find(sample.uuid);
    if (figure != known.end() && running(sample)) summaries.back().CPUPercent = figure->second;
  }
  return summaries;
}  // the samples, and with them every domain handle, are released here

Result<std::vector<core::VM_Summary>> Client::GetVMSummaries() {
  return run([&]() -> Result<std::vector<core::VM_Summary>> { return listVMSummaries(connection(), sleepOneSecond); });
}

Result<std::vector<core::VM_Summary>> Client::GetVMSummariesWithCPU(const CPUFigures& known) {
  return run(
      [&]() -> Result<std::vector<core::VM_Summary>> { return listVMSummaries(connection(), sleepOneSecond, known); });
}

}  // namespace tovik::libvirtclient
