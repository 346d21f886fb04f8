#include "server/routes.h"

#include <array>

#include "activity/acting_as.h"
#include "core/records_json.h"
#include "server/access/audit.h"
#include "server/access/token_records.h"
#include "server/auth_rate_limit.h"
#include "server/health.h"
#include "server/hosts/host_records.h"
#include "server/jobs/job_handlers.h"
#include "server/jobs/job_requests.h"
#include "server/jobs/move_jobs.h"
#include "server/metrics/metrics_json.h"
#include "server/reply.h"
#include "server/reply_records.h"
#include "server/request_checks.h"
#include "server/request_records.h"
#include "server/server.h"
#include "server/vms/validation.h"
#include "server/vms/vm_requests.h"

namespace tovik::server {

namespace {

// After the handler: the scope a credential needs for the route, then what
// the API document says of it.
#define ROUTE(method, path, handler, scope, ...) \
  RouteSpec { method, path, #handler, handler, Scope::scope, false, RouteDoc{__VA_ARGS__}, RouteAccess::kAPI }
#define STREAMING_ROUTE(method, path, handler, scope, ...) \
  RouteSpec { method, path, #handler, handler, Scope::scope, true, RouteDoc{__VA_ARGS__}, RouteAccess::kAPI }
#define ROOT_ROUTE(method, path, handler, scope, access, ...) \
  RouteSpec { method, path, #handler, handler, Scope::scope, false, RouteDoc{__VA_ARGS__}, access }

using core::VM_Summary;
template <typename T>
using List = std::vector<T>;
constexpr ReplyMedia kNone = ReplyMedia::kNone;
constexpr ReplyMedia kText = ReplyMedia::kText;

// The fleet list: VM records with their host, and the error record of a
// host that did not answer.
nlohmann::ordered_json fleetSchema(core::JSONSchemaSet& schemas) {
  nlohmann::ordered_json either =
      nlohmann::ordered_json::array({schemas.SchemaFor<hosts::FleetVM>(), schemas.SchemaFor<hosts::FleetHostError>()});
  return {{"type", "array"}, {"items", {{"anyOf", either}}}};
}

const auto kRootRoutes = std::to_array<RouteSpec>({
    ROOT_ROUTE("GET", "/api/health", handleHealthCheck, kPublic, RouteAccess::kPublic, .reply = kRecord<HealthReply>,
               .same_body_status = StatusFor(Refusal::kUnavailable)),
    ROOT_ROUTE("GET", "/api/openapi.json", handleGetOpenAPIDocument, kPublic, RouteAccess::kPublic,
               .reply = kRecord<nlohmann::ordered_json>),
    ROOT_ROUTE("GET", "/api/vms/{uuid}/serial-console/ws", handleVMSerialConsoleWS, kOperate, RouteAccess::kPublic,
               .status = 101, .media = ReplyMedia::kWebSocket, .query = "token"),
    ROOT_ROUTE("GET", "/api/vms/{uuid}/display/ws", handleVMDisplayWS, kOperate, RouteAccess::kPublic, .status = 101,
               .media = ReplyMedia::kWebSocket, .query = "token"),
    ROOT_ROUTE("GET", "/metrics", handleGetPrometheusMetrics, kRead, RouteAccess::kBearer,
               .media = ReplyMedia::kPrometheus),
});

const auto kAPIRoutes = std::to_array<RouteSpec>({
    ROUTE("GET", "/api/api-key", handleGetAPIKey, kAdmin, .media = kText),
    ROUTE("POST", "/api/api-key/rotate", handleRotateAPIKey, kAdmin, .media = kText),
    ROUTE("GET", "/api/tokens", handleGetTokens, kAdmin, .reply = kRecord<List<TokenReply>>),
    ROUTE("POST", "/api/tokens", handleCreateToken, kAdmin, .reply = kRecord<CreatedTokenReply>, .status = 201),
    ROUTE("DELETE", "/api/tokens/{name}", handleDeleteToken, kAdmin, .status = 204, .media = kNone),
    ROUTE("POST", "/api/passphrase", handleChangePassphrase, kAdmin, .status = 204, .media = kNone),
    ROUTE("GET", "/api/vms", handleGetVMs, kRead, .reply = kRecord<List<VM_Summary>>),
    ROUTE("POST", "/api/vms", handleCreateVM, kAdmin, .request = kRecord<core::VMCreationConfig>,
          .reply = kRecord<core::VM_Detailed>),
    ROUTE("GET", "/api/vms/{uuid}", handleGetVMDetails, kRead, .reply = kRecord<core::VM_Detailed>),
    ROUTE("DELETE", "/api/vms/{uuid}", handleDeleteVM, kAdmin, .media = kNone, .query = "deleteDisks"),
    ROUTE("POST", "/api/vms/{uuid}/action", handleVMAction, kOperate, .request = kRecord<VMActionRequest>,
          .media = kNone),
    ROUTE("GET", "/api/vms/{uuid}/guest-agent/status", handleGetGuestAgentStatus, kRead,
          .reply = kRecord<GuestAgentStatusReply>),
    ROUTE("POST", "/api/vms/{uuid}/guest-agent/install", handleInstallGuestAgent, kAdmin,
          .reply = kRecord<MessageStatusReply>),
    ROUTE("GET", "/api/vms/{uuid}/console-stream", handleGetVMConsoleStream, kOperate,
          .reply = kRecord<ConsoleStreamReply>),
    ROUTE("GET", "/api/vms/{uuid}/serial-console", handleGetVMSerialConsole, kOperate,
          .reply = kRecord<SerialConsoleReply>),
    ROUTE("GET", "/api/vms/{uuid}/display", handleGetVMDisplay, kOperate, .reply = kRecord<SerialConsoleReply>),
    ROUTE("GET", "/api/vms/{uuid}/screenshot", handleGetVMScreenshot, kRead, .media = ReplyMedia::kPNG,
          .query = "width"),
    ROUTE("GET", "/api/vms/{uuid}/performance", handleGetVMPerformance, kRead,
          .reply = kRecord<core::PerformanceSample>),
    ROUTE("GET", "/api/vms/{uuid}/metrics", handleGetVMMetrics, kRead, .reply = kRecord<metrics::VMSeriesReply>,
          .query = "range"),
    ROUTE("POST", "/api/vms/{uuid}/attach-disk", handleAttachDiskToVM, kAdmin, .request = kRecord<AttachDiskRequest>,
          .reply = kRecord<MessageReply>),
    ROUTE("POST", "/api/vms/{uuid}/attach-network", handleAttachNetworkInterfaceToVM, kAdmin,
          .request = kRecord<AttachNetworkRequest>, .reply = kRecord<MessageReply>),
    ROUTE("DELETE", "/api/vms/{uuid}/disks/{target}", handleDetachDiskFromVM, kAdmin, .reply = kRecord<MessageReply>),
    ROUTE("DELETE", "/api/vms/{uuid}/interfaces/{mac}", handleDetachNetworkInterfaceFromVM, kAdmin,
          .reply = kRecord<MessageReply>),
    ROUTE("GET", "/api/vms/{uuid}/snapshots", handleGetVMSnapshots, kRead, .reply = kRecord<List<core::Snapshot>>),
    ROUTE("POST", "/api/vms/{uuid}/snapshots", handleCreateVMSnapshot, kOperate,
          .request = kRecord<core::CreateSnapshotRequest>, .reply = kRecord<core::Snapshot>),
    ROUTE("DELETE", "/api/vms/{uuid}/snapshots/{snapshotName}", handleDeleteVMSnapshot, kAdmin, .status = 204,
          .media = kNone),
    ROUTE("POST", "/api/vms/{uuid}/snapshots/{snapshotName}/revert", handleRevertToVMSnapshot, kOperate,
          .reply = kRecord<MessageReply>),
    ROUTE("GET", "/api/vm-templates", handleGetVMTemplates, kRead, .reply = kRecord<VMTemplateList>),
    ROUTE("POST", "/api/vm-templates", handleCreateVMTemplate, kAdmin, .request = kRecord<CreateTemplateRequest>,
          .reply = kRecord<TemplateCreatedReply>),
    ROUTE("POST", "/api/vms/from-template", handleCreateVMFromTemplate, kAdmin, .request = kRecord<FromTemplateRequest>,
          .reply = kRecord<VMFromTemplateReply>),
    ROUTE("GET", "/api/ssh-key/detect", handleDetectSSHKey, kRead, .media = kText),
    ROUTE("GET", "/api/host/status", handleGetHostStatus, kRead, .reply = kRecord<core::HostStatus>),
    ROUTE("GET", "/api/host/resources", handleGetHostResources, kRead, .reply = kRecord<core::HostResources>),
    ROUTE("GET", "/api/metrics/host", handleGetHostMetrics, kRead, .reply = kRecord<metrics::HostSeriesReply>,
          .query = "range"),
    ROUTE("GET", "/api/storage-pools", handleGetStoragePools, kRead, .reply = kRecord<List<core::StoragePool>>),
    ROUTE("GET", "/api/storage-pools/{poolName}/volumes", handleGetVolumes, kRead,
          .reply = kRecord<List<core::Volume>>),
    ROUTE("POST", "/api/storage-pools/{poolName}/volumes", handleCreateVolume, kAdmin,
          .request = kRecord<core::VolumeConfig>, .status = 201, .media = kNone),
    ROUTE("PUT", "/api/storage-pools/{poolName}/volumes/{volumeName}", handleUpdateVolume, kAdmin,
          .request = kRecord<VolumeUpdateRequest>, .reply = kRecord<StatusReply>),
    ROUTE("DELETE", "/api/storage-pools/{poolName}/volumes/{volumeName}", handleDeleteVolume, kAdmin, .status = 204,
          .media = kNone),
    ROUTE("GET", "/api/networks", handleGetNetworks, kRead, .reply = kRecord<List<core::Network>>),
    ROUTE("POST", "/api/networks", handleCreateNetwork, kAdmin, .request = kRecord<CreateNetworkRequest>, .status = 201,
          .media = kNone),
    ROUTE("PUT", "/api/networks/{networkName}", handleUpdateNetwork, kAdmin, .request = kRecord<UpdateNetworkRequest>,
          .reply = kRecord<StatusReply>),
    ROUTE("DELETE", "/api/networks/{networkName}", handleDeleteNetwork, kAdmin, .reply = kRecord<MessageReply>),
    ROUTE("GET", "/api/system-interfaces", handleGetSystemInterfaces, kRead,
          .reply = kRecord<List<core::SystemInterface>>),
    ROUTE("POST", "/api/bridges", handleCreateBridge, kAdmin, .request = kRecord<BridgeRequest>,
          .reply = kRecord<MessageReply>),
    ROUTE("GET", "/api/activity", handleGetActivity, kRead, .reply = kRecord<List<core::ActivityEvent>>),
    ROUTE("GET", "/api/events", handleGetEvents, kRead, .media = ReplyMedia::kEventStream, .query = "lastEventId"),
    ROUTE("GET", "/api/images", handleGetImages, kRead, .reply = kRecord<List<core::Image>>),
    ROUTE("POST", "/api/images/import-from-path", handleImportImageFromPath, kAdmin, .request = kRecord<ImportRequest>,
          .reply = kRecord<core::Image>),
    ROUTE("POST", "/api/images/download", handleDownloadImage, kAdmin, .request = kRecord<DownloadRequest>,
          .reply = kRecord<core::Image>),
    STREAMING_ROUTE("POST", "/api/images/upload", handleUploadImage, kAdmin, .reply = kRecord<core::Image>,
                    .multipart = true),
    ROUTE("DELETE", "/api/images/{imageId}", handleDeleteImage, kAdmin, .status = 204, .media = kNone),
    ROUTE("GET", "/api/image-repository", handleGetRepositoryImages, kRead, .reply = kRecord<List<RepositoryImage>>),
    ROUTE("POST", "/api/image-repository/{imageId}/download", handleDownloadRepositoryImage, kAdmin,
          .reply = kRecord<DownloadStartedReply>),
    ROUTE("GET", "/api/image-repository/{imageId}/status", handleGetDownloadStatus, kRead,
          .reply = kRecord<DownloadStatusReply>),
    ROUTE("GET", "/api/hosts", handleGetHosts, kRead, .reply = kRecord<List<hosts::HostReply>>),
    ROUTE("POST", "/api/hosts", handleAddHost, kAdmin, .request = kRecord<hosts::AddHostRequest>,
          .reply = kRecord<hosts::AddHostRequest>, .status = 201),
    ROUTE("DELETE", "/api/hosts/{name}", handleRemoveHost, kAdmin, .status = 204, .media = kNone),
    ROUTE("GET", "/api/fleet/vms", handleGetFleetVMs, kRead, .reply = &fleetSchema),
    ROUTE("POST", "/api/vms/{uuid}/move", handleMoveVM, kOperate, .request = kRecord<jobs::MoveRequestBody>,
          .reply = kRecord<jobs::JobStartedReply>, .status = 202),
    ROUTE("GET", "/api/jobs", handleGetJobs, kRead, .reply = kRecord<List<jobs::JobRecord>>),
    ROUTE("GET", "/api/jobs/{id}", handleGetJob, kRead, .reply = kRecord<jobs::JobRecord>),
    ROUTE("DELETE", "/api/jobs/{id}", handleCancelJob, kOperate, .status = 204, .media = kNone),
});

#undef ROUTE
#undef STREAMING_ROUTE
#undef ROOT_ROUTE

constexpr std::string_view kAPIPrefix = "/api";
// Every route of one host also answers under this prefix ("/api/hosts/peer/vms").
constexpr std::string_view kHostPrefix = "/hosts/{host}";

}  // namespace

bool HasHostForm(const RouteSpec& route) {
  if (route.path.starts_with("/api/hosts") || route.path.starts_with("/api/fleet/") ||
      route.path.starts_with("/api/jobs"))
    return false;
  return route.access == RouteAccess::kAPI || route.path.starts_with("/api/vms/");
}

namespace {

// Routes that run programs or read files of this machine, and the display,
// whose socket descriptor libvirt cannot pass over a remote connection.
bool localOnly(const RouteSpec& route) {
  return route.handler == handleCreateBridge || route.handler == handleDetectSSHKey ||
         route.handler == handleGetSystemInterfaces || route.handler == handleGetVMDisplay;
}

// The host form of a route: a remote host refuses what only works here.
template <typename Bound>
http::Handler onHost(Server& server, const RouteSpec& route, Bound bound) {
  if (!localOnly(route)) return bound;
  return [&server, bound](http::Request& request, http::Reply& reply) {
    if (server.host(request).remote()) return JSONError(hosts::kOnlyLocal, Refusal::kInvalid).WriteTo(reply);
    bound(request, reply);
  };
}

// The handler, after the checks every API request meets; an internal failure
// it reports gets one ERROR line naming the route, its target and the cause.
void runChecked(const RouteSpec& route, Server& server, http::Request& request, http::Reply& reply) {
  if (std::optional<std::string> name = NameWithNUL(request, !route.streaming)) {
    return JSONError(*name + " must not contain a NUL character", Refusal::kInvalid).WriteTo(reply);
  }
  const Outcome outcome = route.handler(server, request);
  outcome.WriteTo(reply);
  const std::string cause = outcome.cause();
  if (cause.empty()) return;
  LogRequestFailure(std::string(route.method) + " " + std::string(route.path), RequestTarget(request, !route.streaming),
                    cause);
}

http::Handler bind(Server& server, ServerHandler handler) {
  return [&server, handler](http::Request& request, http::Reply& reply) { handler(server, request).WriteTo(reply); };
}

// Behind the API guard, which has set the credential's scope. Requests that
// change something run as their actor and are audited, refusals included.
http::Handler bindScoped(Server& server, const RouteSpec& route) {
  return [&server, route](http::Request& request, http::Reply& reply) {
    std::string held = request.Attribute(kScopeAttribute);
    std::optional<Scope> scope = ParseScope(held);
    bool allowed = scope && ScopeAllows(*scope, route.scope);
    if (request.method() == "GET") {
      if (!allowed)
        return SendPlainError(reply, ScopeRefusalText(held, request.method(), request.path()), Refusal::kForbidden);
      return runChecked(route, server, request, reply);
    }
    activity::ActingAs acting(request.Attribute(kActorAttribute), ClientAddress(request.remote_address()));
    if (allowed) {
      runChecked(route, server, request, reply);
    } else {
      SendPlainError(reply, ScopeRefusalText(held, request.method(), request.path()), Refusal::kForbidden);
    }
    if (!acting.Recorded() && !request.awaiting_body())
      RecordAudit(server.activity(), route.handler_name, route.path, request, reply);
  };
}

}  // namespace

// The spans point into the constant tables above, which live until the program ends, so a caller
// may keep them.
std::span<const RouteSpec> RootRoutes() { return kRootRoutes; }
std::span<const RouteSpec> APIRoutes() { return kAPIRoutes; }

void SetupRoutes(Server& server) {
  http::Router& root = server.router();
  root.CheckParam("uuid", [](std::string_view uuid, http::Reply& reply) {
    core::Status valid = validateUUID(uuid);
    if (!valid) SendError(reply, valid.error().message(), Refusal::kInvalid);
    return valid.has_value();
  });
  root.CheckParam("host", [&server](std::string_view name, http::Reply& reply) {
    if (server.hosts().Find(name)) return true;
    SendError(reply, "unknown host " + std::string(name), Refusal::kNotFound);
    return false;
  });
  for (const RouteSpec& route : kRootRoutes) {
    root.Handle(route.method, route.path, bind(server, route.handler));
    if (!HasHostForm(route)) continue;
    const std::string path =
        std::string(kAPIPrefix) + std::string(kHostPrefix) + std::string(route.path.substr(kAPIPrefix.size()));
    root.Handle(route.method, path, bind(server, route.handler));
  }
  http::Router& api = root.Group(kAPIPrefix, {server.auth().AuthMiddleware()});
  for (const RouteSpec& route : kAPIRoutes) {
    const std::string_view path = route.path.substr(kAPIPrefix.size());
    const std::string host_path = std::string(kHostPrefix) + std::string(path);
    if (route.streaming) {
      api.HandleStreaming(route.method, path, bindScoped(server, route));
      if (HasHostForm(route))
        api.HandleStreaming(route.method, host_path, onHost(server, route, bindScoped(server, route)));
    } else {
      api.Handle(route.method, path, bindScoped(server, route));
      if (HasHostForm(route)) api.Handle(route.method, host_path, onHost(server, route, bindScoped(server, route)));
    }
  }
  http::Router& web = root.Group("/", {server.page_security().Middleware(), server.auth().WebAuthMiddleware()});
  const StaticFiles& files = server.static_files();
  web.Handle("GET", "/*", [&files](http::Request& request, http::Reply& reply) { files.Serve(request, reply); });
}

}  // namespace tovik::server
