#include <array>
#include <string_view>

#include "config/config.h"
#include "config/hosts.h"

namespace tovik::config {
namespace {

constexpr std::array<std::string_view, 5> kLevels{"DEBUG", "INFO", "WARN", "ERROR", "FATAL"};

// Compares exactly, letter case included: "INFO" is a valid level, "info" is not.
bool isOneOf(std::string_view value, const auto& allowed) {
  for (const auto candidate : allowed) {
    if (value == candidate) return true;
  }
  return false;
}

core::Status validateNumbers(const Config& config) {
  // Port 0, which asks the system to pick a port, is refused too.
  if (config.Server.Port < 1 || config.Server.Port > 65535) {
    return core::Error("invalid server port: " + std::to_string(config.Server.Port));
  }
  if (config.Server.ReadTimeout < 1) return core::Error("read timeout must be positive");
  if (config.Server.WriteTimeout < 1) return core::Error("write timeout must be positive");
  if (config.Security.RateLimitRequests < 1) return core::Error("rate limit requests must be positive");
  if (config.Security.RateLimitBurst < 1) return core::Error("rate limit burst must be positive");
  return {};
}

core::Status validateTexts(const Config& config) {
  if (config.Libvirt.URI.empty()) return core::Error("libvirt URI cannot be empty");
  if (config.Libvirt.ImagePoolPath.empty()) return core::Error("image pool path cannot be empty");
  if (!config.Libvirt.KnownHostsFile.empty() && config.Libvirt.KnownHostsFile.front() != '/') {
    return core::Error("known_hosts_file must be an absolute path: " + config.Libvirt.KnownHostsFile);
  }
  if (!isOneOf(config.Logging.Level, kLevels)) return core::Error("invalid log level: " + config.Logging.Level);
  if (!isOneOf(config.Logging.Format, std::array<std::string_view, 2>{"json", "text"})) {
    return core::Error("invalid log format: " + config.Logging.Format);
  }
  if (config.Server.TLSCertFile.empty() != config.Server.TLSKeyFile.empty()) {
    return core::Error("tls_cert_file and tls_key_file must be set together");
  }
  return {};
}

}  // namespace

core::Status Validate(const Config& config) {
  if (auto status = validateNumbers(config); !status) return status;
  if (auto status = validateTexts(config); !status) return status;
  if (auto status = ValidateHosts(config.Hosts); !status) return status.error().Wrap("hosts");
  return {};
}

}  // namespace tovik::config
