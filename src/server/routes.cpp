#include "server/routes.h"

#include <array>

#include "core/records_json.h"
#include "server/health.h"
#include "server/metrics/metrics_json.h"
#include "server/reply_records.h"
#include "server/request_records.h"
#include "server/server.h"
#include "server/vms/vm_requests.h"

namespace tovik::server {

namespace {

#define ROUTE(method, path, handler, ...) \
  RouteSpec { method, path, #handler, handler, false, RouteDoc{__VA_ARGS__}, RouteAccess::kAPI }
#define STREAMING_ROUTE(method, path, handler, ...) \
  RouteSpec { method, path, #handler, handler, true, RouteDoc{__VA_ARGS__}, RouteAccess::kAPI }
#define ROOT_ROUTE(method, path, handler, access, ...) \
  RouteSpec { method, path, #handler, handler, false, RouteDoc{__VA_ARGS__}, access }

using core::VM_Summary;
template <typename T>
using List = std::vector<T>;
constexpr ReplyMedia kNone = ReplyMedia::kNone;
constexpr ReplyMedia kText = ReplyMedia::kText;

const auto kRootRoutes = std::to_array<RouteSpec>({
    ROOT_ROUTE("GET", "/api/health", handleHealthCheck, RouteAccess::kPublic, .reply = kRecord<HealthReply>,
               .same_body_status = 503),
    ROOT_ROUTE("GET", "/api/openapi.json", handleGetOpenAPIDocument, RouteAccess::kPublic,
               .reply = kRecord<nlohmann::ordered_json>),
    ROOT_ROUTE("GET", "/api/vms/{uuid}/serial-console/ws", handleVMSerialConsoleWS, RouteAccess::kPublic, .status = 101,
               .media = ReplyMedia::kWebSocket, .query = "token"),
    ROOT_ROUTE("GET", "/metrics", handleGetPrometheusMetrics, RouteAccess::kBearer, .media = ReplyMedia::kPrometheus),
});

const auto kAPIRoutes = std::to_array<RouteSpec>({
    ROUTE("GET", "/api/api-key", handleGetAPIKey, .media = kText),
    ROUTE("GET", "/api/vms", handleGetVMs, .reply = kRecord<List<VM_Summary>>),
    ROUTE("POST", "/api/vms", handleCreateVM, .request = kRecord<core::VMCreationConfig>,
          .reply = kRecord<core::VM_Detailed>),
    ROUTE("GET", "/api/vms/{uuid}", handleGetVMDetails, .reply = kRecord<core::VM_Detailed>),
    ROUTE("DELETE", "/api/vms/{uuid}", handleDeleteVM, .media = kNone, .query = "deleteDisks"),
    ROUTE("POST", "/api/vms/{uuid}/action", handleVMAction, .request = kRecord<VMActionRequest>, .media = kNone),
    ROUTE("GET", "/api/vms/{uuid}/guest-agent/status", handleGetGuestAgentStatus,
          .reply = kRecord<GuestAgentStatusReply>),
    ROUTE("POST", "/api/vms/{uuid}/guest-agent/install", handleInstallGuestAgent, .reply = kRecord<MessageStatusReply>),
    ROUTE("GET", "/api/vms/{uuid}/console-stream", handleGetVMConsoleStream, .reply = kRecord<ConsoleStreamReply>),
    ROUTE("GET", "/api/vms/{uuid}/serial-console", handleGetVMSerialConsole, .reply = kRecord<SerialConsoleReply>),
    ROUTE("GET", "/api/vms/{uuid}/performance", handleGetVMPerformance, .reply = kRecord<core::PerformanceSample>),
    ROUTE("GET", "/api/vms/{uuid}/metrics", handleGetVMMetrics, .reply = kRecord<metrics::VMSeriesReply>,
          .query = "range"),
    ROUTE("POST", "/api/vms/{uuid}/attach-disk", handleAttachDiskToVM, .request = kRecord<AttachDiskRequest>,
          .reply = kRecord<MessageReply>),
    ROUTE("POST", "/api/vms/{uuid}/attach-network", handleAttachNetworkInterfaceToVM,
          .request = kRecord<AttachNetworkRequest>, .reply = kRecord<MessageReply>),
    ROUTE("GET", "/api/vms/{uuid}/snapshots", handleGetVMSnapshots, .reply = kRecord<List<core::Snapshot>>),
    ROUTE("POST", "/api/vms/{uuid}/snapshots", handleCreateVMSnapshot, .request = kRecord<core::CreateSnapshotRequest>,
          .reply = kRecord<core::Snapshot>),
    ROUTE("DELETE", "/api/vms/{uuid}/snapshots/{snapshotName}", handleDeleteVMSnapshot, .status = 204, .media = kNone),
    ROUTE("POST", "/api/vms/{uuid}/snapshots/{snapshotName}/revert", handleRevertToVMSnapshot,
          .reply = kRecord<MessageReply>),
    ROUTE("GET", "/api/vm-templates", handleGetVMTemplates, .reply = kRecord<VMTemplateList>),
    ROUTE("POST", "/api/vm-templates", handleCreateVMTemplate, .request = kRecord<CreateTemplateRequest>,
          .reply = kRecord<TemplateCreatedReply>),
    ROUTE("POST", "/api/vms/from-template", handleCreateVMFromTemplate, .request = kRecord<FromTemplateRequest>,
          .reply = kRecord<VMFromTemplateReply>),
    ROUTE("GET", "/api/ssh-key/detect", handleDetectSSHKey, .media = kText),
    ROUTE("GET", "/api/host/status", handleGetHostStatus, .reply = kRecord<core::HostStatus>),
    ROUTE("GET", "/api/host/resources", handleGetHostResources, .reply = kRecord<core::HostResources>),
    ROUTE("GET", "/api/metrics/host", handleGetHostMetrics, .reply = kRecord<metrics::HostSeriesReply>,
          .query = "range"),
    ROUTE("GET", "/api/storage-pools", handleGetStoragePools, .reply = kRecord<List<core::StoragePool>>),
    ROUTE("GET", "/api/storage-pools/{poolName}/volumes", handleGetVolumes, .reply = kRecord<List<core::Volume>>),
    ROUTE("POST", "/api/storage-pools/{poolName}/volumes", handleCreateVolume, .request = kRecord<core::VolumeConfig>,
          .status = 201, .media = kNone),
    ROUTE("PUT", "/api/storage-pools/{poolName}/volumes/{volumeName}", handleUpdateVolume,
          .request = kRecord<VolumeUpdateRequest>, .reply = kRecord<StatusReply>),
    ROUTE("DELETE", "/api/storage-pools/{poolName}/volumes/{volumeName}", handleDeleteVolume, .status = 204,
          .media = kNone),
    ROUTE("GET", "/api/networks", handleGetNetworks, .reply = kRecord<List<core::Network>>),
    ROUTE("POST", "/api/networks", handleCreateNetwork, .request = kRecord<CreateNetworkRequest>, .status = 201,
          .media = kNone),
    ROUTE("PUT", "/api/networks/{networkName}", handleUpdateNetwork, .request = kRecord<UpdateNetworkRequest>,
          .reply = kRecord<StatusReply>),
    ROUTE("DELETE", "/api/networks/{networkName}", handleDeleteNetwork, .reply = kRecord<MessageReply>),
    ROUTE("GET", "/api/system-interfaces", handleGetSystemInterfaces, .reply = kRecord<List<core::SystemInterface>>),
    ROUTE("POST", "/api/bridges", handleCreateBridge, .request = kRecord<BridgeRequest>,
          .reply = kRecord<MessageReply>),
    ROUTE("GET", "/api/activity", handleGetActivity, .reply = kRecord<List<core::ActivityEvent>>),
    ROUTE("GET", "/api/events", handleGetEvents, .media = ReplyMedia::kEventStream, .query = "lastEventId"),
    ROUTE("GET", "/api/images", handleGetImages, .reply = kRecord<List<core::Image>>),
    ROUTE("POST", "/api/images/import-from-path", handleImportImageFromPath, .request = kRecord<ImportRequest>,
          .reply = kRecord<core::Image>),
    ROUTE("POST", "/api/images/download", handleDownloadImage, .request = kRecord<DownloadRequest>,
          .reply = kRecord<core::Image>),
    STREAMING_ROUTE("POST", "/api/images/upload", handleUploadImage, .reply = kRecord<core::Image>, .multipart = true),
    ROUTE("DELETE", "/api/images/{imageId}", handleDeleteImage, .status = 204, .media = kNone),
    ROUTE("GET", "/api/image-repository", handleGetRepositoryImages, .reply = kRecord<List<RepositoryImage>>),
    ROUTE("POST", "/api/image-repository/{imageId}/download", handleDownloadRepositoryImage,
          .reply = kRecord<DownloadStartedReply>),
    ROUTE("GET", "/api/image-repository/{imageId}/status", handleGetDownloadStatus,
          .reply = kRecord<DownloadStatusReply>),
});

#undef ROUTE
#undef STREAMING_ROUTE
#undef ROOT_ROUTE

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
