#include <arpa/inet.h>
#include <netdb.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <thread>

#include "libvirtclient/errors.h"
#include "libvirtclient/move/job_pace.h"
#include "libvirtclient/move/steps.h"

namespace tovik::libvirtclient::move {

namespace {

constexpr unsigned kLiveFlags = VIR_MIGRATE_LIVE | VIR_MIGRATE_PEER2PEER | VIR_MIGRATE_PERSIST_DEST |
                                VIR_MIGRATE_UNDEFINE_SOURCE | VIR_MIGRATE_NON_SHARED_DISK;
// How often the waiting thread looks at the cancel flag (no libvirt call).
constexpr auto kTick = std::chrono::milliseconds(100);

// This machine's address on the way to `host` (a UDP socket's connect sends nothing).
std::string localAddressToward(const std::string& host) {
  addrinfo hints{};
  hints.ai_socktype = SOCK_DGRAM;
  hints.ai_flags = AI_NUMERICHOST;
  addrinfo* found = nullptr;
  if (getaddrinfo(host.c_str(), "9", &hints, &found) != 0 || found == nullptr) return "";
  std::string address;
  const int probe = ::socket(found->ai_family, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  sockaddr_storage local{};
  socklen_t length = sizeof local;
  if (probe >= 0 && ::connect(probe, found->ai_addr, found->ai_addrlen) == 0 &&
      ::getsockname(probe, reinterpret_cast<sockaddr*>(&local), &length) == 0) {
    std::array<char, INET6_ADDRSTRLEN> text{};
    const void* raw = local.ss_family == AF_INET6
                          ? static_cast<const void*>(&reinterpret_cast<sockaddr_in6*>(&local)->sin6_addr)
                          : static_cast<const void*>(&reinterpret_cast<sockaddr_in*>(&local)->sin_addr);
    if (inet_ntop(local.ss_family, raw, text.data(), text.size()) != nullptr) address = text.data();
  }
  if (probe >= 0) ::close(probe);
  freeaddrinfo(found);
  return address;
}

std::uint64_t statOf(const TypedParams& stats, const char* name) {
  unsigned long long value = 0;
  if (virTypedParamsGetULLong(stats.get(), stats.count(), name, &value) != 1) return 0;
  return value;
}

struct JobFigures {
  const char* phase = "";
  std::uint64_t done = 0;
  std::uint64_t total = 0;
};

// The running migration's bytes and phase, from the source's job stats.
// Until QEMU starts on the memory (after the disks are copied) its bytes are
// not in the stats: the guest's memory size stands in for them.
std::optional<JobFigures> readJob(const MoveContext& context, std::uint64_t memory_bytes) {
  TypedParams stats;
  int type = 0;
  if (virDomainGetJobStats(context.domain, &type, stats.out(), stats.out_count(), 0) != 0) {
    virResetLastError();
    return std::nullopt;
  }
  if (type == VIR_DOMAIN_JOB_NONE) return std::nullopt;
  const std::uint64_t disk_total = statOf(stats, VIR_DOMAIN_JOB_DISK_TOTAL);
  const std::uint64_t disk_done = statOf(stats, VIR_DOMAIN_JOB_DISK_PROCESSED);
  const std::uint64_t memory_unseen = statOf(stats, VIR_DOMAIN_JOB_MEMORY_TOTAL) == 0 ? memory_bytes : 0;
  JobFigures figures;
  figures.phase = disk_total > 0 && disk_done < disk_total ? "copying disks" : "copying memory";
  figures.done = statOf(stats, VIR_DOMAIN_JOB_DATA_PROCESSED);
  figures.total = std::max(statOf(stats, VIR_DOMAIN_JOB_DATA_TOTAL) + memory_unseen, figures.done);
  return figures;
}

std::uint64_t memoryOf(virDomainPtr domain) {
  virDomainInfo info{};
  if (virDomainGetInfo(domain, &info) != 0) {
    virResetLastError();
    return 0;
  }
  return static_cast<std::uint64_t>(info.memory) * 1024;
}

// Waits for the migration on the worker thread to end, meanwhile reporting
// progress (at least once a second once the job runs) and aborting the job
// when the move is cancelled. Job stats are read as JobPace allows.
struct Migration {
  std::mutex mutex;
  std::condition_variable ended;
  bool finished = false;  // guarded by mutex
  core::Status result;
};

void watchMigration(const MoveContext& context, std::uint64_t copied_before, std::uint64_t memory_bytes,
                    Migration& migration) {
  const auto began = std::chrono::steady_clock::now();
  const auto secondsNow = [&] {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
  };
  JobPace pace;
  std::optional<JobFigures> last;
  double last_query = 0;
  double last_report = 0;
  bool aborted = false;
  std::unique_lock lock(migration.mutex);
  while (!migration.ended.wait_for(lock, kTick, [&] { return migration.finished; })) {
    lock.unlock();
    if (context.cancel->load() && !aborted) {
      // The migration then fails and the guest runs on here (retried until the job has begun).
      aborted = virDomainAbortJob(context.domain) == 0;
      if (!aborted) virResetLastError();
    }
    const double now = secondsNow();
    const bool query = now - last_query >= JobPace::kQuerySpacing && pace.MayQuery(now);
    if (query) {
      last_query = now;
      if (auto figures = readJob(context, memory_bytes)) {
        pace.Record(JobSample{now, figures->done, figures->total - figures->done});
        last = figures;
      }
    }
    if (last && (query || now - last_report >= 1.0)) {
      last_report = now;
      const std::uint64_t done = std::min(pace.EstimatedDone(now), last->total);
      if (*context.progress) {
        (*context.progress)(MoveProgress{last->phase, copied_before + done, copied_before + last->total});
      }
    }
    lock.lock();
  }
}

std::int64_t downtimeOnTarget(const MoveContext& context) {
  DomainPtr moved(virDomainLookupByName(context.target, context.request->vm.c_str()));
  if (!moved) return -1;
  TypedParams stats;
  int type = 0;
  if (virDomainGetJobStats(moved.get(), &type, stats.out(), stats.out_count(), VIR_DOMAIN_JOB_STATS_COMPLETED) != 0) {
    return -1;
  }
  unsigned long long downtime = 0;
  if (virTypedParamsGetULLong(stats.get(), stats.count(), VIR_DOMAIN_JOB_DOWNTIME, &downtime) != 1) return -1;
  return static_cast<std::int64_t>(downtime);
}

}  // namespace

core::Result<MoveOutcome> LiveMove(const MoveContext& context) {
  // Read-only disks (the seed ISO) are not copied by the migration: their files go first.
  auto copied = CopyDisks(context, true);
  if (!copied) return copied.error();
  if (context.cancel->load()) return core::Error(kMoveCancelled);

  auto xml = WithTargetPaths(context.domain_xml, *context.disks);
  if (!xml) return xml.error();
  TypedParams params;
  // A target reached by a network URI: the source daemon talks to it itself (peer to peer). A
  // target without an address (this machine's own daemon) cannot be reached by a remote source
  // daemon: this process then drives both daemons, and QEMU reaches this machine at its
  // address on the way to the source.
  std::string address = HostOfURI(context.request->target_uri);
  const bool peer_to_peer = !address.empty();
  if (!peer_to_peer) {
    const std::string source_host = HostOfURI(context.request->source_uri);
    if (!source_host.empty()) address = localAddressToward(source_host);
  }
  // QEMU connects to the target by this address (else by the target's own host name).
  const std::string data_uri = address.find(':') != std::string::npos ? "tcp://[" + address + "]" : "tcp://" + address;
  if (!address.empty()) {
    virTypedParamsAddString(params.out(), params.out_count(), params.out_capacity(), VIR_MIGRATE_PARAM_URI,
                            data_uri.c_str());
    virTypedParamsAddString(params.out(), params.out_count(), params.out_capacity(), VIR_MIGRATE_PARAM_DISKS_URI,
                            data_uri.c_str());
  }
  if (virTypedParamsAddString(params.out(), params.out_count(), params.out_capacity(), VIR_MIGRATE_PARAM_DEST_XML,
                              xml->c_str()) != 0) {
    return LastError();
  }

  // Before the migration starts: its monitor query cannot slow the switch-over.
  const std::uint64_t memory_bytes = memoryOf(context.domain);
  const bool copies_disks =
      std::any_of(context.disks->begin(), context.disks->end(), [](const DiskVolume& disk) { return !disk.read_only; });
  // The move leaves "preparing" now; the job's own figures follow within a second.
  context.Report(copies_disks ? "copying disks" : "copying memory", *copied);
  Migration migration;
  std::thread worker([&] {
    core::Status result;
    if (peer_to_peer) {
      if (virDomainMigrateToURI3(context.domain, context.request->target_uri.c_str(), params.get(),
                                 static_cast<unsigned>(params.count()), kLiveFlags) != 0) {
        result = LastError();
      }
    } else {
      DomainPtr arrived(virDomainMigrate3(context.domain, context.target, params.get(),
                                          static_cast<unsigned>(params.count()), kLiveFlags & ~VIR_MIGRATE_PEER2PEER));
      if (!arrived) result = LastError();
    }
    const std::lock_guard guard(migration.mutex);
    migration.result = std::move(result);
    migration.finished = true;
    migration.ended.notify_one();
  });
  watchMigration(context, *copied, memory_bytes, migration);
  worker.join();
  if (!migration.result) {
    if (context.cancel->load()) return core::Error(kMoveCancelled);
    return migration.result.error().Wrap("migrating the VM");
  }

  context.Report("finishing", context.bytes_total);
  context.twins->Keep();
  MoveOutcome outcome;
  outcome.bytes_total = context.bytes_total;
  outcome.live = true;
  outcome.downtime_ms = downtimeOnTarget(context);
  if (auto removed = DeleteSourceVolumes(context.source, *context.disks); !removed) {
    outcome.warning = removed.error().message();
  }
  return outcome;
}

}  // namespace tovik::libvirtclient::move
