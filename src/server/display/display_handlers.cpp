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
#include "server/hosts/host.h"
#include "server/reply.h"
#include "server/server.h"

namespace tovik::server {

namespace {

std::string displayWebSocketPath(const std::string& uuid) { return "/api/vms/" + uuid + "/display/ws"; }

// {"error": "VM not found"} when the VM is unknown, {"error": "<refusal>"}
// (not running, no display, a remote transport), else by the error's kind.
Outcome displayFailure(const core::Error& error) {
  if (RefusalFor(error) == Refusal::kUnavailable) return JSONError(error);
  switch (error.kind()) {
    case core::ErrorKind::kNotFound: return JSONError("VM not found", Refusal::kNotFound);
    case core::ErrorKind::kConflict: return JSONError(error.message(), Refusal::kConflict);
    default: return JSONError(error);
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

Outcome handleGetVMDisplay(Server& server, http::Request& request) {
  const std::string uuid = request.PathParam("uuid");
  if (core::Status displayable = server.client(request).CheckVMDisplay(uuid); !displayable) {
    return displayFailure(displayable.error());
  }
  core::Result<std::string> token = IssueSocketToken(server, request, kDisplaySocket, uuid);
  if (!token) return InternalError(token.error());
  return JSONReply({{"token", *token}, {"websocket_path", displayWebSocketPath(uuid)}})
      .WithHeader("Cache-Control", "no-store");
}

Outcome handleVMDisplayWS(Server& server, http::Request& request) {
  const std::string uuid = request.PathParam("uuid");
  if (std::optional<Outcome> refused = RefuseSocketToken(server, request, kDisplaySocket, uuid)) return *refused;
  if (server.host(request).remote()) return JSONError(hosts::kOnlyLocal, Refusal::kInvalid);
  if (std::string problem = http::WebSocketHandshakeProblem(request); !problem.empty()) {
    return PlainError("Bad Request\nFailed to upgrade to WebSocket", Refusal::kInvalid);
  }
  auto display = server.client(request).OpenVMDisplay(uuid);
  if (!display) return displayFailure(display.error());
  if (!StartDisplayBridge(std::move(*display), request)) {
    return PlainError("Bad Request\nFailed to upgrade to WebSocket", Refusal::kInvalid);
  }
  return TakenOver();
}

Outcome handleGetVMScreenshot(Server& server, http::Request& request) {
  unsigned width = 0;
  if (!readWidth(request, width)) return JSONError("width must be a whole number from 1 to 16384", Refusal::kInvalid);
  auto screen = server.client(request).GetVMScreenshot(request.PathParam("uuid"));
  if (!screen && screen.error().message() == libvirtclient::kVMHasNoDisplay) {
    // A running VM with no screen to show: no image, and no failure either
    // (thumbnails of such VMs stay empty without an error in the page).
    return EmptyReply(204).WithHeader("Cache-Control", "no-store");
  }
  if (!screen) return displayFailure(screen.error());
  auto png = ScreenshotPNG(screen->bytes, width);
  if (!png) return InternalError(png.error().Wrap("screenshot"));
  return TextReply(std::move(*png), "image/png").WithHeader("Cache-Control", "no-store");
}

}  // namespace tovik::server
