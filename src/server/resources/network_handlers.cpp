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

void handleGetNetworks(Server& server, http::Request& request, http::Reply& reply) {
  auto networks = server.client(request).GetNetworks();
  if (!networks) return SendPlainError(reply, networks.error());
  SendRecordJSON(reply, *networks);
}

void handleCreateNetwork(Server& server, http::Request& request, http::Reply& reply) {
  auto body = DecodeBody<CreateNetworkRequest>(request);
  if (!body) return SendShapedError(reply, "Invalid JSON in request body", Refusal::kInvalid);
  if (auto created = server.client(request).CreateNetwork(body->Name, body->BridgeName); !created) {
    return SendShapedError(reply, created.error());
  }
  SendEmpty(reply, 201);
}

void handleUpdateNetwork(Server& server, http::Request& request, http::Reply& reply) {
  const std::string name = request.PathParam("networkName");
  auto body = DecodeBody<UpdateNetworkRequest>(request);
  if (!body) return SendPlainError(reply, "Invalid request body", Refusal::kInvalid);
  auto action = libvirtclient::ParseNetworkAction(body->Action);
  if (!action) {
    return SendShapedError(
        reply, "Failed to update network: invalid action '" + body->Action + "'. Valid actions: start, stop, restart",
        Refusal::kInvalid);
  }
  if (auto updated = server.client(request).UpdateNetwork(name, *action); !updated) {
    return SendShapedError(reply, updated.error(), "Failed to update network: " + updated.error().message());
  }
  SendRecordJSON(reply, StatusReply{"success"});
}

void handleDeleteNetwork(Server& server, http::Request& request, http::Reply& reply) {
  const std::string name = request.PathParam("networkName");
  if (name == kDefaultNetwork) return SendPlainError(reply, "Cannot delete default network", Refusal::kInvalid);
  if (auto deleted = server.client(request).DeleteNetwork(name); !deleted) {
    return SendShapedError(reply, deleted.error(), "Failed to delete network: " + deleted.error().message());
  }
  SendRecordJSON(reply, MessageReply{"Network '" + name + "' deleted successfully"});
}

}  // namespace tovik::server
