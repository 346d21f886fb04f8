#include "config/hosts.h"

#include <algorithm>
#include <array>
#include <cstdio>

#include "config/libvirt_uri.h"

namespace tovik::config {
namespace {

constexpr std::size_t kMaxNameLength = 32;

bool isNameCharacter(char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-'; }

bool isUnreserved(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
         c == '_' || c == '~' || c == '/';
}

// `value` as a URI query value: unreserved characters and '/' stay, others
// become %XX.
std::string percentEncoded(std::string_view value) {
  std::string encoded;
  for (const char c : value) {
    if (isUnreserved(c)) {
      encoded += c;
      continue;
    }
    std::array<char, 4> escape{};
    std::snprintf(escape.data(), escape.size(), "%%%02X", static_cast<unsigned char>(c));
    encoded += escape.data();
  }
  return encoded;
}

std::string withParameter(std::string uri, std::string_view key, std::string_view value) {
  uri += uri.find('?') == std::string::npos ? '?' : '&';
  uri += key;
  uri += '=';
  uri += percentEncoded(value);
  return uri;
}

core::Status validatePKIPath(const HostEntry& entry) {
  if (entry.pki_path.empty()) return {};
  if (entry.pki_path.front() != '/') return core::Error("pki_path must be an absolute path: " + entry.pki_path);
  if (std::any_of(entry.pki_path.begin(), entry.pki_path.end(), [](char c) { return c < 0x20 || c == 0x7f; })) {
    return core::Error("pki_path holds control characters");
  }
  return {};
}

bool isTaken(const std::vector<HostEntry>& hosts, std::string_view name) {
  return std::any_of(hosts.begin(), hosts.end(), [&](const HostEntry& host) { return host.name == name; });
}

// The checks of one new entry against `registered`, kinds included.
core::Status checkNewEntry(const std::vector<HostEntry>& registered, const HostEntry& entry) {
  if (auto status = ValidateHostName(entry.name); !status) return status;
  if (entry.name == kLocalHostName) {
    return core::Error("host name local is reserved", core::ErrorKind::kConflict);
  }
  if (isTaken(registered, entry.name)) {
    return core::Error("host " + entry.name + " already exists", core::ErrorKind::kConflict);
  }
  if (auto status = ValidateHostURI(entry.uri); !status) return status;
  if (auto status = validatePKIPath(entry); !status) return status.error().WithKind(core::ErrorKind::kInvalidArgument);
  return {};
}

}  // namespace

core::Status ValidateHostName(std::string_view name) {
  if (name.empty() || name.size() > kMaxNameLength || !std::all_of(name.begin(), name.end(), isNameCharacter)) {
    return core::Error("invalid host name " + std::string(name) + ": use 1 to 32 of a-z, 0-9 and -",
                       core::ErrorKind::kInvalidArgument);
  }
  return {};
}

core::Status ValidateHostURI(std::string_view uri) {
  if (auto parsed = ParseLibvirtURI(uri); !parsed) return parsed.error();
  return {};
}

std::vector<HostEntry> ListHosts(const Config& config) {
  std::vector<HostEntry> hosts;
  hosts.reserve(config.Hosts.size() + 1);
  hosts.push_back(HostEntry{std::string(kLocalHostName), config.Libvirt.URI, ""});
  hosts.insert(hosts.end(), config.Hosts.begin(), config.Hosts.end());
  return hosts;
}

core::Result<HostEntry> FindHost(const Config& config, std::string_view name) {
  if (name == kLocalHostName) return HostEntry{std::string(kLocalHostName), config.Libvirt.URI, ""};
  for (const auto& host : config.Hosts) {
    if (host.name == name) return host;
  }
  return core::Error("unknown host " + std::string(name), core::ErrorKind::kNotFound);
}

core::Status AddHost(Config& config, HostEntry entry) { return AddHost(config.Hosts, std::move(entry)); }

core::Status RemoveHost(Config& config, std::string_view name) { return RemoveHost(config.Hosts, name); }

core::Status AddHost(std::vector<HostEntry>& hosts, HostEntry entry) {
  if (auto status = checkNewEntry(hosts, entry); !status) return status;
  hosts.push_back(std::move(entry));
  return {};
}

core::Status RemoveHost(std::vector<HostEntry>& hosts, std::string_view name) {
  if (name == kLocalHostName) return core::Error("host local cannot be removed", core::ErrorKind::kInvalidArgument);
  const auto found = std::find_if(hosts.begin(), hosts.end(), [&](const HostEntry& host) { return host.name == name; });
  if (found == hosts.end()) return core::Error("unknown host " + std::string(name), core::ErrorKind::kNotFound);
  hosts.erase(found);
  return {};
}

core::Status ValidateHosts(const std::vector<HostEntry>& hosts) {
  std::vector<HostEntry> checked;
  for (const auto& host : hosts) {
    if (auto status = checkNewEntry(checked, host); !status) return status;
    checked.push_back(host);
  }
  return {};
}

std::string KnownHostsFile(const Config& config) {
  return config.Libvirt.KnownHostsFile.empty() ? std::string(kKnownHostsPath) : config.Libvirt.KnownHostsFile;
}

std::string ConnectionURI(const HostEntry& entry, std::string_view known_hosts) {
  auto parsed = ParseLibvirtURI(entry.uri);
  if (!parsed) return entry.uri;
  std::string uri = entry.uri;
  if (parsed->transport == "ssh") uri = parsed->driver + "+libssh" + uri.substr(parsed->driver.size() + 4);
  if (parsed->transport == "ssh" || parsed->transport == "libssh" || parsed->transport == "libssh2") {
    uri = withParameter(std::move(uri), "known_hosts", known_hosts);
    uri = withParameter(std::move(uri), "known_hosts_verify", "normal");
  }
  if (parsed->IsTLS() && !entry.pki_path.empty()) uri = withParameter(std::move(uri), "pkipath", entry.pki_path);
  return uri;
}

std::string LocalSocketURI(std::string_view socket) { return withParameter("qemu+unix:///system", "socket", socket); }

}  // namespace tovik::config
