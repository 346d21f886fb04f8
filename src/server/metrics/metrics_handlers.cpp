#include <algorithm>
#include <cctype>
#include <chrono>
#include <optional>
#include <string>

#include "server/error_status.h"
#include "server/handlers.h"
#include "server/metrics/metrics_json.h"
#include "server/reply.h"
#include "server/server.h"

namespace tovik::server {

namespace {

constexpr const char* kBadRange = "range must be 5m or 1h";

// "range" absent is the hour; present, it must be "5m" or "1h".
std::optional<metrics::Range> rangeOf(const http::Request& request) {
  if (!request.query().Has("range")) return metrics::Range::kOneHour;
  return metrics::ParseRange(request.query().Get("range"));
}

std::int64_t nowSeconds() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

// libvirt writes UUIDs in lower case; a request may not.
std::string lowerCase(std::string text) {
  // tolower is undefined for negative values other than EOF, so each character is taken as
  // unsigned char.
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}

}  // namespace

void handleGetHostMetrics(Server& server, http::Request& request, http::Reply& reply) {
  auto range = rangeOf(request);
  if (!range) return SendError(reply, kBadRange, Refusal::kInvalid);
  metrics::Metrics& history = server.metrics(request);
  auto series =
      metrics::HostSeriesOf(history.store().HostSeries(*range, nowSeconds()), *range, history.sampler().interval());
  series.Host = server.host(request).name();
  SendRecordJSON(reply, series);
}

void handleGetVMMetrics(Server& server, http::Request& request, http::Reply& reply) {
  auto range = rangeOf(request);
  if (!range) return SendError(reply, kBadRange, Refusal::kInvalid);
  const std::string uuid = lowerCase(request.PathParam("uuid"));
  metrics::Metrics& history = server.metrics(request);
  auto points = history.store().VMSeries(uuid, *range, nowSeconds());
  if (!points) {
    // No history: a defined VM that has not been sampled yet, or no VM.
    auto details = server.client(request).GetVMDetails(uuid);
    if (!details) {
      if (details.error().kind() == core::ErrorKind::kNotFound)
        return SendError(reply, "VM not found", Refusal::kNotFound);
      return SendError(reply, details.error());
    }
    points.emplace();
  }
  auto series = metrics::VMSeriesOf(*points, *range, history.sampler().interval());
  series.Host = server.host(request).name();
  SendRecordJSON(reply, series);
}

}  // namespace tovik::server
