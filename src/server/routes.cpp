#include "server/routes.h"

#include <array>

#include "server/server.h"

namespace tovik::server {

namespace {

#define ROUTE(method, path, handler) \
  RouteSpec { method, path, #handler, handler }
#define STREAMING_ROUTE(method, path, handler) \
  RouteSpec { method, path, #handler, handler, true }

const auto kRootRoutes = std::to_array<RouteSpec>({
    ROUTE("GET", "/api/health", handleHealthCheck),
    ROUTE("GET", "/api/vms/{uuid}/serial-console/ws", handleVMSerialConsoleWS),
});

const auto kAPIRoutes = std::to_array<RouteSpec>({
    ROUTE("GET", "/api/api-key", handleGetAPIKey),
    ROUTE("GET", "/api/vms", handleGetVMs),
    ROUTE("POST", "/api/vms", handleCreateVM),
    ROUTE("GET", "/api/vms/{uuid}", handleGetVMDetails),
    ROUTE("DELETE", "/api/vms/{uuid}", handleDeleteVM),
    ROUTE("POST", "/api/vms/{uuid}/action", handleVMAction),
    ROUTE("GET", "/api/vms/{uuid}/guest-agent/status", handleGetGuestAgentStatus),
    ROUTE("POST", "/api/vms/{uuid}/guest-agent/install", handleInstallGuestAgent),
    ROUTE("GET", "/api/vms/{uuid}/console-stream", handleGetVMConsoleStream),
    ROUTE("GET", "/api/vms/{uuid}/serial-console", handleGetVMSerialConsole),
    ROUTE("GET", "/api/vms/{uuid}/performance", handleGetVMPerformance),
    ROUTE("GET", "/api/vms/{uuid}/metrics", handleGetVMMetrics),
    ROUTE("POST", "/api/vms/{uuid}/attach-disk", handleAttachDiskToVM),
    ROUTE("POST", "/api/vms/{uuid}/attach-network", handleAttachNetworkInterfaceToVM),
    ROUTE("DELETE", "/api/vms/{uuid}/disks/{target}", handleDetachDiskFromVM),
    ROUTE("DELETE", "/api/vms/{uuid}/interfaces/{mac}", handleDetachNetworkInterfaceFromVM),
    ROUTE("GET", "/api/vms/{uuid}/snapshots", handleGetVMSnapshots),
    ROUTE("POST", "/api/vms/{uuid}/snapshots", handleCreateVMSnapshot),
    ROUTE("DELETE", "/api/vms/{uuid}/snapshots/{snapshotName}", handleDeleteVMSnapshot),
    ROUTE("POST", "/api/vms/{uuid}/snapshots/{snapshotName}/revert", handleRevertToVMSnapshot),
    ROUTE("GET", "/api/vm-templates", handleGetVMTemplates),
    ROUTE("POST", "/api/vm-templates", handleCreateVMTemplate),
    ROUTE("POST", "/api/vms/from-template", handleCreateVMFromTemplate),
    ROUTE("GET", "/api/ssh-key/detect", handleDetectSSHKey),
    ROUTE("GET", "/api/host/status", handleGetHostStatus),
    ROUTE("GET", "/api/host/resources", handleGetHostResources),
    ROUTE("GET", "/api/metrics/host", handleGetHostMetrics),
    ROUTE("GET", "/api/storage-pools", handleGetStoragePools),
    ROUTE("GET", "/api/storage-pools/{poolName}/volumes", handleGetVolumes),
    ROUTE("POST", "/api/storage-pools/{poolName}/volumes", handleCreateVolume),
    ROUTE("PUT", "/api/storage-pools/{poolName}/volumes/{volumeName}", handleUpdateVolume),
    ROUTE("DELETE", "/api/storage-pools/{poolName}/volumes/{volumeName}", handleDeleteVolume),
    ROUTE("GET", "/api/networks", handleGetNetworks),
    ROUTE("POST", "/api/networks", handleCreateNetwork),
    ROUTE("PUT", "/api/networks/{networkName}", handleUpdateNetwork),
    ROUTE("DELETE", "/api/networks/{networkName}", handleDeleteNetwork),
    ROUTE("GET", "/api/system-interfaces", handleGetSystemInterfaces),
    ROUTE("POST", "/api/bridges", handleCreateBridge),
    ROUTE("GET", "/api/activity", handleGetActivity),
    ROUTE("GET", "/api/events", handleGetEvents),
    ROUTE("GET", "/api/images", handleGetImages),
    ROUTE("POST", "/api/images/import-from-path", handleImportImageFromPath),
    ROUTE("POST", "/api/images/download", handleDownloadImage),
    STREAMING_ROUTE("POST", "/api/images/upload", handleUploadImage),
    ROUTE("DELETE", "/api/images/{imageId}", handleDeleteImage),
    ROUTE("GET", "/api/image-repository", handleGetRepositoryImages),
    ROUTE("POST", "/api/image-repository/{imageId}/download", handleDownloadRepositoryImage),
    ROUTE("GET", "/api/image-repository/{imageId}/status", handleGetDownloadStatus),
});

#undef ROUTE
#undef STREAMING_ROUTE

constexpr std::string_view kAPIPrefix = "/api";

http::Handler bind(Server& server, ServerHandler handler) {
  return [&server, handler](http::Request& request, http::Reply& reply) { handler(server, request, reply); };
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
      api.HandleStreaming(route.method, path, bind(server, route.handler));
    } else {
      api.Handle(route.method, path, bind(server, route.handler));
    }
  }
  http::Router& web = root.Group("/", {server.auth().WebAuthMiddleware()});
  const StaticFiles& files = server.static_files();
  web.Handle("GET", "/*", [&files](http::Request& request, http::Reply& reply) { files.Serve(request, reply); });
}

}  // namespace tovik::server
