#include <tuple>

#include "core/json_codec.h"
#include "server/handlers.h"
#include "server/reply.h"
#include "server/reply_records.h"
#include "server/request_records.h"
#include "server/resources/bridge_setup.h"

namespace tovik::server {

namespace {

// The first name of the bridge and its ports that Linux would refuse.
const std::string* firstInvalidName(const BridgeRequest& request) {
  // The result points into `request`, so it must not outlive it; nullptr means that every name
  // passed.
  if (!IsValidInterfaceName(request.Name)) return &request.Name;
  for (const std::string& port : request.Ports) {
    if (!IsValidInterfaceName(port)) return &port;
  }
  return nullptr;
}

}  // namespace

Outcome handleCreateBridge(Server&, http::Request& request) {
  auto bridge = DecodeBody<BridgeRequest>(request);
  if (!bridge) return ShapedError("Invalid JSON in request body", Refusal::kInvalid);
  if (bridge->Name.empty()) return ShapedError("Bridge name is required", Refusal::kInvalid);
  if (const std::string* invalid = firstInvalidName(*bridge)) {
    return ShapedError("invalid interface name: " + *invalid, Refusal::kInvalid);
  }
  if (auto created = CreateBridge(*bridge); !created) {
    return ShapedError("Failed to create bridge: " + created.error().message(), Refusal::kInternal);
  }
  return RecordReply(MessageReply{"Bridge " + bridge->Name + " created successfully"});
}

}  // namespace tovik::server
