#pragma once

// A host of the registry as the server reads it from the settings.

#include <string>

namespace tovik::server::hosts {

struct HostEntry {
  std::string name;
  std::string uri;
};

}  // namespace tovik::server::hosts
