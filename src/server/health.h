#pragma once

// The health report: three client checks and the overall verdict.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <tuple>

#include "core/json_codec.h"
#include "libvirtclient/client_interface.h"

namespace tovik::server {

struct HealthCheckEntry {
  std::string Error;  // empty when healthy
  bool Healthy = false;
};

struct HealthChecks {
  HealthCheckEntry HostResources;
  HealthCheckEntry HostStatus;
  HealthCheckEntry Libvirt;
};

struct HealthHost {
  std::string Hostname;
  std::string HypervisorVersion;
  std::int64_t RunningVMs = 0;
  std::int64_t TotalVMs = 0;
};

struct HealthResources {
  std::int64_t CPUCores = 0;
  std::uint64_t FreeMemoryKB = 0;
  std::uint64_t StorageTotalB = 0;
  std::uint64_t StorageUsedB = 0;
  std::uint64_t TotalMemoryKB = 0;
};

// Keys in alphabetical order; "host" and "resources" only when they could be read.
struct HealthReply {
  HealthChecks Checks;
  std::optional<HealthHost> Host;
  std::optional<HealthResources> Resources;
  std::string Status;
  std::int64_t Timestamp = 0;
  double UptimeSeconds = 0;
  std::string Version;
};

struct HealthReport {
  bool healthy = false;
  HealthReply body;
};

constexpr auto JSONFields(core::JSONTag<HealthCheckEntry>) {
  return std::tuple{core::Field("error", &HealthCheckEntry::Error), core::Field("healthy", &HealthCheckEntry::Healthy)};
}

constexpr auto JSONFields(core::JSONTag<HealthChecks>) {
  using T = HealthChecks;
  return std::tuple{core::Field("host_resources", &T::HostResources), core::Field("host_status", &T::HostStatus),
                    core::Field("libvirt", &T::Libvirt)};
}

constexpr auto JSONFields(core::JSONTag<HealthHost>) {
  using T = HealthHost;
  return std::tuple{core::Field("hostname", &T::Hostname), core::Field("hypervisor_version", &T::HypervisorVersion),
                    core::Field("running_vms", &T::RunningVMs), core::Field("total_vms", &T::TotalVMs)};
}

constexpr auto JSONFields(core::JSONTag<HealthResources>) {
  using T = HealthResources;
  return std::tuple{core::Field("cpu_cores", &T::CPUCores), core::Field("free_memory_kb", &T::FreeMemoryKB),
                    core::Field("storage_total_b", &T::StorageTotalB), core::Field("storage_used_b", &T::StorageUsedB),
                    core::Field("total_memory_kb", &T::TotalMemoryKB)};
}

constexpr auto JSONFields(core::JSONTag<HealthReply>) {
  using T = HealthReply;
  return std::tuple{core::Field("checks", &T::Checks),           core::OmitEmpty("host", &T::Host),
                    core::OmitEmpty("resources", &T::Resources), core::Field("status", &T::Status),
                    core::Field("timestamp", &T::Timestamp),     core::Field("uptime_seconds", &T::UptimeSeconds),
                    core::Field("version", &T::Version)};
}

// Asks the client for the host status twice (the libvirt check, then the
// host status check) and for the host resources; `now` stamps the report.
HealthReport checkHealth(libvirtclient::ClientInterface& client, std::chrono::system_clock::time_point now);

}  // namespace tovik::server
