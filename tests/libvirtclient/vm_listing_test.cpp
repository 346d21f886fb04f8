#include "libvirtclient/vm_listing.h"

#include <gtest/gtest.h>
#include <algorithm>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

namespace tovik::libvirtclient {
namespace {

using Strings = std::vector<std::string>;

// Builds a reading whose maximum memory is twice the current one, so code that took the wrong
// field would show a doubled figure. `cpu_time` is in nanoseconds, as in libvirt.
virDomainInfo info(unsigned char state, std::uint64_t cpu_time, unsigned long memory = 2048, unsigned short vcpus = 1) {
  virDomainInfo reading{};
  reading.state = state;
  reading.cpuTime = cpu_time;
  reading.memory = memory;
  reading.maxMem = memory * 2;
  reading.nrVirtCpu = vcpus;
  return reading;
}

struct SummaryCase {
  std::string label;
  virDomainInfo first;
  virDomainInfo second;
  std::string state;
  double cpu_percent;
  std::uint64_t uptime_sec;
};

// The percentage is the growth in CPU time measured against one second: from 10 s to 12 s is 2 s
// of work, so 200. Uptime is the second counter in whole seconds, here 12. A counter that falls
// from 3 s to 2.5 s gives -50, since the result is not clamped. The state also comes from the
// second reading, and a number outside the known states reads as "Unknown".
TEST(SummaryFromSample, ReadsStateAndCountersFromTheTwoReadings) {
  const std::vector<SummaryCase> cases = {
      {"shut off", info(5, 0), info(5, 0), "Shutoff", 0, 0},
      {"two busy vCPUs", info(1, 10'000'000'000), info(1, 12'000'000'000), "Running", 200, 12},
      {"half a CPU", info(1, 1'000'000'000), info(1, 1'500'000'000), "Running", 50, 1},
      {"counter went back", info(1, 3'000'000'000), info(1, 2'500'000'000), "Running", -50, 2},
      {"uptime truncates", info(1, 0), info(1, 1'999'999'999), "Running", 199.9999999, 1},
      {"paused between readings", info(1, 7), info(3, 7), "Paused", 0, 0},
      {"state outside the table", info(1, 0), info(9, 0), "Unknown", 0, 0},
      {"crashed", info(6, 0), info(6, 0), "Crashed", 0, 0},
      {"pm-suspended", info(7, 0), info(7, 0), "Suspended", 0, 0},
  };
  for (const SummaryCase& c : cases) {
    VMSample sample;
    sample.first = c.first;
    sample.second = c.second;
    core::VM_Summary summary = summaryFromSample(sample);
    EXPECT_EQ(summary.State, c.state) << c.label;
    EXPECT_DOUBLE_EQ(summary.CPUPercent, c.cpu_percent) << c.label;
    EXPECT_EQ(summary.UptimeSec, c.uptime_sec) << c.label;
  }
}

TEST(SummaryFromSample, MemoryAndVCPUsComeFromTheSecondReading) {
  VMSample sample;
  sample.name = "web";
  sample.uuid = "6695eb01-f6a4-8304-79aa-97f2502e193f";
  // The two readings differ in memory and vCPU count, so only values taken from the second one can
  // pass.
  sample.first = info(1, 0, 1024, 1);
  sample.second = info(1, 0, 4096, 4);
  sample.os_info = "Ubuntu";
  sample.ip_addresses = Strings{"10.0.0.2"};
  core::VM_Summary summary = summaryFromSample(sample);
  EXPECT_EQ(summary.Name, "web");
  EXPECT_EQ(summary.UUID, "6695eb01-f6a4-8304-79aa-97f2502e193f");
  EXPECT_EQ(summary.MemoryKB, 4096u);
  EXPECT_EQ(summary.VCPUs, 4);
  EXPECT_EQ(summary.OSInfo, "Ubuntu");
  EXPECT_EQ(summary.IPAddresses, (Strings{"10.0.0.2"}));
}

// "ubuntu" is searched first, then "centos" or "rhel", then "windows", whatever their order in the
// text: "windows then ubuntu" gives "Ubuntu". Only lower-case words match, and the whole XML is
// searched, including file paths and ids.
TEST(GuessOSFromXML, SearchesCaseSensitivelyInAFixedOrder) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"<description>ubuntu 22.04</description>", "Ubuntu"},
      {"<source file='/var/lib/centos-9.qcow2'/>", "CentOS/RHEL"},
      {"<libosinfo:os id='http://redhat.com/rhel/9.2'/>", "CentOS/RHEL"},
      {"<title>windows server</title>", "Windows"},
      {"windows then ubuntu", "Ubuntu"},
      {"windows then rhel", "CentOS/RHEL"},
      {"centos and ubuntu", "Ubuntu"},
      {"<description>Ubuntu</description>", "Unknown"},
      {"CentOS RHEL Windows", "Unknown"},
      {"<domain type='kvm'><name>debian</name></domain>", "Unknown"},
      {"", "Unknown"},
  };
  for (const auto& [xml, os] : cases) EXPECT_EQ(guessOSFromXML(xml), os) << xml;
}

TEST(FormatUUID, WritesLowerCaseHexInLibvirtsGroups) {
  const unsigned char zero[VIR_UUID_BUFLEN] = {};
  const unsigned char high[VIR_UUID_BUFLEN] = {0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff,
                                               0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff};
  const unsigned char mixed[VIR_UUID_BUFLEN] = {0x66, 0x95, 0xeb, 0x01, 0xf6, 0xa4, 0x83, 0x04,
                                                0x79, 0xaa, 0x97, 0xf2, 0x50, 0x2e, 0x19, 0x3f};
  EXPECT_EQ(formatUUID(zero), "00000000-0000-0000-0000-000000000000");
  EXPECT_EQ(formatUUID(high), "ffffffff-ffff-ffff-ffff-ffffffffffff");
  EXPECT_EQ(formatUUID(mixed), "6695eb01-f6a4-8304-79aa-97f2502e193f");
}

TEST(MayHaveGuestAgent, OnlyADomainNamingTheAgentChannel) {
  const std::vector<std::pair<std::string, bool>> cases = {
      {"<channel type='unix'><target type='virtio' name='org.qemu.guest_agent.0'/></channel>", true},
      {"<channel type='unix'><target type='virtio' name='org.qemu.guest_agent.1'/></channel>", false},
      {"<channel type='spicevmc'><target type='virtio' name='com.redhat.spice.0'/></channel>", false},
      {"<domain type='test'><name>plain</name></domain>", false},
      {"", false},
  };
  for (const auto& [xml, expected] : cases) EXPECT_EQ(mayHaveGuestAgent(xml), expected) << xml;
}

struct GuestCase {
  std::string label;
  GuestAgentInfo agent;
  std::string os_info;
  core::OptionalList<std::string> addresses;
};

GuestAgentInfo agentInfo(bool available, std::string os_name, core::OptionalList<std::string> addresses) {
  GuestAgentInfo agent;
  agent.Available = available;
  agent.OSName = std::move(os_name);
  agent.IPAddresses = std::move(addresses);
  return agent;
}

TEST(ApplyGuestInfo, AgentNamesWinOtherwiseTheXMLGuessWithoutAddresses) {
  const std::string xml = "<domain><description>rhel 9</description></domain>";
  const std::vector<GuestCase> cases = {
      {"agent named the OS", agentInfo(true, "Ubuntu", Strings{"10.0.0.5"}), "Ubuntu", Strings{"10.0.0.5"}},
      {"agent named the OS, no address kept", agentInfo(true, "Debian GNU/Linux", std::nullopt), "Debian GNU/Linux",
       std::nullopt},
      {"agent without OS name", agentInfo(true, "", Strings{"10.0.0.5"}), "CentOS/RHEL", std::nullopt},
      {"agent not available", agentInfo(false, "", std::nullopt), "CentOS/RHEL", std::nullopt},
  };
  for (const GuestCase& c : cases) {
    VMSample sample;
    applyGuestInfo(sample, c.agent, xml);
    EXPECT_EQ(sample.os_info, c.os_info) << c.label;
    EXPECT_EQ(sample.ip_addresses, c.addresses) << c.label;
  }
}

// Holds the first `expected` tasks until all of them are running: a wave
// that does not run that many at once never completes the meeting.
class Rendezvous {
 public:
  explicit Rendezvous(int expected) : expected_(expected) {}

