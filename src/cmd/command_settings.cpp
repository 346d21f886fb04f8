#include "cmd/command_settings.h"

#include "config/environment.h"
#include "config/hosts.h"

namespace tovik::cmd {

std::string CommandSettingsPath() { return config::DefaultConfigPath(); }

core::Result<config::Config> LoadCommandSettings() {
  auto loaded = config::LoadConfig(CommandSettingsPath());
  if (!loaded) return loaded.error();
  if (auto hosts = config::ValidateHosts(loaded->Hosts); !hosts) return hosts.error().Wrap("hosts");
  return loaded;
}

}  // namespace tovik::cmd
