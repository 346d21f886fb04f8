#include <chrono>

#include "core/json_codec.h"
#include "core/records_json.h"
#include "server/error_status.h"
#include "server/handlers.h"
#include "server/reply.h"
#include "server/reply_records.h"
#include "server/request_records.h"
#include "server/server.h"
#include "server/snapshots/template_objects.h"
#include "server/snapshots/vm_name_check.h"

namespace tovik::server {

namespace {

std::string now() { return templateTimestamp(std::chrono::system_clock::now()); }

// A taken name and a template disk that cannot be copied are the caller's to
// fix; anything else failed on the host.
bool callersFault(const core::Error& error) {
  return error.kind() == core::ErrorKind::kConflict || error.kind() == core::ErrorKind::kInvalidArgument;
}

}  // namespace

void handleGetVMTemplates(Server& server, http::Request& request, http::Reply& reply) {
  auto vms = server.client(request).GetVMSummariesWithCPU(server.metrics(request).sampler().RecentListingCPU());
  if (!vms) return SendPlainError(reply, vms.error(), "Failed to get VMs: " + vms.error().message());
  const std::string created_at = now();
  VMTemplateList templates;  // null until a VM with snapshots is found
  for (const core::VM_Summary& vm : *vms) {
    auto snapshots = server.client(request).GetVMSnapshots(vm.UUID);
    if (!snapshots || snapshots->empty()) continue;
    if (!templates) templates.emplace();
    templates->push_back(templateObject(vm, snapshots->size(), created_at));
  }
  SendRecordJSON(reply, templates);
}

void handleCreateVMTemplate(Server& server, http::Request& request, http::Reply& reply) {
  auto body = DecodeBody<CreateTemplateRequest>(request);
  if (!body) return SendPlainError(reply, "Invalid JSON", Refusal::kInvalid);
  auto snapshot =
      server.client(request).CreateVMSnapshot(body->VMID, {.Name = body->Name, .Description = body->Description});
  if (!snapshot)
    return SendPlainError(reply, snapshot.error(), "Failed to create template snapshot: " + snapshot.error().message());
  SendRecordJSON(reply, TemplateCreatedReply{.CreatedAt = now(),
                                             .Description = body->Description,
                                             .ID = body->VMID,
                                             .Message = "Template created successfully",
                                             .Name = body->Name,
                                             .Snapshot = snapshot->Name});
}

void handleCreateVMFromTemplate(Server& server, http::Request& request, http::Reply& reply) {
  auto body = DecodeBody<FromTemplateRequest>(request);
  if (!body) return SendPlainError(reply, "Invalid JSON", Refusal::kInvalid);
  if (auto refused = checkNewVMName(body->Name)) return SendError(reply, *refused, Refusal::kInvalid);
  auto snapshots = server.client(request).GetVMSnapshots(body->TemplateID);
  if (!snapshots) {
    return SendPlainError(reply, snapshots.error(), "Failed to get template snapshots: " + snapshots.error().message());
  }
  if (snapshots->empty()) return SendPlainError(reply, "No snapshots found for template", Refusal::kInvalid);
  auto uuid = server.client(request).CreateVMFromTemplate(body->TemplateID, snapshots->front().Name, body->Name);
  if (!uuid && callersFault(uuid.error())) return SendError(reply, uuid.error());
  if (!uuid) return SendPlainError(reply, uuid.error(), "Failed to create VM from template: " + uuid.error().message());
  SendRecordJSON(reply, VMFromTemplateReply{"VM created from template successfully", body->Name, *uuid});
}

}  // namespace tovik::server
