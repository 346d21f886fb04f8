// The host registry's routes and the fleet's VM list.

#include <string>
#include <vector>

#include "core/json_codec.h"
#include "server/handlers.h"
#include "server/hosts/host_records.h"
#include "server/hosts/host_registry.h"
#include "server/hosts/host_reply.h"
#include "server/hosts/parallel_calls.h"
#include "server/outcome.h"
#include "server/server.h"

namespace tovik::server {

namespace {

using hosts::Host;

hosts::HostReply describe(Host& host) {
  return hosts::DescribeHost(host.name(), host.uri(), host.client().GetHostStatus());
}

// A fleet entry: a host's records as list items without the brackets, or
// its error record. Each record is encoded on its own, so one record's JSON
// tree is alive at a time (a compact list is its items joined by commas).
std::string fleetPart(Host& host) {
  auto vms = host.client().GetVMSummariesWithCPU(host.metrics().sampler().RecentListingCPU());
  if (!vms) return core::EncodeJSON(hosts::FleetHostError{host.name(), vms.error().message()});
  std::string list;
  for (core::VM_Summary& vm : *vms) {
    if (!list.empty()) list.push_back(',');
    list += core::EncodeJSON(hosts::FleetVM{std::move(vm), host.name()});
  }
  return list;
}

}  // namespace

Outcome handleGetHosts(Server& server, http::Request&) {
  std::vector<std::shared_ptr<Host>> all = server.hosts().List();
  auto answers = hosts::CallEachHost<hosts::HostReply>(all, describe, server.hosts().settings().call_limit);
  std::vector<hosts::HostReply> replies;
  for (std::size_t i = 0; i < all.size(); ++i) {
    if (answers[i]) {
      replies.push_back(std::move(*answers[i]));
    } else {
      replies.push_back(hosts::SilentHost(all[i]->name(), all[i]->uri()));
    }
  }
  return RecordReply(replies);
}

Outcome handleAddHost(Server& server, http::Request& request) {
  auto body = DecodeBody<hosts::AddHostRequest>(request);
  if (!body) return JSONError("Invalid request body", Refusal::kInvalid);
  auto saved = hosts::SaveAddedHost(server.settings_path(), {body->Name, body->URI, ""});
  if (!saved) return JSONError(saved.error());
  if (auto added = server.hosts().Add(*saved); !added) return JSONError(added.error());
  return RecordReply(hosts::AddHostRequest{saved->name, saved->uri}, 201);
}

Outcome handleRemoveHost(Server& server, http::Request& request) {
  const std::string name = request.PathParam("name");
  core::Status saved = hosts::SaveRemovedHost(server.settings_path(), name);
  if (!saved && saved.error().kind() != core::ErrorKind::kNotFound) return JSONError(saved.error());
  core::Status removed = server.hosts().Remove(name);
  if (!saved && !removed) return JSONError(removed.error());
  return EmptyReply(204);
}

Outcome handleGetFleetVMs(Server& server, http::Request&) {
  std::vector<std::shared_ptr<Host>> all = server.hosts().List();
  auto parts = hosts::CallEachHost<std::string>(all, fleetPart, server.hosts().settings().call_limit);
  for (std::size_t i = 0; i < all.size(); ++i) {
    if (!parts[i]) parts[i] = core::EncodeJSON(hosts::FleetHostError{all[i]->name(), hosts::kHostNotAnswering});
  }
  std::size_t length = 2;
  for (const auto& part : parts) length += part->size() + 1;
  std::string list;
  list.reserve(length);
  list.push_back('[');
  for (const auto& entry : parts) {
    const std::string& part = *entry;
    if (part.empty()) continue;
    if (list.size() > 1) list.push_back(',');
    list += part;
  }
  list.push_back(']');
  return JSONTextReply(list);
}

}  // namespace tovik::server
