#include <chrono>
#include <iostream>
#include <string>

#include "cmd/command_settings.h"
#include "cmd/commands.h"
#include "cmd/host_states.h"
#include "cmd/output/table.h"
#include "cmd/output_flag.h"
#include "cmd/ssh_host_key.h"
#include "config/config_json.h"
#include "config/hosts.h"
#include "config/libvirt_uri.h"
#include "config/settings_document.h"
#include "libvirtclient/client.h"

namespace tovik::cmd {

namespace {

constexpr const char* kHostLong =
    "Register the libvirt hosts tovik works on and check them. The host \"local\" is the settings'\n"
    "libvirt.uri and is always there; every command works on another with --host NAME.";
constexpr const char* kHostAddLong =
    "Register a libvirt host under a name (1 to 32 of a-z, 0-9 and -).\n\n"
    "qemu+ssh hosts log in with the key the URI's keyfile= names; their SSH host key must be in\n"
    "tovik's own known-hosts file (/var/lib/tovik/known_hosts): a key not yet known is shown and\n"
    "refused, --accept-host-key records it. qemu+tls hosts use the client certificates of\n"
    "--pki-path (cacert.pem, clientcert.pem, clientkey.pem). qemu+tcp has no authentication\n"
    "and no encryption: for test hosts only.\n\nExamples:\n"
    "  tovik host add rack1 'qemu+ssh://root@rack1.example/system?keyfile=/root/.ssh/id_ed25519' --accept-host-key\n"
    "  tovik host add rack2 qemu+tls://rack2.example/system --pki-path /etc/tovik/pki/rack2";
constexpr const char* kHostListLong =
    "List the registered hosts, \"local\" first, with what each answers: its state, libvirt version\n"
    "and VM counts, or the reason it is down. Every host is asked at once; one that has not\n"
    "answered within 10 seconds is listed as down.\n\nExamples:\n  tovik host list\n  tovik host list -o json";

constexpr auto kHostAnswerLimit = std::chrono::seconds(10);
constexpr const char* kHostRemoveLong =
    "Remove a registered host (not \"local\").\n\nExamples:\n  tovik host remove rack1";
constexpr const char* kHostCheckLong =
    "Connect to a host and print its hypervisor version and VM counts; exit status 1 with\n"
    "libvirt's error when it cannot be reached.\n\nExamples:\n  tovik host check rack1";

CommandStatus hostFailure(const std::string& failure, const core::Error& error) {
  return CommandStatus::Fatal(failure, error);
}

bool usesSSH(const config::LibvirtURI& uri) {
  return uri.transport == "ssh" || uri.transport == "libssh" || uri.transport == "libssh2";
}

// A qemu+ssh host's key must be known, or recorded with --accept-host-key.
core::Status checkHostKey(const config::LibvirtURI& uri, const std::string& known_hosts, bool accept) {
  auto keys = ScanHostKeys(uri.host, uri.port);
  if (!keys) return keys.error();
  const std::string name = KnownHostsName(uri.host, uri.port);
  auto state = CheckHostKeys(known_hosts, name, *keys);
  if (!state) return state.error();
  const SSHHostKey& shown = keys->front();
  if (*state == HostKeyState::kKnown) return {};
  if (*state == HostKeyState::kChanged) {
    return core::Error("the SSH host key of " + name + " has changed (now " + shown.type + " " + shown.fingerprint +
                       "); if the change is expected, remove its lines from " + known_hosts);
  }
  if (!accept) {
    return core::Error("unknown SSH host key of " + name + ": " + shown.type + " " + shown.fingerprint +
                       "; if it is the host's, add the host again with --accept-host-key");
  }
  if (auto recorded = RecordHostKeys(known_hosts, name, *keys); !recorded) return recorded;
  std::cout << "Recorded the SSH host key of " << name << " (" << shown.type << " " << shown.fingerprint << ") in "
            << known_hosts << "\n";
  return {};
}

CommandStatus runHostAdd(const Invocation& invocation) {
  auto settings = LoadCommandSettings();
  if (!settings) return hostFailure("Failed to add host", settings.error());
  config::HostEntry entry{invocation.Args()[0], invocation.Args()[1], invocation.Text("pki-path")};
  config::Config changed = *settings;
  if (auto added = config::AddHost(changed, entry); !added) return hostFailure("Failed to add host", added.error());
  auto uri = config::ParseLibvirtURI(entry.uri);
  if (usesSSH(*uri)) {
    if (auto key = checkHostKey(*uri, config::KnownHostsFile(*settings), invocation.Bool("accept-host-key")); !key) {
      return hostFailure("Failed to add host", key.error());
    }
  }
  // Checked again under the settings file's lock: a host added meanwhile stays.
  if (auto stored = config::UpdateHosts(
          CommandSettingsPath(), [&](std::vector<config::HostEntry>& hosts) { return config::AddHost(hosts, entry); });
      !stored) {
    return hostFailure("Failed to add host", stored.error());
  }
  std::cout << "Host '" << entry.name << "' added successfully\n";
  return CommandStatus::Success();
}

CommandStatus runHostRemove(const Invocation& invocation) {
  auto settings = LoadCommandSettings();
  if (!settings) return hostFailure("Failed to remove host", settings.error());
  const std::string& name = invocation.Args()[0];
  if (auto removed =
          config::UpdateHosts(CommandSettingsPath(),
                              [&](std::vector<config::HostEntry>& hosts) { return config::RemoveHost(hosts, name); });
      !removed) {
    return hostFailure("Failed to remove host", removed.error());
  }
  std::cout << "Host '" << name << "' removed successfully\n";
  return CommandStatus::Success();
}

// libvirt's version number (major * 1000000 + minor * 1000 + release) as
// "major.minor.release"; other texts as they are.
std::string versionText(const std::string& number) {
  if (number.empty() || number.find_first_not_of("0123456789") != std::string::npos || number.size() > 12) {
    return number;
  }
  const unsigned long long value = std::stoull(number);
  return std::to_string(value / 1000000) + "." + std::to_string(value / 1000 % 1000) + "." +
         std::to_string(value % 1000);
}

CommandStatus runHostList(const Invocation& invocation) {
  auto format = OutputFormatOf(invocation);
  if (!format) return UnknownOutputFormat(format.error());
  auto settings = LoadCommandSettings();
  if (!settings) return hostFailure("Failed to list hosts", settings.error());
  const auto states = ReadHostStates(config::ListHosts(*settings), kHostAnswerLimit);
  if (*format == OutputFormat::kJSON) {
    PrintJSONDocument(states);
    return CommandStatus::Success();
  }
  output::TableWriter table;
  table.AddLine("NAME\tURI\tSTATE\tVERSION\tVMS\tRUNNING\tERROR");
  table.AddLine("----\t---\t-----\t-------\t---\t-------\t-----");
  for (const auto& host : states) {
    const bool up = host.State == "up";
    table.AddRow({host.Name, host.URI, host.State, up ? versionText(host.Version) : "-",
                  up ? std::to_string(host.VMs) : "-", up ? std::to_string(host.Running) : "-",
                  host.Error.empty() ? "-" : host.Error});
  }
  table.WriteTo(std::cout);
  return CommandStatus::Success();
}

CommandStatus runHostCheck(const Invocation& invocation, libvirtclient::Client& client) {
  const std::string& name = invocation.Args()[0];
  auto status = client.GetHostStatus();
  if (!status) return hostFailure("Failed to check host " + name, status.error());
  std::cout << "Host " << name << " is up\n"
            << "  Version:    libvirt " << versionText(status->HypervisorVersion) << "\n"
            << "  Host name:  " << status->Hostname << "\n"
            << "  VMs:        " << status->TotalVMs << " (" << status->RunningVMs << " running, " << status->PausedVMs
            << " paused, " << status->ShutOffVMs << " shut off)\n";
  return CommandStatus::Success();
}

}  // namespace

void AddHostCommands(Command& root) {
  Command& host = root.AddGroup({"host", "Manage the libvirt hosts tovik works on", kHostLong});
  host.AddCommand({"add [name] [uri]", "Register a libvirt host", kHostAddLong, ExactArgs(2)}, runHostAdd)
      .AddBoolFlag("accept-host-key", false, "Record the SSH host key of a qemu+ssh host not yet known")
      .AddTextFlag("pki-path", "", "Folder of the client certificates of a qemu+tls host");
  AddOutputFlag(host.AddCommand({"list", "List the registered hosts", kHostListLong, AnyArgs(), {"ls"}}, runHostList));
  host.AddCommand({"remove [name]", "Remove a registered host", kHostRemoveLong, ExactArgs(1), {"rm"}}, runHostRemove);
  host.AddClientCommand({"check [name]", "Connect to a host and show its state", kHostCheckLong, ExactArgs(1)},
                        "Failed to connect to the host", runHostCheck)
      .ConnectTo([](const Invocation& invocation) { return TargetOfHost(invocation.Args()[0]); });
}

}  // namespace tovik::cmd
