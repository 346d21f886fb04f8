#pragma once

// The health report: three client checks and the overall verdict.

#include <chrono>

#include <nlohmann/json.hpp>

#include "libvirtclient/client_interface.h"

namespace tovik::server {

struct HealthReport {
  bool healthy = false;
  nlohmann::ordered_json body;  // keys in alphabetical order
};

// Asks the client for the host status twice (the libvirt check, then the
// host status check) and for the host resources; `now` stamps the report.
HealthReport checkHealth(libvirtclient::ClientInterface& client, std::chrono::system_clock::time_point now);

}  // namespace tovik::server
