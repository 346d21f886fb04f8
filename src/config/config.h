#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "config/environment.h"
#include "core/result.h"

namespace tovik::config {

// The settings of `tovik serve`. Member initialisers are the defaults; member
// order is the order of the JSON keys in the settings file.
struct ServerConfig {
  std::string Host = "0.0.0.0";
  std::int64_t Port = 5550;
  std::int64_t ReadTimeout = 30;
  std::int64_t WriteTimeout = 30;
  // Both set: the server speaks only HTTPS, with this PEM certificate and key.
  // Left out of the file while empty.
  std::string TLSCertFile;
  std::string TLSKeyFile;
};

struct SecurityConfig {
  std::int64_t RateLimitRequests = 100;
  std::int64_t RateLimitBurst = 20;
  std::string PassphraseHash;
};

struct LibvirtConfig {
  std::string URI = "qemu:///system";
  std::string ISOPool = "isos";
  std::string TemplatePool = "templates";
  std::string ImagePoolPath = "/var/lib/tovik/images";
  // The SSH known-hosts file qemu+ssh hosts are verified against; empty:
  // /var/lib/tovik/known_hosts (config/hosts.h). Left out of the file while
  // empty.
  std::string KnownHostsFile;
};

struct LoggingConfig {
  std::string Level = "INFO";
  std::string Format = "json";
};

// A libvirt host of the registry (config/hosts.h), by the name the commands
// and routes know it by.
struct HostEntry {
  std::string name;
  std::string uri;
  // qemu+tls: the folder of the client certificates (cacert.pem,
  // clientcert.pem, clientkey.pem), libvirt's pkipath=. Empty: libvirt's
  // default folders.
  std::string pki_path;

  bool operator==(const HostEntry&) const = default;
};

struct Config {
  ServerConfig Server;
  SecurityConfig Security;
  LibvirtConfig Libvirt;
  LoggingConfig Logging;
  // The hosts besides "local" (the host of Libvirt.URI), in registry order.
  std::vector<HostEntry> Hosts;
};

// Defaults, overlaid by the settings file at `path` (empty: the default
// location; a missing file is no error), overlaid by the TOVIK_* variables of
// `environment`. Does not validate.
core::Result<Config> LoadConfig(const std::string& path, const Environment& environment = ProcessEnvironment());

// The first rule the settings break, or success.
core::Status Validate(const Config& config);

// Writes the settings to `path` in the typed layout, keeping a string
// "api_key" already in the file. The write is atomic: on failure the old file
// is left as it was.
core::Status SaveConfig(const Config& config, const std::string& path);

}  // namespace tovik::config
