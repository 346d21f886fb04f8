#include "libvirtclient/cloud_init.h"

#include "core/trim.h"

#include <sstream>
#include <string_view>

namespace tovik::libvirtclient {

namespace {

void writeUser(std::ostringstream& out, const std::string& username) {
  out << "users:\n"
      << "  - name: " << username << "\n"
      << "    sudo: ALL=(ALL) NOPASSWD:ALL\n"
      << "    groups: users, admin\n"
      << "    shell: /bin/bash\n"
      << "    lock_passwd: false\n";
}

void writePassword(std::ostringstream& out, const std::string& username, const std::string& password) {
  if (!username.empty()) {
    out << "chpasswd:\n"
        << "  list: |\n"
        << "    " << username << ":" << password << "\n"
        << "  expire: false\n";
    return;
  }
  out << "password: " << password << "\n"
      << "chpasswd:\n"
      << "  expire: false\n"
      << "ssh_pwauth: true\n";
}

void writeSSHKeys(std::ostringstream& out, const std::string& keys) {
  out << "ssh_authorized_keys:\n";
  std::istringstream lines{std::string(core::Trim(keys))};
  std::string line;
  while (std::getline(lines, line)) {
    std::string_view key = core::Trim(line);
    if (!key.empty()) out << "  - " << key << "\n";
  }
}

void writeStaticNetwork(std::ostringstream& out, const core::CloudInitNetworkConfig& network) {
  out << "      dhcp4: false\n";
  if (!network.IPAddress.empty()) out << "      addresses: [" << network.IPAddress << "/" << network.Prefix << "]\n";
  if (!network.Gateway.empty()) out << "      gateway4: " << network.Gateway << "\n";
  if (!network.DNSServers || network.DNSServers->empty()) return;
  out << "      nameservers:\n"
      << "        addresses:\n";
  for (const std::string& server : *network.DNSServers) out << "          - " << server << "\n";
}

void writeNetwork(std::ostringstream& out, const core::CloudInitNetworkConfig& network) {
  out << "network:\n"
      << "  version: 2\n"
      << "  ethernets:\n"
      << "    ens3:\n";
  // DHCP wins: address, gateway and DNS servers are then ignored even when set.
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
  if (!fields.Hostname.empty()) out << "hostname: " << fields.Hostname << "\n";
  if (!fields.Username.empty()) writeUser(out, fields.Username);
  if (!fields.Password.empty()) writePassword(out, fields.Username, fields.Password);
  if (!fields.SSHKeys.empty()) writeSSHKeys(out, fields.SSHKeys);
  if (fields.NetworkConfig) writeNetwork(out, *fields.NetworkConfig);
  return out.str();
}

std::string metaDataText(const std::string& vm_name) {
  return "instance-id: " + vm_name + "\nlocal-hostname: " + vm_name + "\n";
}

std::string seedImagePath(const std::string& images_directory, const std::string& vm_name) {
  // The file name must agree with kSeedSuffix in vm_delete_disks.cpp; otherwise deleting the VM
  // would leave its seed image behind.
  return images_directory + "/" + vm_name + "-cloudinit.iso";
}

}  // namespace tovik::libvirtclient
