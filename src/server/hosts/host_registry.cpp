#include "server/hosts/host_registry.h"

#include <nlohmann/json.hpp>

#include "config/settings_document.h"
#include "config/settings_file.h"
#include "logger/logger.h"
#include "server/hosts/host.h"

namespace tovik::server::hosts {

namespace {

core::Error invalid(std::string message) {
  return core::Error(std::move(message)).WithKind(core::ErrorKind::kInvalidArgument);
}

core::Status checkName(std::string_view name) {
  bool valid = !name.empty() && name.size() <= 32;
  for (char c : name) valid = valid && ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-');
  if (!valid) return invalid("invalid host name " + std::string(name) + ": use 1 to 32 of a-z, 0-9 and -");
  return {};
}

core::Status checkURI(std::string_view uri) {
  const std::size_t scheme_end = uri.find("://");
  bool valid = scheme_end != std::string_view::npos && scheme_end > 0 && uri.size() <= 1024;
  for (char c : uri) valid = valid && c > ' ' && c < 0x7f && c != '"' && c != '\\' && c != '<' && c != '>';
  if (!valid || uri.find("+ext") != std::string_view::npos) return invalid("invalid URI " + std::string(uri));
  return {};
}

core::Result<nlohmann::ordered_json> readDocument(const std::string& path) {
  auto document = config::ReadSettingsDocument(path);
  if (!document) return document.error();
  if (!document->contains("hosts")) (*document)["hosts"] = nlohmann::ordered_json::array();
  if (!(*document)["hosts"].is_array()) return core::Error("settings \"hosts\" is not a list");
  return document;
}

core::Status writeDocument(const std::string& path, const nlohmann::ordered_json& document) {
  return config::WriteSettingsFile(path, config::EncodeSettingsDocument(document));
}

std::string textOf(const nlohmann::ordered_json& object, const char* key) {
  auto found = object.find(key);
  return found != object.end() && found->is_string() ? found->get<std::string>() : "";
}

}  // namespace

std::vector<HostEntry> LoadHostEntries(const std::string& settings_path) {
  auto document = readDocument(settings_path);
  if (!document) {
    logger::Warn("Failed to read the host registry", {{"error", document.error().message()}});
    return {};
  }
  std::vector<HostEntry> entries;
  for (const auto& item : (*document)["hosts"]) {
    if (!item.is_object()) continue;
    HostEntry entry{textOf(item, "name"), textOf(item, "uri")};
    if (!checkName(entry.name) || !checkURI(entry.uri) || entry.name == kLocalHostName) continue;
    entries.push_back(std::move(entry));
  }
  return entries;
}

core::Status SaveAddedHost(const std::string& settings_path, const HostEntry& entry) {
  if (core::Status name = checkName(entry.name); !name) return name;
  if (core::Status uri = checkURI(entry.uri); !uri) return uri;
  if (entry.name == kLocalHostName) {
    return core::Error("host name local is reserved").WithKind(core::ErrorKind::kConflict);
  }
  auto document = readDocument(settings_path);
  if (!document) return document.error();
  for (const auto& item : (*document)["hosts"]) {
    if (item.is_object() && textOf(item, "name") == entry.name) {
      return core::Error("host " + entry.name + " already exists").WithKind(core::ErrorKind::kConflict);
    }
  }
  (*document)["hosts"].push_back({{"name", entry.name}, {"uri", entry.uri}});
  return writeDocument(settings_path, *document);
}

core::Status SaveRemovedHost(const std::string& settings_path, std::string_view name) {
  if (name == kLocalHostName) return invalid("host local cannot be removed");
  auto document = readDocument(settings_path);
  if (!document) return document.error();
  nlohmann::ordered_json& hosts = (*document)["hosts"];
  for (auto it = hosts.begin(); it != hosts.end(); ++it) {
    if (it->is_object() && textOf(*it, "name") == name) {
      hosts.erase(it);
      return writeDocument(settings_path, *document);
    }
  }
  return core::Error("unknown host " + std::string(name)).WithKind(core::ErrorKind::kNotFound);
}

}  // namespace tovik::server::hosts
