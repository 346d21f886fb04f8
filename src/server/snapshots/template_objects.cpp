#include "server/snapshots/template_objects.h"

#include <nlohmann/json.hpp>

#include "logger/timestamp.h"

namespace tovik::server {

namespace {
constexpr int kTemplateDiskSizeGB = 20;
}  // namespace

std::string templateTimestamp(std::chrono::system_clock::time_point when) {
  return logger::FormatRFC3339(logger::LocalTime(when));
}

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

}  // namespace tovik::server
