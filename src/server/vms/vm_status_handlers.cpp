// Guest-agent state, performance samples and the console's locations.

#include "core/records_json.h"
#include "server/access/socket_auth.h"
#include "server/handlers.h"
#include "server/reply.h"
#include "server/reply_records.h"
#include "server/server.h"
#include "server/vms/vm_replies.h"

namespace tovik::server {

void handleGetGuestAgentStatus(Server& server, http::Request& request, http::Reply& reply) {
  std::string uuid = request.PathParam("uuid");
  auto available = server.client(request).CheckGuestAgentStatus(uuid);
  if (!available) {
    return SendShapedError(reply, available.error(),
                           "Failed to check guest agent status: " + available.error().message());
  }
  SendRecordJSON(reply, GuestAgentStatusReply{*available, uuid});
}

void handleInstallGuestAgent(Server& server, http::Request& request, http::Reply& reply) {
  std::string uuid = request.PathParam("uuid");
  core::Status installed = server.client(request).InstallGuestAgent(uuid);
  if (!installed)
    return SendShapedError(reply, installed.error(), "Failed to install guest agent: " + installed.error().message());
  SendRecordJSON(
      reply,
      MessageStatusReply{"Guest agent installation attempted. Please wait a few moments and check status.", "success"});
}

void handleGetVMPerformance(Server& server, http::Request& request, http::Reply& reply) {
  auto sample = server.client(request).GetVMPerformance(request.PathParam("uuid"));
  if (!sample) return SendPlainError(reply, sample.error());
  SendUntypedRecordJSON(reply, *sample);
}

void handleGetVMConsoleStream(Server&, http::Request& request, http::Reply& reply) {
  std::string uuid = request.PathParam("uuid");
  SendRecordJSON(reply, ConsoleStreamReply{consoleWebSocketPath(uuid, request)});
}

// A fresh single-use token for one console socket of this VM.
void handleGetVMSerialConsole(Server& server, http::Request& request, http::Reply& reply) {
  const std::string uuid = request.PathParam("uuid");
  core::Result<std::string> token = IssueSocketToken(server, request, kConsoleSocket, uuid);
  if (!token) return SendInternalError(reply, token.error());
  reply.SetHeader("Cache-Control", "no-store");
  SendRecordJSON(reply, SerialConsoleReply{*token, consoleWebSocketPath(uuid, request)});
}

}  // namespace tovik::server
