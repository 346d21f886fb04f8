#pragma once

// The host a command that talks to a running `tovik serve` works on: its
// --host (a name of the server's registry) or its -c/--connect URI (the
// server's host of that URI). The server answers every route of a host
// under /api/hosts/NAME/...; "local" keeps the plain routes.

#include <string>
#include <string_view>

#include "cmd/server_client.h"
#include "core/result.h"

namespace tovik::cmd {

class Invocation;

// The routes of one host of the server.
class ServerHost {
 public:
  // The command's host: --host NAME (default local; only a valid host name
  // is sent), or with -c URI the host whose "uri" the server's GET
  // /api/hosts gives as URI. Errors: "--connect and --host cannot be used
  // together", the name check's, "no host of the server has URI URI", and a
  // failed host list ("Server returned error: 401 Unauthorized").
  static core::Result<ServerHost> Of(const Invocation& invocation, const ServerClient& server);

  explicit ServerHost(std::string name) : name_(std::move(name)) {}
  const std::string& name() const { return name_; }
  // "/api/image-repository" as the route of this host:
  // "/api/hosts/NAME/image-repository", unchanged for local.
  std::string Path(std::string_view api_path) const;

 private:
  std::string name_;
};

}  // namespace tovik::cmd
