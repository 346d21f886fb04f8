#include "server/vms/validation.h"

#include <arpa/inet.h>

#include <algorithm>

namespace tovik::server {

namespace {

// Fixed ASCII ranges, independent of the locale; the bytes of a non-ASCII letter fail.
bool isAlphaNumeric(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }
bool isHex(char c) { return (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F') || (c >= '0' && c <= '9'); }

// Not empty, and every byte a letter, a digit or one of `extra`.
bool onlyAllowed(std::string_view text, std::string_view extra) {
  return !text.empty() && std::all_of(text.begin(), text.end(), [extra](char c) {
    return isAlphaNumeric(c) || extra.find(c) != std::string_view::npos;
  });
}

core::Error invalid(std::string message) { return core::Error(std::move(message), core::ErrorKind::kInvalidArgument); }

core::Status validatePackages(const core::OptionalList<std::string>& packages) {
  // A missing list and an empty one both pass. An empty name inside the list does not: onlyAllowed
  // refuses it with the character message.
  if (!packages) return {};
  if (packages->size() > 50) return invalid("cannot specify more than 50 packages");
  for (const std::string& name : *packages) {
    if (name.size() > 100) return invalid("package name must be 100 characters or less");
    if (!onlyAllowed(name, "._-")) {
      return invalid("package name can only contain letters, numbers, dots, hyphens, and underscores");
    }
  }
  return {};
}

core::Status validateNetworkAddresses(const std::optional<core::CloudInitNetworkConfig>& network) {
  if (!network) return {};
  // Gathers the address, the gateway and any DNS servers so that one loop checks them all. Empty
  // values count as not given and are skipped.
  std::vector<std::string> values = {network->IPAddress, network->Gateway};
  if (network->DNSServers) values.insert(values.end(), network->DNSServers->begin(), network->DNSServers->end());
  for (const std::string& value : values) {
    if (!value.empty() && !isIPAddress(value)) return invalid("invalid IP address: " + value);
  }
  return {};
}

}  // namespace

bool isIPAddress(const std::string& text) {
  // Sized for the larger IPv6 form, so either call can write its result here. The bytes are
  // discarded; just the return value counts, and 1 means the text parsed.
  unsigned char address[sizeof(in6_addr)];
  return inet_pton(AF_INET, text.c_str(), address) == 1 || inet_pton(AF_INET6, text.c_str(), address) == 1;
}

core::Status validateVMName(std::string_view name) {
  if (name.empty()) return invalid("VM name is required");
  if (name.size() > 64) return invalid("VM name must be 64 characters or less");
  if (!onlyAllowed(name, "_-")) return invalid("VM name can only contain letters, numbers, hyphens, and underscores");
  return {};
}

core::Status validateVMCreationConfig(const core::VMCreationConfig& config) {
  if (core::Status name = validateVMName(config.Name); !name) return name;
  if (config.MemoryMB == 0) return invalid("memory must be greater than 0 MB");
  if (config.MemoryMB > 524288) return invalid("memory cannot exceed 512 GB");
  if (config.VCPUs < 1) return invalid("vCPUs must be greater than 0");
  if (config.VCPUs > 128) return invalid("vCPUs cannot exceed 128");
  if (config.ImageName.empty()) return invalid("image name is required");
  if (config.ImageName.size() > 255) return invalid("image name must be 255 characters or less");
  if (!config.ImageType.empty() && config.ImageType != "iso" && config.ImageType != "template") {
    return invalid("image type must be 'iso' or 'template'");
  }
  if (config.NetworkName.size() > 50) return invalid("network name must be 50 characters or less");
  if (config.DiskPool.size() > 50) return invalid("disk pool name must be 50 characters or less");
  if (config.DiskSizeGB > 10000) return invalid("disk size cannot exceed 10 TB");
  if (config.CloudInit) {
    core::Status cloud_init = ValidateCloudInitConfig(*config.CloudInit);
    if (!cloud_init) return invalid("invalid cloud-init config: " + cloud_init.error().message());
  }
  return {};
}

core::Status ValidateCloudInitConfig(const core::CloudInitConfig& config) {
  const core::CloudInitCommonFields& fields = config.CommonFields;
  if (!fields.Hostname.empty()) {
    if (fields.Hostname.size() > 64) return invalid("hostname must be 64 characters or less");
    if (!onlyAllowed(fields.Hostname, ".-")) {
      return invalid("hostname can only contain letters, numbers, dots, and hyphens");
    }
  }
  if (!fields.Username.empty()) {
    if (fields.Username.size() > 32) return invalid("username must be 32 characters or less");
    if (!onlyAllowed(fields.Username, "_-")) {
      return invalid("username can only contain letters, numbers, hyphens, and underscores");
    }
  }
  if (core::Status packages = validatePackages(fields.Packages); !packages) return packages;
  if (fields.Password.find_first_of(std::string_view("\r\n\0", 3)) != std::string::npos) {
    return invalid("password cannot contain line breaks");
  }
  return validateNetworkAddresses(fields.NetworkConfig);
}

core::Status validateUUID(std::string_view uuid) {
  if (uuid.empty()) return invalid("UUID is required");
  // Group lengths of the 8-4-4-4-12 form: 32 hex digits and 4 hyphens, 36 characters in total, in
  // either letter case.
  static constexpr std::size_t kGroups[] = {8, 4, 4, 4, 12};
  std::size_t at = 0;
  for (std::size_t group = 0; group < std::size(kGroups); ++group) {
    if (group > 0) {
      // `at` runs through the whole text across the groups. The bounds test comes before the
      // indexing, so a text that ends early fails here instead of being read past its end.
      if (at >= uuid.size() || uuid[at] != '-') return invalid("invalid UUID format");
      ++at;
    }
    for (std::size_t i = 0; i < kGroups[group]; ++i, ++at) {
      if (at >= uuid.size() || !isHex(uuid[at])) return invalid("invalid UUID format");
    }
  }
  // Reached with `at` at 36, so anything after the last group is refused.
  if (at != uuid.size()) return invalid("invalid UUID format");
  return {};
}

core::Status validateFilePath(std::string_view path) {
  if (path.empty()) return invalid("file path is required");
  if (path.size() > 4096) return invalid("file path is too long");
  // Matches two dots anywhere, so a name such as "/images/a..b" is refused as well as a parent
  // folder element.
  if (path.find("..") != std::string_view::npos) return invalid("file path cannot contain '..'");
  // "./disk.img" and "/disk.img" pass; "disk.img" does not.
  if (!path.starts_with("/") && !path.starts_with("./"))
    return invalid("file path must be absolute or start with './'");
  return {};
}

}  // namespace tovik::server
