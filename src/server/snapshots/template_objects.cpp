#include "server/snapshots/template_objects.h"

#include <nlohmann/json.hpp>

#include "logger/timestamp.h"

namespace tovik::server {

namespace {
// Reported for every template, whatever the size of the VM's own disks.
constexpr int kTemplateDiskSizeGB = 20;
}  // namespace

std::string templateTimestamp(std::chrono::system_clock::time_point when) {
  return logger::FormatRFC3339(logger::LocalTime(when));
}

nlohmann::ordered_json templateObject(const core::VM_Summary& vm, std::size_t snapshot_count,
                                      const std::string& created_at) {
  nlohmann::ordered_json object;
  object["createdAt"] = created_at;
  object["description"] = "Template based on " + vm.Name + " with " + std::to_string(snapshot_count) + " snapshots";
  object["diskSize"] = kTemplateDiskSizeGB;
  object["id"] = vm.UUID;
  // KB to MB: 2097152 becomes 2048.
  object["memory"] = vm.MemoryKB / 1024;
  object["name"] = vm.Name + "-template";
  object["sourceVM"] = vm.Name;
  object["vcpus"] = vm.VCPUs;
  return object;
}

}  // namespace tovik::server
