#include "server/handlers.h"
#include "server/reply.h"

namespace tovik::server {

void SendNotImplemented(http::Reply& reply) { SendError(reply, "not implemented", 501); }

// Handlers whose family is not built yet. A family's file defines its handlers
// and they leave this list.
#define TOVIK_NOT_IMPLEMENTED(name) \
  void name(Server&, http::Request&, http::Reply& reply) { SendNotImplemented(reply); }

TOVIK_NOT_IMPLEMENTED(handleDetectSSHKey)
TOVIK_NOT_IMPLEMENTED(handleGetHostStatus)
TOVIK_NOT_IMPLEMENTED(handleGetHostResources)
TOVIK_NOT_IMPLEMENTED(handleGetStoragePools)
TOVIK_NOT_IMPLEMENTED(handleGetVolumes)
TOVIK_NOT_IMPLEMENTED(handleCreateVolume)
TOVIK_NOT_IMPLEMENTED(handleUpdateVolume)
TOVIK_NOT_IMPLEMENTED(handleGetNetworks)
TOVIK_NOT_IMPLEMENTED(handleCreateNetwork)
TOVIK_NOT_IMPLEMENTED(handleUpdateNetwork)
TOVIK_NOT_IMPLEMENTED(handleDeleteNetwork)
TOVIK_NOT_IMPLEMENTED(handleGetSystemInterfaces)
TOVIK_NOT_IMPLEMENTED(handleCreateBridge)
TOVIK_NOT_IMPLEMENTED(handleGetActivity)
TOVIK_NOT_IMPLEMENTED(handleGetImages)
TOVIK_NOT_IMPLEMENTED(handleImportImageFromPath)
TOVIK_NOT_IMPLEMENTED(handleDownloadImage)
TOVIK_NOT_IMPLEMENTED(handleDeleteImage)
TOVIK_NOT_IMPLEMENTED(handleGetRepositoryImages)
TOVIK_NOT_IMPLEMENTED(handleDownloadRepositoryImage)
TOVIK_NOT_IMPLEMENTED(handleGetDownloadStatus)

#undef TOVIK_NOT_IMPLEMENTED

}  // namespace tovik::server
