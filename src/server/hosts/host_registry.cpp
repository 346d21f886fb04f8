#include "server/hosts/host_registry.h"

#include "config/config.h"
#include "config/hosts.h"
#include "config/settings_document.h"
#include "logger/logger.h"

namespace tovik::server::hosts {

namespace {

HostEntry entryOf(const config::HostEntry& entry, const config::Config& settings) {
  return {entry.name, entry.uri, config::ConnectionURI(entry, config::KnownHostsFile(settings))};
}

}  // namespace

std::vector<HostEntry> LoadHostEntries(const std::string& settings_path) {
  auto settings = config::LoadConfig(settings_path);
  if (!settings) {
    logger::Warn("Failed to read the host registry", {{"error", settings.error().message()}});
    return {};
  }
  std::vector<HostEntry> entries;
  for (const config::HostEntry& entry : settings->Hosts) entries.push_back(entryOf(entry, *settings));
  return entries;
}

core::Result<HostEntry> SaveAddedHost(const std::string& settings_path, const HostEntry& entry) {
  auto settings = config::LoadConfig(settings_path);
  if (!settings) return settings.error();
  config::HostEntry added{entry.name, entry.uri, ""};
  // Checked again against the file under its lock: a host added meanwhile
  // (by the CLI, by another request) stays, and its name stays taken.
  core::Status stored = config::UpdateHosts(
      settings_path, [&](std::vector<config::HostEntry>& hosts) { return config::AddHost(hosts, added); });
  if (!stored) return stored.error();
  return entryOf(added, *settings);
}

core::Status SaveRemovedHost(const std::string& settings_path, std::string_view name) {
  return config::UpdateHosts(settings_path,
                             [&](std::vector<config::HostEntry>& hosts) { return config::RemoveHost(hosts, name); });
}

}  // namespace tovik::server::hosts
