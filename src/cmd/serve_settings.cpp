#include "cmd/serve_settings.h"

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <iostream>

#include "config/config.h"
#include "config/environment.h"
#include "host/service_notify.h"
#include "logger/logger.h"
#include "server/http/tls_context.h"

namespace tovik::cmd {

void UseSettingsFile(const std::string& path) {
  if (!path.empty()) ::setenv(config::kConfigPathVariable, path.c_str(), 1);
}

CommandStatus CheckSettings() {
  const std::string path = config::DefaultConfigPath();
  std::error_code error;
  if (!std::filesystem::exists(path, error))
    return CommandStatus::Fatal("Invalid configuration: " + path + " does not exist");
  core::Result<config::Config> loaded = config::LoadConfig(path);
  if (!loaded) return CommandStatus::Fatal("Invalid configuration", loaded.error());
  if (core::Status valid = config::Validate(*loaded); !valid) {
    return CommandStatus::Fatal("Invalid configuration", valid.error());
  }
  const config::ServerConfig& server = loaded->Server;
  if (!server.TLSCertFile.empty()) {
    auto context = server::http::LoadTlsContext(server.TLSCertFile, server.TLSKeyFile);
    if (!context) return CommandStatus::Fatal("Invalid configuration", context.error());
  }
  std::cout << "Configuration OK: " << path << "\n";
  return CommandStatus::Success();
}

bool NobodyToAskForPassphrase() {
  if (!host::StartedByServiceManager() || ::isatty(STDIN_FILENO) == 1) return false;
  logger::Warn(
      "No web UI passphrase is set and there is no terminal to ask on: every login is refused until one is "
      "stored with `TOVIK_CONFIG=" +
      config::DefaultConfigPath() + " tovik passphrase set` (the running service takes it within a second)");
  return true;
}

}  // namespace tovik::cmd
