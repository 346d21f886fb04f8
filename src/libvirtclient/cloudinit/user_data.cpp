#include "libvirtclient/cloudinit/cloud_init.h"

#include "core/trim.h"

#include <sstream>
#include <string_view>
#include <vector>

#include "libvirtclient/cloudinit/yaml_scalar.h"

namespace tovik::libvirtclient {

namespace {

// The non-empty lines of the key text, trimmed.
std::vector<std::string> sshKeyLines(const std::string& keys) {
  std::vector<std::string> found;
  std::istringstream lines{std::string(core::Trim(keys))};
  std::string line;
  while (std::getline(lines, line)) {
    std::string_view key = core::Trim(line);
    if (!key.empty()) found.emplace_back(key);
  }
  return found;
}

// The user's own entry also carries the keys: a users list without
// "default" leaves the distribution's user, the only one the top-level keys
// reach, out.
void writeUser(std::ostringstream& out, const std::string& username, const std::vector<std::string>& keys) {
  out << "users:\n"
      << "  - name: " << yamlScalar(username) << "\n"
      << "    sudo: ALL=(ALL) NOPASSWD:ALL\n"
      << "    groups: users, admin\n"
      << "    shell: /bin/bash\n"
      << "    lock_passwd: false\n";
  if (keys.empty()) return;
  out << "    ssh_authorized_keys:\n";
  for (const std::string& key : keys) out << "      - " << yamlScalar(key) << "\n";
}

// The chpasswd list is a literal block where its line can stand as it is,
// else the same text as a quoted scalar.
void writePassword(std::ostringstream& out, const std::string& username, const std::string& password) {
  if (!username.empty()) {
    const std::string line = username + ":" + password;
    out << "chpasswd:\n";
    if (yamlLiteralLineSafe(line)) {
      out << "  list: |\n"
          << "    " << line << "\n";
    } else {
      out << "  list: " << yamlScalar(line + "\n") << "\n";
    }
    out << "  expire: false\n";
    return;
  }
  out << "password: " << yamlScalar(password) << "\n"
      << "chpasswd:\n"
      << "  expire: false\n"
      << "ssh_pwauth: true\n";
}

void writeSSHKeys(std::ostringstream& out, const std::vector<std::string>& keys) {
  out << "ssh_authorized_keys:\n";
  for (const std::string& key : keys) out << "  - " << yamlScalar(key) << "\n";
}

void writePackages(std::ostringstream& out, const std::vector<std::string>& packages) {
  out << "packages:\n";
  for (const std::string& name : packages) out << "  - " << yamlScalar(name) << "\n";
}

void writeStaticNetwork(std::ostringstream& out, const core::CloudInitNetworkConfig& network) {
  out << "      dhcp4: false\n";
  if (!network.IPAddress.empty()) {
    out << "      addresses: [" << yamlFlowScalar(network.IPAddress + "/" + std::to_string(network.Prefix)) << "]\n";
  }
  if (!network.Gateway.empty()) out << "      gateway4: " << yamlScalar(network.Gateway) << "\n";
  if (!network.DNSServers || network.DNSServers->empty()) return;
  out << "      nameservers:\n"
      << "        addresses:\n";
  for (const std::string& server : *network.DNSServers) out << "          - " << yamlScalar(server) << "\n";
}

void writeNetwork(std::ostringstream& out, const core::CloudInitNetworkConfig& network) {
  out << "network:\n"
      << "  version: 2\n"
      << "  ethernets:\n"
      << "    ens3:\n";
  if (network.UseDHCP) {
    out << "      dhcp4: true\n";
    return;
  }
  writeStaticNetwork(out, network);
}

}  // namespace

std::string generateUserDataYAML(const std::optional<core::CloudInitConfig>& config) {
  if (!config) return {};
  if (!config->RawUserData.empty()) return config->RawUserData;
  const core::CloudInitCommonFields& fields = config->CommonFields;
  std::ostringstream out;
  out << "#cloud-config\n";
  std::vector<std::string> keys = sshKeyLines(fields.SSHKeys);
  if (!fields.Hostname.empty()) out << "hostname: " << yamlScalar(fields.Hostname) << "\n";
  if (!fields.Username.empty()) writeUser(out, fields.Username, keys);
  if (!fields.Password.empty()) writePassword(out, fields.Username, fields.Password);
  if (!fields.SSHKeys.empty()) writeSSHKeys(out, keys);
  if (fields.Packages && !fields.Packages->empty()) writePackages(out, *fields.Packages);
  if (fields.NetworkConfig) writeNetwork(out, *fields.NetworkConfig);
  return out.str();
}

std::string metaDataText(const std::string& vm_name) {
  std::string name = yamlScalar(vm_name);
  return "instance-id: " + name + "\nlocal-hostname: " + name + "\n";
}

std::string seedImagePath(const std::string& images_directory, const std::string& vm_name) {
  return images_directory + "/" + vm_name + "-cloudinit.iso";
}

}  // namespace tovik::libvirtclient
