// GET /metrics: the Prometheus scrape, behind the API key.

#include "server/console/console_count.h"
#include "server/handlers.h"
#include "server/prometheus/prometheus_text.h"
#include "server/prometheus/scrape.h"
#include "server/reply.h"
#include "server/server.h"

namespace tovik::server {

Outcome handleGetPrometheusMetrics(Server& server, http::Request& request) {
  if (!server.auth().MayReadMetrics(request)) return PlainError(kAuthRequiredText, Refusal::kUnauthenticated);
  const metrics::MetricsStore& store = server.metrics().store();
  std::shared_ptr<const libvirtclient::DomainStatsSnapshot> vms = store.LatestVMs();
  prometheus::ScrapeInput input{.up = vms != nullptr && server.client().HasHypervisor(),
                                .host_point = store.LatestHost(),
                                .vms = vms.get(),
                                .requests = &server.request_stats(),
                                .open_connections = server.OpenConnections(),
                                .console_sessions = OpenConsoleSessions(),
                                .event_subscribers = server.events().hub()->subscriber_count(),
                                .libvirt_reconnects = server.client().Reconnects()};
  return TextReply(prometheus::RenderScrape(input), std::string(prometheus::kContentType));
}

}  // namespace tovik::server
