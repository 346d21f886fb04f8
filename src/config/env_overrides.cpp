/*
 * Overlays the TOVIK_* environment variables on a Config. loadFromEnv names each variable and its
 * setting; Overlay looks the variable up and writes the setting only when the value is usable, so
 * an unset or empty variable leaves the earlier value in place.
 */
#include <cctype>
#include <charconv>
#include <cstdint>
#include <optional>
#include <string_view>

#include "config/load_steps.h"

namespace tovik::config {
namespace {

// A signed decimal integer with an optional "+" or "-", nothing else.
std::optional<std::int64_t> parseInt64(std::string_view text) {
  // std::from_chars takes a leading minus but no plus, so the plus is removed first. "+5" gives 5,
  // while "+-5" is refused here because the remaining "-5" would parse.
  if (text.starts_with('+')) {
    text.remove_prefix(1);
    if (text.starts_with('-')) return std::nullopt;
  }
  std::int64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // An empty text or a number out of range sets error; "30s" parses as 30 but stops before the
  // end, so it is refused too.
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

std::string changeCase(std::string text, int (*convert)(int)) {
  // Passing a negative char to toupper or tolower is undefined, hence the detour through unsigned
  // char.
  for (char& c : text) c = static_cast<char>(convert(static_cast<unsigned char>(c)));
  return text;
}

class Overlay {
 public:
  explicit Overlay(const Environment& environment) : environment_(environment) {}

  void text(const char* name, std::string& setting, int (*convert)(int) = nullptr) const {
    std::string value = environment_(name);
    if (value.empty()) return;
    setting = convert == nullptr ? std::move(value) : changeCase(std::move(value), convert);
  }

  void integer(const char* name, std::int64_t& setting) const {
    if (const auto value = parseInt64(environment_(name))) setting = *value;
  }

 private:
  const Environment& environment_;
};

}  // namespace

void loadFromEnv(const Environment& environment, Config& config) {
  const Overlay overlay(environment);
  overlay.text("TOVIK_SERVER_HOST", config.Server.Host);
  overlay.integer("TOVIK_SERVER_PORT", config.Server.Port);
  overlay.integer("TOVIK_SERVER_READ_TIMEOUT", config.Server.ReadTimeout);
  overlay.integer("TOVIK_SERVER_WRITE_TIMEOUT", config.Server.WriteTimeout);
  overlay.text("TOVIK_SERVER_TLS_CERT", config.Server.TLSCertFile);
  overlay.text("TOVIK_SERVER_TLS_KEY", config.Server.TLSKeyFile);
  overlay.integer("TOVIK_SECURITY_RATE_LIMIT", config.Security.RateLimitRequests);
  overlay.integer("TOVIK_SECURITY_RATE_BURST", config.Security.RateLimitBurst);
  overlay.text("TOVIK_LIBVIRT_URI", config.Libvirt.URI);
  overlay.text("TOVIK_LIBVIRT_ISO_POOL", config.Libvirt.ISOPool);
  overlay.text("TOVIK_LIBVIRT_TEMPLATE_POOL", config.Libvirt.TemplatePool);
  overlay.text("TOVIK_LIBVIRT_IMAGE_POOL_PATH", config.Libvirt.ImagePoolPath);
  // The level is stored in upper case and the format in lower case, so "debug" becomes "DEBUG" and
  // "JSON" becomes "json".
  overlay.text("TOVIK_LOG_LEVEL", config.Logging.Level, ::toupper);
  overlay.text("TOVIK_LOG_FORMAT", config.Logging.Format, ::tolower);
}

}  // namespace tovik::config
