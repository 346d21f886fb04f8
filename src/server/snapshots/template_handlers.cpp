#include <chrono>

#include "core/json_codec.h"
#include "core/records_json.h"
#include "logger/timestamp.h"
#include "server/error_status.h"
#include "server/handlers.h"
#include "server/reply.h"
#include "server/reply_records.h"
#include "server/request_records.h"
#include "server/server.h"
#include "server/vms/validation.h"

namespace tovik::server {

namespace {

constexpr int kTemplateDiskSizeGB = 20;

// Local time in RFC 3339 form with whole seconds and the zone offset.
std::string now() { return logger::FormatRFC3339(logger::LocalTime(std::chrono::system_clock::now())); }

// One listed template: the VM with `snapshot_count` snapshots, keys in
// alphabetical order.
VMTemplate templateObject(const core::VM_Summary& vm, std::size_t snapshot_count, const std::string& created_at) {
  return {.CreatedAt = created_at,
          .Description = "Template based on " + vm.Name + " with " + std::to_string(snapshot_count) + " snapshots",
          .DiskSize = kTemplateDiskSizeGB,
          .ID = vm.UUID,
          .Memory = vm.MemoryKB / 1024,
          .Name = vm.Name + "-template",
          .SourceVM = vm.Name,
          .VCPUs = vm.VCPUs};
}

// A taken name and a template disk that cannot be copied are the caller's to
// fix; anything else failed on the host.
bool callersFault(const core::Error& error) {
  return error.kind() == core::ErrorKind::kConflict || error.kind() == core::ErrorKind::kInvalidArgument;
}

}  // namespace

Outcome handleGetVMTemplates(Server& server, http::Request& request) {
  auto vms = server.client(request).GetVMSummariesWithCPU(server.metrics(request).sampler().RecentListingCPU());
  if (!vms) return PlainError(vms.error(), "Failed to get VMs: " + vms.error().message());
  const std::string created_at = now();
  VMTemplateList templates;  // null until a VM with snapshots is found
  for (const core::VM_Summary& vm : *vms) {
    auto snapshots = server.client(request).GetVMSnapshots(vm.UUID);
    if (!snapshots || snapshots->empty()) continue;
    if (!templates) templates.emplace();
    templates->push_back(templateObject(vm, snapshots->size(), created_at));
  }
  return RecordReply(templates);
}

Outcome handleCreateVMTemplate(Server& server, http::Request& request) {
  auto body = DecodeBody<CreateTemplateRequest>(request);
  if (!body) return PlainError("Invalid JSON", Refusal::kInvalid);
  auto snapshot =
      server.client(request).CreateVMSnapshot(body->VMID, {.Name = body->Name, .Description = body->Description});
  if (!snapshot)
    return PlainError(snapshot.error(), "Failed to create template snapshot: " + snapshot.error().message());
  return RecordReply(TemplateCreatedReply{.CreatedAt = now(),
                                          .Description = body->Description,
                                          .ID = body->VMID,
                                          .Message = "Template created successfully",
                                          .Name = body->Name,
                                          .Snapshot = snapshot->Name});
}

Outcome handleCreateVMFromTemplate(Server& server, http::Request& request) {
  auto body = DecodeBody<FromTemplateRequest>(request);
  if (!body) return PlainError("Invalid JSON", Refusal::kInvalid);
  if (core::Status named = validateVMName(body->Name); !named)
    return JSONError(named.error().message(), Refusal::kInvalid);
  auto snapshots = server.client(request).GetVMSnapshots(body->TemplateID);
  if (!snapshots) {
    return PlainError(snapshots.error(), "Failed to get template snapshots: " + snapshots.error().message());
  }
  if (snapshots->empty()) return PlainError("No snapshots found for template", Refusal::kInvalid);
  auto uuid = server.client(request).CreateVMFromTemplate(body->TemplateID, snapshots->front().Name, body->Name);
  if (!uuid && callersFault(uuid.error())) return JSONError(uuid.error());
  if (!uuid) return PlainError(uuid.error(), "Failed to create VM from template: " + uuid.error().message());
  return RecordReply(VMFromTemplateReply{"VM created from template successfully", body->Name, *uuid});
}

}  // namespace tovik::server
