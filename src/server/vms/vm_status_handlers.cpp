// Guest-agent state, performance samples and the console's locations.

#include "core/records_json.h"
#include "server/access/socket_auth.h"
#include "server/handlers.h"
#include "server/reply.h"
#include "server/reply_records.h"
#include "server/server.h"
#include "server/vms/vm_replies.h"

namespace tovik::server {

Outcome handleGetGuestAgentStatus(Server& server, http::Request& request) {
  std::string uuid = request.PathParam("uuid");
  auto available = server.client(request).CheckGuestAgentStatus(uuid);
  if (!available) {
    return ShapedError(available.error(), "Failed to check guest agent status: " + available.error().message());
  }
  return RecordReply(GuestAgentStatusReply{*available, uuid});
}

Outcome handleInstallGuestAgent(Server& server, http::Request& request) {
  std::string uuid = request.PathParam("uuid");
  core::Status installed = server.client(request).InstallGuestAgent(uuid);
  if (!installed)
    return ShapedError(installed.error(), "Failed to install guest agent: " + installed.error().message());
  return RecordReply(
      MessageStatusReply{"Guest agent installation attempted. Please wait a few moments and check status.", "success"});
}

Outcome handleGetVMPerformance(Server& server, http::Request& request) {
  auto sample = server.client(request).GetVMPerformance(request.PathParam("uuid"));
  if (!sample) return PlainError(sample.error());
  return UntypedRecordReply(*sample);
}

Outcome handleGetVMConsoleStream(Server&, http::Request& request) {
  std::string uuid = request.PathParam("uuid");
  return RecordReply(ConsoleStreamReply{consoleWebSocketPath(uuid, request)});
}

// A fresh single-use token for one console socket of this VM.
Outcome handleGetVMSerialConsole(Server& server, http::Request& request) {
  const std::string uuid = request.PathParam("uuid");
  core::Result<std::string> token = IssueSocketToken(server, request, kConsoleSocket, uuid);
  if (!token) return InternalError(token.error());
  return RecordReply(SerialConsoleReply{*token, consoleWebSocketPath(uuid, request)})
      .WithHeader("Cache-Control", "no-store");
}

}  // namespace tovik::server
