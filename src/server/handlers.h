#pragma once

// Every handler of the route table. A handler reads the server's fields and
// its client; it parses the request, calls one operation and replies.

#include "server/http/reply.h"
#include "server/http/request.h"

namespace tovik::server {

class Server;

using ServerHandler = void (*)(Server& server, http::Request& request, http::Reply& reply);

#define TOVIK_DECLARE_HANDLER(name) void name(Server& server, http::Request& request, http::Reply& reply)

// Outside the API group.
TOVIK_DECLARE_HANDLER(handleHealthCheck);
TOVIK_DECLARE_HANDLER(handleVMSerialConsoleWS);
TOVIK_DECLARE_HANDLER(handleGetOpenAPIDocument);
TOVIK_DECLARE_HANDLER(handleGetPrometheusMetrics);
TOVIK_DECLARE_HANDLER(handleVMDisplayWS);

// VM endpoints.
TOVIK_DECLARE_HANDLER(handleGetAPIKey);
TOVIK_DECLARE_HANDLER(handleGetVMs);
TOVIK_DECLARE_HANDLER(handleCreateVM);
TOVIK_DECLARE_HANDLER(handleGetVMDetails);
TOVIK_DECLARE_HANDLER(handleDeleteVM);
TOVIK_DECLARE_HANDLER(handleVMAction);
TOVIK_DECLARE_HANDLER(handleGetGuestAgentStatus);
TOVIK_DECLARE_HANDLER(handleInstallGuestAgent);
TOVIK_DECLARE_HANDLER(handleGetVMConsoleStream);
TOVIK_DECLARE_HANDLER(handleGetVMSerialConsole);
TOVIK_DECLARE_HANDLER(handleGetVMDisplay);
TOVIK_DECLARE_HANDLER(handleGetVMScreenshot);
TOVIK_DECLARE_HANDLER(handleGetVMPerformance);
TOVIK_DECLARE_HANDLER(handleAttachDiskToVM);
TOVIK_DECLARE_HANDLER(handleDetachDiskFromVM);
TOVIK_DECLARE_HANDLER(handleDetachNetworkInterfaceFromVM);
TOVIK_DECLARE_HANDLER(handleAttachNetworkInterfaceToVM);

// Snapshot and template endpoints.
TOVIK_DECLARE_HANDLER(handleGetVMSnapshots);
TOVIK_DECLARE_HANDLER(handleCreateVMSnapshot);
TOVIK_DECLARE_HANDLER(handleDeleteVMSnapshot);
TOVIK_DECLARE_HANDLER(handleRevertToVMSnapshot);
TOVIK_DECLARE_HANDLER(handleGetVMTemplates);
TOVIK_DECLARE_HANDLER(handleCreateVMTemplate);
TOVIK_DECLARE_HANDLER(handleCreateVMFromTemplate);

// Storage, network, bridge, host, SSH-key and activity endpoints.
TOVIK_DECLARE_HANDLER(handleDetectSSHKey);
TOVIK_DECLARE_HANDLER(handleGetHostStatus);
TOVIK_DECLARE_HANDLER(handleGetHostResources);
TOVIK_DECLARE_HANDLER(handleGetStoragePools);
TOVIK_DECLARE_HANDLER(handleGetVolumes);
TOVIK_DECLARE_HANDLER(handleCreateVolume);
TOVIK_DECLARE_HANDLER(handleUpdateVolume);
TOVIK_DECLARE_HANDLER(handleDeleteVolume);
TOVIK_DECLARE_HANDLER(handleGetNetworks);
TOVIK_DECLARE_HANDLER(handleCreateNetwork);
TOVIK_DECLARE_HANDLER(handleUpdateNetwork);
TOVIK_DECLARE_HANDLER(handleDeleteNetwork);
TOVIK_DECLARE_HANDLER(handleGetSystemInterfaces);
TOVIK_DECLARE_HANDLER(handleCreateBridge);
TOVIK_DECLARE_HANDLER(handleGetActivity);

// Access: named tokens, the API key's rotation.
TOVIK_DECLARE_HANDLER(handleGetTokens);
TOVIK_DECLARE_HANDLER(handleCreateToken);
TOVIK_DECLARE_HANDLER(handleDeleteToken);
TOVIK_DECLARE_HANDLER(handleRotateAPIKey);
TOVIK_DECLARE_HANDLER(handleChangePassphrase);
TOVIK_DECLARE_HANDLER(handleGetEvents);

// Metric history endpoints.
TOVIK_DECLARE_HANDLER(handleGetHostMetrics);
TOVIK_DECLARE_HANDLER(handleGetVMMetrics);

// Image and image-repository endpoints.
TOVIK_DECLARE_HANDLER(handleGetImages);
TOVIK_DECLARE_HANDLER(handleImportImageFromPath);
TOVIK_DECLARE_HANDLER(handleDownloadImage);
TOVIK_DECLARE_HANDLER(handleDeleteImage);
TOVIK_DECLARE_HANDLER(handleGetRepositoryImages);
TOVIK_DECLARE_HANDLER(handleDownloadRepositoryImage);
TOVIK_DECLARE_HANDLER(handleGetDownloadStatus);
TOVIK_DECLARE_HANDLER(handleUploadImage);

// The host registry and the fleet.
TOVIK_DECLARE_HANDLER(handleGetHosts);
TOVIK_DECLARE_HANDLER(handleAddHost);
TOVIK_DECLARE_HANDLER(handleRemoveHost);
TOVIK_DECLARE_HANDLER(handleGetFleetVMs);

#undef TOVIK_DECLARE_HANDLER

}  // namespace tovik::server
