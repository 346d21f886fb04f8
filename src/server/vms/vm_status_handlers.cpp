// Guest-agent state, performance samples and the console's locations.

#include "core/records_json.h"
#include "server/access/socket_auth.h"
#include "server/handlers.h"
#include "server/reply.h"
#include "server/server.h"
#include "server/vms/vm_replies.h"

namespace tovik::server {

void handleGetGuestAgentStatus(Server& server, http::Request& request, http::Reply& reply) {
  std::string uuid = request.PathParam("uuid");
  if (uuid.empty()) return SendShapedError(reply, "VM UUID is required", 400);
  auto available = server.client().CheckGuestAgentStatus(uuid);
  if (!available) {
    return SendShapedError(reply, available.error(),
                           "Failed to check guest agent status: " + available.error().message(), 500);
  }
  SendJSON(reply, {{"available", *available}, {"vm_uuid", uuid}});
}

void handleInstallGuestAgent(Server& server, http::Request& request, http::Reply& reply) {
  std::string uuid = request.PathParam("uuid");
  if (uuid.empty()) return SendShapedError(reply, "VM UUID is required", 400);
  core::Status installed = server.client().InstallGuestAgent(uuid);
  if (!installed)
    return SendShapedError(reply, installed.error(), "Failed to install guest agent: " + installed.error().message(),
                           500);
  SendJSON(reply, {{"message", "Guest agent installation attempted. Please wait a few moments and check status."},
                   {"status", "success"}});
}

void handleGetVMPerformance(Server& server, http::Request& request, http::Reply& reply) {
  auto sample = server.client().GetVMPerformance(request.PathParam("uuid"));
  if (!sample) return SendPlainError(reply, sample.error(), 500);
  SendUntypedRecordJSON(reply, *sample);
}

void handleGetVMConsoleStream(Server&, http::Request& request, http::Reply& reply) {
  std::string uuid = request.PathParam("uuid");
  if (uuid.empty()) return SendPlainError(reply, "UUID is required", 400);
  SendJSON(reply, {{"websocket_path", consoleWebSocketPath(uuid)}});
}

// A fresh single-use token for one console socket of this VM.
void handleGetVMSerialConsole(Server& server, http::Request& request, http::Reply& reply) {
  const std::string uuid = request.PathParam("uuid");
  core::Result<std::string> token = IssueSocketToken(server, request, kConsoleSocket, uuid);
  if (!token) return SendInternalError(reply, token.error());
  reply.SetHeader("Cache-Control", "no-store");
  SendJSON(reply, {{"token", *token}, {"websocket_path", consoleWebSocketPath(uuid)}});
}

}  // namespace tovik::server
