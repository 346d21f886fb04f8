#pragma once

// The body of GET /metrics: the host's and every VM's figures from the
// sampler's newest pass (no hypervisor call of its own), and the server's own.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "libvirtclient/domain_stats.h"
#include "server/metrics/points.h"
#include "server/prometheus/request_stats.h"

namespace tovik::server::prometheus {

// The host label of the server's own libvirt connection.
inline constexpr std::string_view kLocalHost = "local";

struct ScrapeInput {
  std::string_view host = kLocalHost;
  bool up = false;                                          // the hypervisor answered the newest pass
  std::optional<metrics::HostPoint> host_point;             // the newest host sample
  const libvirtclient::DomainStatsSnapshot* vms = nullptr;  // the newest pass over the VMs
  const RequestStats* requests = nullptr;
  std::uint64_t open_connections = 0;
  std::uint64_t console_sessions = 0;
  std::uint64_t event_subscribers = 0;
  std::uint64_t libvirt_reconnects = 0;
};

std::string RenderScrape(const ScrapeInput& input);

}  // namespace tovik::server::prometheus
