#pragma once

// The parts of a libvirt connection URI, as far as tovik checks and rewrites
// them: "driver[+transport]://[user@][host][:port]/path[?key=value&...]".

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/result.h"

namespace tovik::config {

struct LibvirtURI {
  std::string driver;     // "qemu", "test", ...
  std::string transport;  // "" (local, or tls when a host is named), "unix", "ssh", "libssh", "libssh2", "tls", "tcp"
  std::string user;
  std::string host;  // "" for the local daemon
  std::string port;
  std::string path;  // from the '/' after the authority, without the query
  std::vector<std::pair<std::string, std::string>> parameters;

  bool HasParameter(std::string_view key) const;
  // A TLS connection: transport tls, or no transport and a host.
  bool IsTLS() const { return transport == "tls" || (transport.empty() && !host.empty()); }
};

// Parses and checks `uri` (at most 1024 characters of letters, digits and
// -._~:/?[]@!$&()*+,;=, no '%' escapes; a known transport; a host for every
// remote transport and none for unix; a numeric port; the query parameters
// keyfile, pkipath, socket, mode, sshauth and no_tty, each once). Errors
// (invalid argument): "invalid URI URI: REASON".
core::Result<LibvirtURI> ParseLibvirtURI(std::string_view uri);

}  // namespace tovik::config
