/*
 * Builds the health reply from live client calls and answers 200 or 503 by its verdict.
 * checkHealth reduces each result to a status for the "checks" object and adds host and resource
 * details where they were obtained; handleHealthCheck sends the body in either case. The JSON
 * objects keep insertion order, so the order of the initialisers is the order of the keys in the
 * reply.
 */
#include "server/health.h"

#include "server/handlers.h"
#include "server/reply.h"
#include "server/server.h"

namespace tovik::server {

namespace {

constexpr const char* kVersion = "0.1.0";

nlohmann::ordered_json checkEntry(const core::Status& status) {
  // nlohmann reads a list of pairs that each start with a string as an object, not an array; a
  // passing check has an empty error text.
  return {{"error", status ? std::string() : status.error().message()}, {"healthy", static_cast<bool>(status)}};
}

// The stand-by client answers host questions with samples; a server on it
// cannot reach the hypervisor, whatever the samples say.
constexpr const char* kNotConnected = "libvirt connection not available";

template <typename T>
core::Status statusOf(const core::Result<T>& result) {
  if (result) return {};
  return result.error();
}

nlohmann::ordered_json hostObject(const core::HostStatus& host) {
  return {{"hostname", host.Hostname},
          {"hypervisor_version", host.HypervisorVersion},
          {"running_vms", host.RunningVMs},
          {"total_vms", host.TotalVMs}};
}

nlohmann::ordered_json resourcesObject(const core::HostResources& resources) {
  return {{"cpu_cores", resources.CPUCores},
          {"free_memory_kb", resources.FreeMemoryKB},
          {"storage_total_b", resources.StorageTotalB},
          {"storage_used_b", resources.StorageUsedB},
          {"total_memory_kb", resources.TotalMemoryKB}};
}

// Seconds from one hour before the request to now: a little over 3600.
double uptimeSeconds(std::chrono::system_clock::time_point request_time) {
  auto since = request_time - std::chrono::hours(1);
  return std::chrono::duration<double>(std::chrono::system_clock::now() - since).count();
}

}  // namespace

HealthReport checkHealth(libvirtclient::ClientInterface& client, std::chrono::system_clock::time_point now) {
  core::Status libvirt = statusOf(client.GetHostStatus());
  // A client on samples passes the first call, so this check can fail alone: host_status and
  // host_resources stay healthy while the report turns unhealthy with 503.
  if (libvirt && !client.HasHypervisor()) libvirt = core::Error(kNotConnected);
  auto host = client.GetHostStatus();
  auto resources = client.GetHostResources();
  HealthReport report;
  report.healthy = libvirt && host && resources;
  nlohmann::ordered_json& body = report.body;
  body["checks"] = {{"host_resources", checkEntry(statusOf(resources))},
                    {"host_status", checkEntry(statusOf(host))},
                    {"libvirt", checkEntry(libvirt)}};
  // A failed result has no value to read, so its section is left out of the body.
  if (host) body["host"] = hostObject(*host);
  if (resources) body["resources"] = resourcesObject(*resources);
  body["status"] = report.healthy ? "healthy" : "unhealthy";
  body["timestamp"] = std::chrono::duration_cast<std::chrono::seconds>(now.time_since_epoch()).count();
  body["uptime_seconds"] = uptimeSeconds(now);
  body["version"] = kVersion;
  return report;
}

void handleHealthCheck(Server& server, http::Request&, http::Reply& reply) {
  HealthReport report = checkHealth(server.client(), std::chrono::system_clock::now());
  SendJSON(reply, report.body, report.healthy ? 200 : 503);
}

}  // namespace tovik::server
