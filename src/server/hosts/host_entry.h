#pragma once

// A host of the registry as the server holds it.

#include <string>

namespace tovik::server::hosts {

struct HostEntry {
  std::string name;
  std::string uri;             // as registered (what the API shows)
  std::string connection_uri;  // what libvirt opens ("" for uri): SSH host-key checking, TLS certificates
};

}  // namespace tovik::server::hosts
