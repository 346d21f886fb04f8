#include "cmd/server_host.h"

#include "cmd/command.h"
#include "config/hosts.h"
#include "core/json.h"

namespace tovik::cmd {

namespace {

constexpr std::string_view kAPIPrefix = "/api";

// The name of the server's host whose URI is `uri`.
core::Result<std::string> hostWithURI(const ServerClient& server, const std::string& uri) {
  auto answer = server.Get("/api/hosts");
  if (!answer) return answer.error();
  if (answer->status != 200) return core::Error("Server returned error: " + answer->status_text);
  auto hosts = core::ParseJSON(answer->body);
  if (!hosts || !hosts->is_array()) return core::Error("the server's host list does not decode");
  for (const auto& host : *hosts) {
    if (host.is_object() && host.value("uri", "") == uri && host.contains("name") && host["name"].is_string()) {
      return host["name"].get<std::string>();
    }
  }
  return core::Error("no host of the server has URI " + uri);
}

}  // namespace

core::Result<ServerHost> ServerHost::Of(const Invocation& invocation, const ServerClient& server) {
  if (invocation.Changed("connect") && invocation.Changed("host")) {
    return core::Error("--connect and --host cannot be used together");
  }
  std::string name = invocation.Text("host");
  if (invocation.Changed("connect")) {
    auto found = hostWithURI(server, invocation.Text("connect"));
    if (!found) return found.error();
    name = std::move(*found);
  }
  if (core::Status valid = config::ValidateHostName(name); !valid) return valid.error();
  return ServerHost(std::move(name));
}

std::string ServerHost::Path(std::string_view api_path) const {
  if (name_ == config::kLocalHostName || !api_path.starts_with(kAPIPrefix)) return std::string(api_path);
  return std::string(kAPIPrefix) + "/hosts/" + name_ + std::string(api_path.substr(kAPIPrefix.size()));
}

}  // namespace tovik::cmd
