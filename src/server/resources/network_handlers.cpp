#include <string>
#include <tuple>

#include "core/records_json.h"
#include "server/handlers.h"
#include "server/reply.h"
#include "server/reply_records.h"
#include "server/request_records.h"
#include "server/server.h"

namespace tovik::server {

namespace {

constexpr std::string_view kDefaultNetwork = "default";

}  // namespace

Outcome handleGetNetworks(Server& server, http::Request& request) {
  auto networks = server.client(request).GetNetworks();
  if (!networks) return PlainError(networks.error());
  return RecordReply(*networks);
}

Outcome handleCreateNetwork(Server& server, http::Request& request) {
  auto body = DecodeBody<CreateNetworkRequest>(request);
  if (!body) return ShapedError("Invalid JSON in request body", Refusal::kInvalid);
  if (auto created = server.client(request).CreateNetwork(body->Name, body->BridgeName); !created) {
    return ShapedError(created.error());
  }
  return EmptyReply(201);
}

Outcome handleUpdateNetwork(Server& server, http::Request& request) {
  const std::string name = request.PathParam("networkName");
  auto body = DecodeBody<UpdateNetworkRequest>(request);
  if (!body) return PlainError("Invalid request body", Refusal::kInvalid);
  auto action = libvirtclient::ParseNetworkAction(body->Action);
  if (!action) {
    return ShapedError(
        "Failed to update network: invalid action '" + body->Action + "'. Valid actions: start, stop, restart",
        Refusal::kInvalid);
  }
  if (auto updated = server.client(request).UpdateNetwork(name, *action); !updated) {
    return ShapedError(updated.error(), "Failed to update network: " + updated.error().message());
  }
  return RecordReply(StatusReply{"success"});
}

Outcome handleDeleteNetwork(Server& server, http::Request& request) {
  const std::string name = request.PathParam("networkName");
  if (name == kDefaultNetwork) return PlainError("Cannot delete default network", Refusal::kInvalid);
  if (auto deleted = server.client(request).DeleteNetwork(name); !deleted) {
    return ShapedError(deleted.error(), "Failed to delete network: " + deleted.error().message());
  }
  return RecordReply(MessageReply{"Network '" + name + "' deleted successfully"});
}

}  // namespace tovik::server