  // `started_` only grows, while `running_` drops again on leaving, so `most_running_` keeps the
  // peak. Tasks after the first `expected_` pass straight through.
  void meet() {
    std::unique_lock lock(mutex_);
    ++started_;
    running_ += 1;
    most_running_ = std::max(most_running_, running_);
    if (started_ <= expected_) {
      if (started_ == expected_) everyone_.notify_all();
      // Waiting releases the mutex, which lets the other tasks enter. The time limit turns a wave
      // with too few threads into a count in `missed_` instead of a hang.
      if (!everyone_.wait_for(lock, std::chrono::seconds(30), [this] { return started_ >= expected_; })) ++missed_;
    }
    running_ -= 1;
  }
  int started() {
    std::lock_guard lock(mutex_);
    return started_;
  }
  int missed() const { return missed_; }
  int most_running() {
    std::lock_guard lock(mutex_);
    return most_running_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable everyone_;
  int expected_;
  int started_ = 0;
  int running_ = 0;
  int most_running_ = 0;
  // Atomic because `missed()` reads it without taking the mutex.
  std::atomic<int> missed_{0};
};

TEST(RunWaves, EachWaveRunsOnTheWholePoolAtOnceAndThePauseSitsBetween) {
  // Must be at least `kParallel`; with fewer tasks the meeting could never fill and every wait
  // would time out.
  constexpr int kTasks = 64;
  constexpr int kParallel = static_cast<int>(kListingParallelism);
  std::vector<VMSample> samples(kTasks);
  Rendezvous first_wave(kParallel);
  Rendezvous second_wave(kParallel);
  // -1 marks a pause that never ran, so the checks below cannot pass by accident.
  int first_done_at_pause = -1;
  int second_started_at_pause = -1;
  runWaves(
      samples,
      [&](VMSample& sample) {
        first_wave.meet();
        sample.os_info += "first";
      },
      [&] {
        first_done_at_pause = 0;
        // Reading the samples without a lock relies on the first wave having fully ended before
        // the pause is called.
        for (const VMSample& sample : samples) first_done_at_pause += sample.os_info == "first" ? 1 : 0;
        second_started_at_pause = second_wave.started();
      },
      [&](VMSample& sample) {
        second_wave.meet();
        sample.os_info += " second";
      });
  EXPECT_EQ(first_wave.missed(), 0) << "first-wave tasks did not run on the whole pool at once";
  EXPECT_EQ(second_wave.missed(), 0) << "second-wave tasks did not run on the whole pool at once";
  EXPECT_EQ(first_wave.most_running(), kParallel) << "no more threads than the pool";
  EXPECT_EQ(second_wave.most_running(), kParallel);
  EXPECT_EQ(first_done_at_pause, kTasks);
  EXPECT_EQ(second_started_at_pause, 0);
  // A task run twice would leave "firstfirst", and a skipped one would leave its word out.
  for (const VMSample& sample : samples) EXPECT_EQ(sample.os_info, "first second") << "each task exactly once";
}

TEST(RunWaves, FewerSamplesThanThePoolStillRunTogether) {
  std::vector<VMSample> samples(3);
  // All three tasks must overlap; run one after another, the first would wait out the time limit
  // and count as missed.
  Rendezvous wave(3);
  runWaves(
      samples, [&](VMSample&) { wave.meet(); }, [] {}, [](VMSample&) {});
  EXPECT_EQ(wave.missed(), 0);
}

TEST(RunWaves, NoSamplesStillPauses) {
  std::vector<VMSample> samples;
  int pauses = 0;
  runWaves(
      samples, [](VMSample&) {}, [&] { ++pauses; }, [](VMSample&) {});
  // The pause is called once even when there is nothing to sample.
  EXPECT_EQ(pauses, 1);
}

}  // namespace
}  // namespace tovik::libvirtclient
