#include <chrono>
#include <thread>

#include "libvirtclient/errors.h"
#include "libvirtclient/move/steps.h"

namespace tovik::libvirtclient::move {

namespace {

constexpr unsigned kLiveFlags = VIR_MIGRATE_LIVE | VIR_MIGRATE_PEER2PEER | VIR_MIGRATE_PERSIST_DEST |
                                VIR_MIGRATE_UNDEFINE_SOURCE | VIR_MIGRATE_NON_SHARED_DISK;
constexpr auto kPollSpacing = std::chrono::milliseconds(200);

std::uint64_t statOf(const TypedParams& stats, const char* name) {
  unsigned long long value = 0;
  if (virTypedParamsGetULLong(stats.get(), stats.count(), name, &value) != 1) return 0;
  return value;
}

// The running migration's bytes and phase, from the source's job stats.
void reportJob(const MoveContext& context, std::uint64_t copied_before) {
  TypedParams stats;
  int type = 0;
  if (virDomainGetJobStats(context.domain, &type, stats.out(), stats.out_count(), 0) != 0) return;
  if (type == VIR_DOMAIN_JOB_NONE) return;
  const std::uint64_t disk_total = statOf(stats, VIR_DOMAIN_JOB_DISK_TOTAL);
  const std::uint64_t disk_done = statOf(stats, VIR_DOMAIN_JOB_DISK_PROCESSED);
  const std::uint64_t total = statOf(stats, VIR_DOMAIN_JOB_DATA_TOTAL);
  const std::uint64_t done = statOf(stats, VIR_DOMAIN_JOB_DATA_PROCESSED);
  const char* phase = disk_total > 0 && disk_done < disk_total ? "copying disks" : "copying memory";
  if (*context.progress) (*context.progress)(MoveProgress{phase, copied_before + done, copied_before + total});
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
  const std::string address = HostOfURI(context.request->target_uri);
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

  std::atomic<bool> finished{false};
  core::Status migrated;
  std::thread worker([&] {
    if (virDomainMigrateToURI3(context.domain, context.request->target_uri.c_str(), params.get(),
                               static_cast<unsigned>(params.count()), kLiveFlags) != 0) {
      migrated = LastError();
    }
    finished = true;
  });
  bool aborted = false;
  while (!finished.load()) {
    std::this_thread::sleep_for(kPollSpacing);
    if (finished.load()) break;
    if (context.cancel->load() && !aborted) {
      // The migration then fails and the guest runs on here (retried until the job has begun).
      aborted = virDomainAbortJob(context.domain) == 0;
    }
    reportJob(context, *copied);
  }
  worker.join();
  if (!migrated) {
    if (context.cancel->load()) return core::Error(kMoveCancelled);
    return migrated.error().Wrap("migrating the VM");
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
