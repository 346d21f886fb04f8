#include "server/routes.h"

#include <array>
#include <optional>
#include <string>

#include "activity/acting_as.h"
#include "server/access/audit.h"
#include "server/auth_rate_limit.h"
#include "server/reply.h"
#include "server/server.h"

namespace tovik::server {

namespace {

// The last column is the scope a credential needs for the route.
#define ROUTE(method, path, handler, scope) \
  RouteSpec { method, path, #handler, handler, Scope::scope }
#define STREAMING_ROUTE(method, path, handler, scope) \
  RouteSpec { method, path, #handler, handler, Scope::scope, true }

const auto kRootRoutes = std::to_array<RouteSpec>({
    ROUTE("GET", "/api/health", handleHealthCheck, kPublic),
    ROUTE("GET", "/api/vms/{uuid}/serial-console/ws", handleVMSerialConsoleWS, kOperate),
    ROUTE("GET", "/api/vms/{uuid}/display/ws", handleVMDisplayWS, kOperate),
});

const auto kAPIRoutes = std::to_array<RouteSpec>({
    ROUTE("GET", "/api/api-key", handleGetAPIKey, kAdmin),
    ROUTE("POST", "/api/api-key/rotate", handleRotateAPIKey, kAdmin),
    ROUTE("GET", "/api/tokens", handleGetTokens, kAdmin),
    ROUTE("POST", "/api/tokens", handleCreateToken, kAdmin),
    ROUTE("DELETE", "/api/tokens/{name}", handleDeleteToken, kAdmin),
    ROUTE("POST", "/api/passphrase", handleChangePassphrase, kAdmin),
    ROUTE("GET", "/api/vms", handleGetVMs, kRead),
    ROUTE("POST", "/api/vms", handleCreateVM, kAdmin),
    ROUTE("GET", "/api/vms/{uuid}", handleGetVMDetails, kRead),
    ROUTE("DELETE", "/api/vms/{uuid}", handleDeleteVM, kAdmin),
    ROUTE("POST", "/api/vms/{uuid}/action", handleVMAction, kOperate),
    ROUTE("GET", "/api/vms/{uuid}/guest-agent/status", handleGetGuestAgentStatus, kRead),
    ROUTE("POST", "/api/vms/{uuid}/guest-agent/install", handleInstallGuestAgent, kAdmin),
    ROUTE("GET", "/api/vms/{uuid}/console-stream", handleGetVMConsoleStream, kOperate),
    ROUTE("GET", "/api/vms/{uuid}/serial-console", handleGetVMSerialConsole, kOperate),
    ROUTE("GET", "/api/vms/{uuid}/display", handleGetVMDisplay, kOperate),
    ROUTE("GET", "/api/vms/{uuid}/screenshot", handleGetVMScreenshot, kRead),
    ROUTE("GET", "/api/vms/{uuid}/performance", handleGetVMPerformance, kRead),
    ROUTE("GET", "/api/vms/{uuid}/metrics", handleGetVMMetrics, kRead),
    ROUTE("POST", "/api/vms/{uuid}/attach-disk", handleAttachDiskToVM, kAdmin),
    ROUTE("POST", "/api/vms/{uuid}/attach-network", handleAttachNetworkInterfaceToVM, kAdmin),
    ROUTE("GET", "/api/vms/{uuid}/snapshots", handleGetVMSnapshots, kRead),
    ROUTE("POST", "/api/vms/{uuid}/snapshots", handleCreateVMSnapshot, kOperate),
    ROUTE("DELETE", "/api/vms/{uuid}/snapshots/{snapshotName}", handleDeleteVMSnapshot, kAdmin),
    ROUTE("POST", "/api/vms/{uuid}/snapshots/{snapshotName}/revert", handleRevertToVMSnapshot, kOperate),
    ROUTE("GET", "/api/vm-templates", handleGetVMTemplates, kRead),
    ROUTE("POST", "/api/vm-templates", handleCreateVMTemplate, kAdmin),
    ROUTE("POST", "/api/vms/from-template", handleCreateVMFromTemplate, kAdmin),
    ROUTE("GET", "/api/ssh-key/detect", handleDetectSSHKey, kRead),
    ROUTE("GET", "/api/host/status", handleGetHostStatus, kRead),
    ROUTE("GET", "/api/host/resources", handleGetHostResources, kRead),
    ROUTE("GET", "/api/metrics/host", handleGetHostMetrics, kRead),
    ROUTE("GET", "/api/storage-pools", handleGetStoragePools, kRead),
    ROUTE("GET", "/api/storage-pools/{poolName}/volumes", handleGetVolumes, kRead),
    ROUTE("POST", "/api/storage-pools/{poolName}/volumes", handleCreateVolume, kAdmin),
    ROUTE("PUT", "/api/storage-pools/{poolName}/volumes/{volumeName}", handleUpdateVolume, kAdmin),
    ROUTE("DELETE", "/api/storage-pools/{poolName}/volumes/{volumeName}", handleDeleteVolume, kAdmin),
    ROUTE("GET", "/api/networks", handleGetNetworks, kRead),
    ROUTE("POST", "/api/networks", handleCreateNetwork, kAdmin),
    ROUTE("PUT", "/api/networks/{networkName}", handleUpdateNetwork, kAdmin),
    ROUTE("DELETE", "/api/networks/{networkName}", handleDeleteNetwork, kAdmin),
    ROUTE("GET", "/api/system-interfaces", handleGetSystemInterfaces, kRead),
    ROUTE("POST", "/api/bridges", handleCreateBridge, kAdmin),
    ROUTE("GET", "/api/activity", handleGetActivity, kRead),
    ROUTE("GET", "/api/events", handleGetEvents, kRead),
    ROUTE("GET", "/api/images", handleGetImages, kRead),
    ROUTE("POST", "/api/images/import-from-path", handleImportImageFromPath, kAdmin),
    ROUTE("POST", "/api/images/download", handleDownloadImage, kAdmin),
    STREAMING_ROUTE("POST", "/api/images/upload", handleUploadImage, kAdmin),
    ROUTE("DELETE", "/api/images/{imageId}", handleDeleteImage, kAdmin),
    ROUTE("GET", "/api/image-repository", handleGetRepositoryImages, kRead),
    ROUTE("POST", "/api/image-repository/{imageId}/download", handleDownloadRepositoryImage, kAdmin),
    ROUTE("GET", "/api/image-repository/{imageId}/status", handleGetDownloadStatus, kRead),
});

#undef ROUTE
#undef STREAMING_ROUTE

constexpr std::string_view kAPIPrefix = "/api";

http::Handler bind(Server& server, ServerHandler handler) {
  return [&server, handler](http::Request& request, http::Reply& reply) { handler(server, request, reply); };
}

// Behind the API guard, which has set the credential's scope. Requests that
// change something run as their actor and are audited, refusals included.
http::Handler bindScoped(Server& server, const RouteSpec& route) {
  return [&server, route](http::Request& request, http::Reply& reply) {
    std::string held = request.Attribute(kScopeAttribute);
    std::optional<Scope> scope = ParseScope(held);
    bool allowed = scope && ScopeAllows(*scope, route.scope);
    if (request.method() == "GET") {
      if (!allowed) return SendPlainError(reply, ScopeRefusalText(held, request.method(), request.path()), 403);
      return route.handler(server, request, reply);
    }
    activity::ActingAs acting(request.Attribute(kActorAttribute), ClientAddress(request.remote_address()));
    if (allowed) {
      route.handler(server, request, reply);
    } else {
      SendPlainError(reply, ScopeRefusalText(held, request.method(), request.path()), 403);
    }
    if (!acting.Recorded()) RecordAudit(server.activity(), route.handler_name, route.path, request, reply);
  };
}

}  // namespace

std::span<const RouteSpec> RootRoutes() { return kRootRoutes; }
std::span<const RouteSpec> APIRoutes() { return kAPIRoutes; }

void SetupRoutes(Server& server) {
  http::Router& root = server.router();
  for (const RouteSpec& route : kRootRoutes) root.Handle(route.method, route.path, bind(server, route.handler));
  http::Router& api = root.Group(kAPIPrefix, {server.auth().AuthMiddleware()});
  for (const RouteSpec& route : kAPIRoutes) {
    const std::string_view path = route.path.substr(kAPIPrefix.size());
    if (route.streaming) {
      api.HandleStreaming(route.method, path, bindScoped(server, route));
    } else {
      api.Handle(route.method, path, bindScoped(server, route));
    }
  }
  http::Router& web = root.Group("/", {server.page_security().Middleware(), server.auth().WebAuthMiddleware()});
  const StaticFiles& files = server.static_files();
  web.Handle("GET", "/*", [&files](http::Request& request, http::Reply& reply) { files.Serve(request, reply); });
}

}  // namespace tovik::server
