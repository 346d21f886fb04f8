#pragma once

// Keep-alive HTTP clients asking what the web UI asks: each client holds one
// connection and goes round the route list (from its own starting point)
// until the deadline, expecting 200 with a JSON body every time. A client
// that has to open a second connection counts a reconnect.

#include <chrono>
#include <string>
#include <vector>

#include "load/route_stats.h"

namespace tovik::load {

struct ApiRoute {
  std::string name;  // the route as the table shows it ("GET /api/vms/{uuid}")
  std::string path;
};

struct ApiLoadResult {
  std::vector<NamedStats> routes;  // in the order of the route names
  long reconnects = 0;             // connections opened after a client's first
};

// The web UI's calls; the listing and the details (of uuids[0] and
// uuids[1 % size]) come twice as often as the rest, as the frame refreshes
// the listing and the pages open VMs.
std::vector<ApiRoute> WebUIRoutes(const std::vector<std::string>& uuids);

// Runs `clients` clients against base_url + path with these headers until `until`.
ApiLoadResult RunApiClients(const std::string& base_url, const std::vector<std::string>& headers,
                            const std::vector<ApiRoute>& routes, int clients,
                            std::chrono::steady_clock::time_point until);

}  // namespace tovik::load
