#pragma once

// Pieces of the host status and resource reports, exposed for their tests.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/records.h"

namespace tovik::libvirtclient {

inline constexpr const char* kDefaultPoolPath = "/var/lib/libvirt/images";

// What the status report found before it builds its health checks.
struct HostHealthFacts {
  std::int64_t running = 0;
  std::int64_t paused = 0;
  std::int64_t shut_off = 0;                     // every other readable state, crashed included
  std::vector<std::string> crashed;              // names, in list order
  std::vector<std::string> inactive_pools;       // names, in list order
  std::optional<core::HostResources> resources;  // nullopt when they could not be computed
};

// Adds one domain of libvirt state `state` to the counts; a crashed domain's
// name is remembered.
void countDomainState(HostHealthFacts& facts, int state, const std::string& name);

// The crashed-VM errors, the inactive-pool warnings and the storage check,
// behind a summary; or the single "All systems nominal".
std::vector<core::HealthCheck> buildHealthChecks(const HostHealthFacts& facts);

// The text of the first <path> element of a pool description, or
// /var/lib/libvirt/images when there is none or it is empty.
std::string poolTargetPath(std::string_view pool_xml);

// The number of interface devices in a domain description (0 when it does not parse).
std::int64_t countInterfaceElements(std::string_view domain_xml);

// Free memory in KiB from libvirt's byte figure, or a tenth of the total when
// it could not be read.
std::uint64_t freeMemoryKB(std::optional<std::uint64_t> free_bytes, std::uint64_t total_kb);

// One file system's size as statfs reports it.
struct FileSystemFigures {
  std::uint64_t id = 0;  // the fsid words, the first in the upper half
  std::uint64_t blocks = 0;
  std::uint64_t block_size = 0;
};

// The sum of the sizes of the distinct file systems (the first figures seen
// for each identifier count).
std::uint64_t totalOfDistinctFileSystems(const std::vector<FileSystemFigures>& figures);

}  // namespace tovik::libvirtclient
