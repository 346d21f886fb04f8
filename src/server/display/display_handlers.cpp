// The graphical display of a VM: its WebSocket location and token, the
// WebSocket itself (token-checked, outside the API group like the console's)
// and the screenshot.

#include <charconv>

#include "server/access/socket_auth.h"
#include "server/access/socket_tokens.h"
#include "server/display/display_bridge.h"
#include "server/display/screen_image.h"
#include "server/error_status.h"
#include "server/handlers.h"
#include "server/reply.h"
#include "server/server.h"

namespace tovik::server {

namespace {

std::string displayWebSocketPath(const std::string& uuid) { return "/api/vms/" + uuid + "/display/ws"; }

// {"error": "VM not found"} when the VM is unknown, {"error": "<refusal>"}
// (not running, no display, a remote transport), else by the error's kind.
void sendDisplayFailure(http::Reply& reply, const core::Error& error) {
  if (RefusalFor(error) == Refusal::kUnavailable) return SendError(reply, error);
  switch (error.kind()) {
    case core::ErrorKind::kNotFound: return SendError(reply, "VM not found", Refusal::kNotFound);
    case core::ErrorKind::kConflict: return SendError(reply, error.message(), Refusal::kConflict);
    default: return SendError(reply, error);
  }
}

// The ?width= of a thumbnail: 0 (full size) when absent; false when it is
// not a whole number from 1 to 16384.
bool readWidth(const http::Request& request, unsigned& width) {
  const std::string text = request.query().Get("width");
  width = 0;
  if (text.empty()) return true;
  auto [end, problem] = std::from_chars(text.data(), text.data() + text.size(), width);
  return problem == std::errc() && end == text.data() + text.size() && width >= 1 && width <= 16384;
}

}  // namespace

void handleGetVMDisplay(Server& server, http::Request& request, http::Reply& reply) {
  const std::string uuid = request.PathParam("uuid");
  if (core::Status displayable = server.client(request).CheckVMDisplay(uuid); !displayable) {
    return sendDisplayFailure(reply, displayable.error());
  }
  core::Result<std::string> token = IssueSocketToken(server, request, kDisplaySocket, uuid);
  if (!token) return SendInternalError(reply, token.error());
  reply.SetHeader("Cache-Control", "no-store");
  SendJSON(reply, {{"token", *token}, {"websocket_path", displayWebSocketPath(uuid)}});
}

void handleVMDisplayWS(Server& server, http::Request& request, http::Reply& reply) {
  const std::string uuid = request.PathParam("uuid");
  if (!AuthenticateSocket(server, request, reply, kDisplaySocket, uuid)) return;
  if (std::string problem = http::WebSocketHandshakeProblem(request); !problem.empty()) {
    return SendPlainError(reply, "Bad Request\nFailed to upgrade to WebSocket", Refusal::kInvalid);
  }
  auto display = server.client(request).OpenVMDisplay(uuid);
  if (!display) return sendDisplayFailure(reply, display.error());
  auto socket = http::WebSocket::Accept(request);
  if (!socket) return SendPlainError(reply, "Bad Request\nFailed to upgrade to WebSocket", Refusal::kInvalid);
  bridgeDisplay(std::move(*display), **socket);
}

void handleGetVMScreenshot(Server& server, http::Request& request, http::Reply& reply) {
  unsigned width = 0;
  if (!readWidth(request, width))
    return SendError(reply, "width must be a whole number from 1 to 16384", Refusal::kInvalid);
  auto screen = server.client(request).GetVMScreenshot(request.PathParam("uuid"));
  if (!screen && screen.error().message() == libvirtclient::kVMHasNoDisplay) {
    // A running VM with no screen to show: no image, and no failure either
    // (thumbnails of such VMs stay empty without an error in the page).
    reply.SetHeader("Cache-Control", "no-store");
    return SendEmpty(reply, 204);
  }
  if (!screen) return sendDisplayFailure(reply, screen.error());
  auto png = ScreenshotPNG(screen->bytes, width);
  if (!png) return SendInternalError(reply, png.error().Wrap("screenshot"));
  reply.SetHeader("Content-Type", "image/png");
  reply.SetHeader("Cache-Control", "no-store");
  reply.Write(*png);
}

}  // namespace tovik::server
