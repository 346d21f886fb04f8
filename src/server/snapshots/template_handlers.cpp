#include <chrono>

#include "core/json_codec.h"
#include "core/records_json.h"
#include "server/error_status.h"
#include "server/handlers.h"
#include "server/reply.h"
#include "server/server.h"
#include "server/snapshots/template_objects.h"
#include "server/snapshots/vm_name_check.h"

namespace tovik::server {

namespace {

struct CreateTemplateRequest {
  std::string VMID;
  std::string Name;
  std::string Description;
};
constexpr auto JSONFields(core::JSONTag<CreateTemplateRequest>) {
  using T = CreateTemplateRequest;
  return std::tuple{core::Field("vmId", &T::VMID), core::Field("name", &T::Name),
                    core::Field("description", &T::Description)};
}

struct FromTemplateRequest {
  std::string TemplateID;
  std::string Name;
};
constexpr auto JSONFields(core::JSONTag<FromTemplateRequest>) {
  using T = FromTemplateRequest;
  return std::tuple{core::Field("templateId", &T::TemplateID), core::Field("name", &T::Name)};
}

std::string now() { return templateTimestamp(std::chrono::system_clock::now()); }

// A taken name and a template disk that cannot be copied are the caller's to
// fix; anything else failed on the host.
bool callersFault(const core::Error& error) {
  return error.kind() == core::ErrorKind::kConflict || error.kind() == core::ErrorKind::kInvalidArgument;
}

}  // namespace

void handleGetVMTemplates(Server& server, http::Request&, http::Reply& reply) {
  auto vms = server.client().GetVMSummariesWithCPU(server.metrics().sampler().RecentListingCPU());
  if (!vms) return SendPlainError(reply, vms.error(), "Failed to get VMs: " + vms.error().message(), 500);
  const std::string created_at = now();
  nlohmann::ordered_json templates;  // null until a VM with snapshots is found
  for (const core::VM_Summary& vm : *vms) {
    auto snapshots = server.client().GetVMSnapshots(vm.UUID);
    if (!snapshots || snapshots->empty()) continue;
    templates.push_back(templateObject(vm, snapshots->size(), created_at));
  }
  SendJSON(reply, templates);
}

void handleCreateVMTemplate(Server& server, http::Request& request, http::Reply& reply) {
  auto body = DecodeBody<CreateTemplateRequest>(request);
  if (!body) return SendPlainError(reply, "Invalid JSON", 400);
  auto snapshot = server.client().CreateVMSnapshot(body->VMID, {.Name = body->Name, .Description = body->Description});
  if (!snapshot)
    return SendPlainError(reply, snapshot.error(), "Failed to create template snapshot: " + snapshot.error().message(),
                          500);
  nlohmann::ordered_json answer;
  answer["createdAt"] = now();
  answer["description"] = body->Description;
  answer["id"] = body->VMID;
  answer["message"] = "Template created successfully";
  answer["name"] = body->Name;
  answer["snapshot"] = snapshot->Name;
  SendJSON(reply, answer);
}

void handleCreateVMFromTemplate(Server& server, http::Request& request, http::Reply& reply) {
  auto body = DecodeBody<FromTemplateRequest>(request);
  if (!body) return SendPlainError(reply, "Invalid JSON", 400);
  if (auto refused = checkNewVMName(body->Name)) return SendError(reply, *refused, 400);
  auto snapshots = server.client().GetVMSnapshots(body->TemplateID);
  if (!snapshots) {
    return SendPlainError(reply, snapshots.error(), "Failed to get template snapshots: " + snapshots.error().message(),
                          500);
  }
  if (snapshots->empty()) return SendPlainError(reply, "No snapshots found for template", 400);
  auto uuid = server.client().CreateVMFromTemplate(body->TemplateID, snapshots->front().Name, body->Name);
  if (!uuid && callersFault(uuid.error()))
    return SendError(reply, uuid.error().message(), StatusForError(uuid.error()));
  if (!uuid)
    return SendPlainError(reply, uuid.error(), "Failed to create VM from template: " + uuid.error().message(), 500);
  SendJSON(reply, {{"message", "VM created from template successfully"}, {"name", body->Name}, {"uuid", *uuid}});
}

}  // namespace tovik::server
