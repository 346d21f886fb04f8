#pragma once

// Field lists of the settings groups: the JSON keys of the settings file in
// write order. Typed loading and SaveConfig both go through them.

#include <tuple>

#include "config/config.h"
#include "core/json_codec.h"

namespace tovik::config {

constexpr auto JSONFields(core::JSONTag<ServerConfig>) {
  using T = ServerConfig;
  return std::tuple{core::Field("host", &T::Host),
                    core::Field("port", &T::Port),
                    core::Field("read_timeout", &T::ReadTimeout),
                    core::Field("write_timeout", &T::WriteTimeout),
                    core::OmitEmpty("tls_cert_file", &T::TLSCertFile),
                    core::OmitEmpty("tls_key_file", &T::TLSKeyFile)};
}

constexpr auto JSONFields(core::JSONTag<SecurityConfig>) {
  using T = SecurityConfig;
  // PassphraseHashOf also looks up "security" and "passphrase_hash" as plain text, so a renamed
  // key has to change there too.
  return std::tuple{core::Field("rate_limit_requests", &T::RateLimitRequests),
                    core::Field("rate_limit_burst", &T::RateLimitBurst),
                    core::Field("passphrase_hash", &T::PassphraseHash)};
}

constexpr auto JSONFields(core::JSONTag<LibvirtConfig>) {
  using T = LibvirtConfig;
  return std::tuple{core::Field("uri", &T::URI), core::Field("iso_pool", &T::ISOPool),
                    core::Field("template_pool", &T::TemplatePool), core::Field("image_pool_path", &T::ImagePoolPath),
                    core::OmitEmpty("known_hosts_file", &T::KnownHostsFile)};
}

constexpr auto JSONFields(core::JSONTag<LoggingConfig>) {
  using T = LoggingConfig;
  return std::tuple{core::Field("level", &T::Level), core::Field("format", &T::Format)};
}

constexpr auto JSONFields(core::JSONTag<HostEntry>) {
  using T = HostEntry;
  return std::tuple{core::Field("name", &T::name), core::Field("uri", &T::uri),
                    core::OmitEmpty("pki_path", &T::pki_path)};
}

constexpr auto JSONFields(core::JSONTag<Config>) {
  using T = Config;
  return std::tuple{core::Field("server", &T::Server), core::Field("security", &T::Security),
                    core::Field("libvirt", &T::Libvirt), core::Field("logging", &T::Logging),
                    core::OmitEmpty("hosts", &T::Hosts)};
}

}  // namespace tovik::config
