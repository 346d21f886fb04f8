/*
 * Puts a steady GET load on a server and gathers latencies and errors per route. RunApiClients
 * gives each client a thread running runClient, which cycles through the routes until the deadline
 * and files each reply under its route's index. Once the threads have ended, the figures are
 * merged by route name. WebUIRoutes builds a route list for this.
 */
#include "load/api_clients.h"

#include <map>
#include <nlohmann/json.hpp>
#include <thread>

#include "support/http_client.h"

namespace tovik::load {

namespace {

using Clock = std::chrono::steady_clock;

struct ClientResult {
  std::vector<RouteStats> routes;
  long reconnects = 0;
};

// The listing handlers answer JSON the HTTP layer labels by sniffing
// ("text/plain; charset=utf-8"), the others "application/json".
bool isJSONReply(const testsupport::HttpResult& reply) {
  std::string type = reply.Header("content-type");
  return (type == "application/json" || type == "text/plain; charset=utf-8") && nlohmann::json::accept(reply.body);
}

void runClient(const std::string& base_url, const std::vector<std::string>& headers,
               const std::vector<ApiRoute>& routes, std::size_t first, Clock::time_point until, ClientResult& result) {
  result.routes.resize(routes.size());
  testsupport::CurlClient client;
  client.SetTimeout(std::chrono::seconds(30));
  long requests = 0;
  // Client 13 on a list of 10 routes starts at index 3, which spreads the clients over the routes.
  // The deadline is checked only between requests, so one in flight at `until` is still finished
  // and counted.
  for (std::size_t next = first; Clock::now() < until; ++next) {
    std::size_t index = next % routes.size();
    RouteStats& stats = result.routes[index];
    auto start = Clock::now();
    testsupport::HttpResult reply = client.Request("GET", base_url + routes[index].path, headers);
    double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    if (!reply.error.empty()) {
      stats.Failed(reply.error);
    } else if (reply.status != 200 || !isJSONReply(reply)) {
      stats.Unexpected(std::to_string(reply.status) + " " + reply.Header("content-type") + " " +
                       reply.body.substr(0, 200));
    } else {
      stats.Expected(ms);
    }
    // The first request has to open a connection; only a new one on a later request is a
    // reconnect.
    if (requests++ > 0 && reply.new_connections > 0) ++result.reconnects;
  }
}

}  // namespace

std::vector<ApiRoute> WebUIRoutes(const std::vector<std::string>& uuids) {
  std::vector<ApiRoute> routes;
  for (std::size_t i = 0; i < 2; ++i) {
    routes.push_back({"GET /api/vms", "/api/vms"});
    // `uuids` must not be empty, as its size is the divisor. With a single entry both rounds ask
    // for uuids[0].
    routes.push_back({"GET /api/vms/{uuid}", "/api/vms/" + uuids[i % uuids.size()]});
  }
  for (const char* path : {"/api/host/status", "/api/host/resources", "/api/images", "/api/networks",
                           "/api/storage-pools", "/api/system-interfaces"}) {
    routes.push_back({std::string("GET ") + path, path});
  }
  return routes;
}

ApiLoadResult RunApiClients(const std::string& base_url, const std::vector<std::string>& headers,
                            const std::vector<ApiRoute>& routes, int clients, Clock::time_point until) {
  // Sized before the threads start and not resized after, so each thread can write its own element
  // without a lock. The jthreads join at the end of the block below, before the merge reads the
  // results.
  std::vector<ClientResult> results(static_cast<std::size_t>(clients));
  {
    std::vector<std::jthread> threads;
    threads.reserve(results.size());
    for (int i = 0; i < clients; ++i) {
      threads.emplace_back(runClient, std::cref(base_url), std::cref(headers), std::cref(routes),
                           static_cast<std::size_t>(i), until, std::ref(results[static_cast<std::size_t>(i)]));
    }
  }
  // Routes may repeat in the cycle (to weigh them); the table has one row per name.
  ApiLoadResult merged;
  std::map<std::string, std::size_t> row_of;
  for (const ApiRoute& route : routes) {
    // emplace refuses a name it already holds, so the 10 entries of WebUIRoutes become 8 rows.
    if (row_of.emplace(route.name, merged.routes.size()).second) merged.routes.push_back({route.name, {}});
  }
  for (const ClientResult& result : results) {
    for (std::size_t i = 0; i < routes.size(); ++i) merged.routes[row_of[routes[i].name]].stats.Merge(result.routes[i]);
    merged.reconnects += result.reconnects;
  }
  return merged;
}

}  // namespace tovik::load
