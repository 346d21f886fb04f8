#include "cmd/connect.h"

#include "cmd/command.h"
#include "cmd/command_settings.h"
#include "config/hosts.h"
#include "libvirtclient/client.h"

namespace tovik::cmd {

namespace {

ConnectTarget targetOf(const config::Config& config, const config::HostEntry& host) {
  return {config::ConnectionURI(host, config::KnownHostsFile(config)), config.Libvirt.ISOPool,
          config.Libvirt.TemplatePool};
}

}  // namespace

Connector SystemConnector() {
  return [](const ConnectTarget& target) {
    return libvirtclient::NewClient(target.uri, target.iso_pool, target.template_pool);
  };
}

core::Result<ConnectTarget> TargetOfFlags(const Invocation& invocation) {
  const bool host_given = invocation.Changed("host");
  if (invocation.Changed("connect") && host_given) {
    return core::Error("--connect and --host cannot be used together");
  }
  auto config = LoadCommandSettings();
  if (!config) return config.error();
  if (invocation.Changed("connect")) {
    const config::HostEntry one_off{"", invocation.Text("connect"), ""};
    if (auto valid = config::ValidateHostURI(one_off.uri); !valid) return valid.error();
    return targetOf(*config, one_off);
  }
  const std::string& name = invocation.Text("host");
  if (invocation.Changed("socket")) {
    if (name != config::kLocalHostName) return core::Error("--socket is for the local host only");
    return ConnectTarget{config::LocalSocketURI(invocation.Text("socket")), config->Libvirt.ISOPool,
                         config->Libvirt.TemplatePool};
  }
  auto host = config::FindHost(*config, name);
  if (!host) return host.error();
  return targetOf(*config, *host);
}

core::Result<ConnectTarget> TargetOfHost(const std::string& name) {
  auto config = LoadCommandSettings();
  if (!config) return config.error();
  auto host = config::FindHost(*config, name);
  if (!host) return host.error();
  return targetOf(*config, *host);
}

}  // namespace tovik::cmd
