#include "server/health.h"
#include "server/error_status.h"

#include "server/handlers.h"
#include "server/reply.h"
#include "server/server.h"

namespace tovik::server {

namespace {

constexpr const char* kVersion = "0.1.0";

HealthCheckEntry checkEntry(const core::Status& status) {
  return {status ? std::string() : status.error().message(), static_cast<bool>(status)};
}

// The stand-by client answers host questions with samples; a server on it
// cannot reach the hypervisor, whatever the samples say.
constexpr const char* kNotConnected = "libvirt connection not available";

template <typename T>
core::Status statusOf(const core::Result<T>& result) {
  if (result) return {};
  return result.error();
}

HealthHost hostObject(const core::HostStatus& host) {
  return {host.Hostname, host.HypervisorVersion, host.RunningVMs, host.TotalVMs};
}

HealthResources resourcesObject(const core::HostResources& resources) {
  return {resources.CPUCores, resources.FreeMemoryKB, resources.StorageTotalB, resources.StorageUsedB,
          resources.TotalMemoryKB};
}

// Seconds from one hour before the request to now: a little over 3600.
double uptimeSeconds(std::chrono::system_clock::time_point request_time) {
  auto since = request_time - std::chrono::hours(1);
  return std::chrono::duration<double>(std::chrono::system_clock::now() - since).count();
}

}  // namespace

HealthReport checkHealth(libvirtclient::ClientInterface& client, std::chrono::system_clock::time_point now) {
  core::Status libvirt = statusOf(client.GetHostStatus());
  if (libvirt && !client.HasHypervisor()) libvirt = core::Error(kNotConnected);
  auto host = client.GetHostStatus();
  auto resources = client.GetHostResources();
  HealthReport report;
  report.healthy = libvirt && host && resources;
  HealthReply& body = report.body;
  body.Checks = {checkEntry(statusOf(resources)), checkEntry(statusOf(host)), checkEntry(libvirt)};
  if (host) body.Host = hostObject(*host);
  if (resources) body.Resources = resourcesObject(*resources);
  body.Status = report.healthy ? "healthy" : "unhealthy";
  body.Timestamp = std::chrono::duration_cast<std::chrono::seconds>(now.time_since_epoch()).count();
  body.UptimeSeconds = uptimeSeconds(now);
  body.Version = kVersion;
  return report;
}

Outcome handleHealthCheck(Server& server, http::Request&) {
  HealthReport report = checkHealth(server.client(), std::chrono::system_clock::now());
  return RecordReply(report.body, report.healthy ? 200 : StatusFor(Refusal::kUnavailable));
}

}  // namespace tovik::server
