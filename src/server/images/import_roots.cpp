#include "server/images/import_roots.h"

#include <array>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string_view>

#include <sys/stat.h>

#include <nlohmann/json.hpp>

#include "config/settings_document.h"

namespace tovik::server {

namespace {

constexpr std::array<std::string_view, 5> kHostTrees = {"/proc", "/sys", "/dev", "/run", "/etc"};

// The resolved form of an existing path; nullopt with errno set otherwise.
std::optional<std::string> resolved(const std::string& path) {
  char buffer[PATH_MAX];
  if (::realpath(path.c_str(), buffer) == nullptr) return std::nullopt;
  return std::string(buffer);
}

// `path` is `folder` or lies below it (both resolved, absolute).
bool isUnder(std::string_view path, std::string_view folder) {
  if (folder == "/") return true;
  return path == folder || (path.starts_with(folder) && path.size() > folder.size() && path[folder.size()] == '/');
}

bool underAnyRoot(const std::string& path, const std::vector<std::string>& roots) {
  for (const std::string& root : roots) {
    if (!root.starts_with('/')) continue;
    std::optional<std::string> folder = resolved(root);
    if (folder && isUnder(path, *folder)) return true;
  }
  return false;
}

bool underHostTree(const std::string& path) {
  for (std::string_view tree : kHostTrees) {
    if (isUnder(path, tree)) return true;
  }
  return false;
}

}  // namespace

std::vector<std::string> DefaultImportRoots() {
  return {"/var/lib/tovik", "/var/lib/libvirt/images", "/srv", "/home", "/root", "/tmp", "/var/tmp", "/mnt", "/media"};
}

ImportRoots LoadImportRoots(const std::string& settings_path) {
  ImportRoots roots{DefaultImportRoots(), std::filesystem::absolute(settings_path).parent_path().string()};
  auto document = config::ReadSettingsDocument(settings_path);
  if (!document) return roots;
  auto security = document->find("security");
  if (security == document->end() || !security->is_object()) return roots;
  auto listed = security->find("import_roots");
  if (listed == security->end() || !listed->is_array()) return roots;
  std::vector<std::string> configured;
  for (const auto& root : *listed) {
    if (!root.is_string()) return roots;
    configured.push_back(root.get<std::string>());
  }
  roots.roots = std::move(configured);
  return roots;
}

core::Result<std::string> ResolveImportPath(const std::string& path, const ImportRoots& roots) {
  auto refused = [&path] { return core::Error("path not allowed: " + path, core::ErrorKind::kInvalidArgument); };
  std::optional<std::string> target = resolved(path);
  if (!target) {
    struct stat link {};
    bool missing = errno == ENOENT && ::lstat(path.c_str(), &link) != 0;
    if (missing && !underHostTree(path)) return path;
    return refused();
  }
  if (underHostTree(*target) || !underAnyRoot(*target, roots.roots)) return refused();
  std::optional<std::string> settings_folder = resolved(roots.settings_folder);
  if (settings_folder && isUnder(*target, *settings_folder)) return refused();
  return *target;
}

}  // namespace tovik::server
