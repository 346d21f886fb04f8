// The cloud-init generator: for any configuration the user-data document
// parses as YAML, and every value read back is the text that was asked for.
//
// Input: the fields separated by NUL bytes, in this order: host name, user
// name, password, SSH keys, packages (one a line), network ("" none, "dhcp",
// anything else static), IP address, prefix, gateway, DNS servers (one a
// line). Missing fields are empty.

#include <yaml-cpp/yaml.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "core/records.h"
#include "core/trim.h"
#include "core/utf8.h"
#include "libvirtclient/cloudinit/cloud_init.h"

namespace {

using namespace tovik;

std::string document;  // the document under check, shown on failure

[[noreturn]] void fail(const std::string& what) {
  std::fprintf(stderr, "%s\n--- user-data ---\n%s\n---\n", what.c_str(), document.c_str());
  std::abort();
}

std::vector<std::string> splitFields(std::string_view input) {
  std::vector<std::string> fields;
  while (true) {
    std::size_t end = input.find('\0');
    // Request bodies are JSON: their text is always valid UTF-8.
    fields.push_back(core::ReplaceInvalidUTF8(input.substr(0, end)));
    if (end == std::string_view::npos) break;
    input.remove_prefix(end + 1);
  }
  fields.resize(10);
  return fields;
}

std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> found;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) found.push_back(line);
  return found;
}

// The non-empty trimmed lines, as the generator lists SSH keys.
std::vector<std::string> keyLines(const std::string& text) {
  std::vector<std::string> found;
  for (const std::string& line : lines(std::string(core::Trim(text)))) {
    std::string_view key = core::Trim(line);
    if (!key.empty()) found.emplace_back(key);
  }
  return found;
}

core::CloudInitConfig configOf(const std::vector<std::string>& fields) {
  core::CloudInitConfig config;
  core::CloudInitCommonFields& common = config.CommonFields;
  common.Hostname = fields[0];
  common.Username = fields[1];
  common.Password = fields[2];
  common.SSHKeys = fields[3];
  if (!fields[4].empty()) common.Packages = lines(fields[4]);
  if (!fields[5].empty()) {
    core::CloudInitNetworkConfig network;
    network.UseDHCP = fields[5] == "dhcp";
    network.IPAddress = fields[6];
    network.Prefix = static_cast<std::int64_t>(fields[7].size() % 129);
    network.Gateway = fields[8];
    if (!fields[9].empty()) network.DNSServers = lines(fields[9]);
    common.NetworkConfig = network;
  }
  return config;
}

// A scalar reads back as the text; an empty text may read as null.
void expectScalar(const YAML::Node& node, const std::string& expected, const std::string& where) {
  if (!node.IsDefined()) fail(where + ": missing");
  if (node.IsNull() && expected.empty()) return;
  if (!node.IsScalar()) fail(where + ": not a scalar");
  if (node.Scalar() != expected) fail(where + ": read back \"" + node.Scalar() + "\", asked \"" + expected + "\"");
}

void expectList(const YAML::Node& node, const std::vector<std::string>& expected, const std::string& where) {
  if (!node.IsSequence()) fail(where + ": not a sequence");
  if (node.size() != expected.size()) fail(where + ": " + std::to_string(node.size()) + " entries");
  for (std::size_t i = 0; i < expected.size(); ++i)
    expectScalar(node[i], expected[i], where + "[" + std::to_string(i) + "]");
}

void check(const core::CloudInitCommonFields& fields, const YAML::Node& root) {
  if (root.IsNull() && document == "#cloud-config\n") return;  // nothing asked for
  if (!root.IsMap()) fail("root is not a mapping");
  if (!fields.Hostname.empty()) expectScalar(root["hostname"], fields.Hostname, "hostname");
  std::vector<std::string> keys = keyLines(fields.SSHKeys);
  if (!fields.Username.empty()) {
    YAML::Node users = root["users"];
    if (!users.IsSequence() || users.size() != 1) fail("users: not one entry");
    expectScalar(users[0]["name"], fields.Username, "users[0].name");
    if (!keys.empty()) expectList(users[0]["ssh_authorized_keys"], keys, "users[0].ssh_authorized_keys");
  }
  if (!fields.Password.empty()) {
    if (!fields.Username.empty()) {
      expectScalar(root["chpasswd"]["list"], fields.Username + ":" + fields.Password + "\n", "chpasswd.list");
    } else {
      expectScalar(root["password"], fields.Password, "password");
    }
  }
  if (!fields.SSHKeys.empty()) {
    if (keys.empty()) {
      if (!root["ssh_authorized_keys"].IsNull()) fail("ssh_authorized_keys: not empty");
    } else {
      expectList(root["ssh_authorized_keys"], keys, "ssh_authorized_keys");
    }
  }
  if (fields.Packages && !fields.Packages->empty()) expectList(root["packages"], *fields.Packages, "packages");
  if (!fields.NetworkConfig) return;
  const core::CloudInitNetworkConfig& network = *fields.NetworkConfig;
  YAML::Node ens3 = root["network"]["ethernets"]["ens3"];
  if (!ens3.IsMap()) fail("network.ethernets.ens3: not a mapping");
  if (network.UseDHCP) return;
  if (!network.IPAddress.empty()) {
    expectList(ens3["addresses"], {network.IPAddress + "/" + std::to_string(network.Prefix)}, "addresses");
  }
  if (!network.Gateway.empty()) expectScalar(ens3["gateway4"], network.Gateway, "gateway4");
  if (network.DNSServers && !network.DNSServers->empty()) {
    expectList(ens3["nameservers"]["addresses"], *network.DNSServers, "nameservers.addresses");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  core::CloudInitConfig config = configOf(splitFields(input));
  document = libvirtclient::generateUserDataYAML(config);
  YAML::Node root;
  try {
    root = YAML::Load(document);
  } catch (const YAML::Exception& error) {
    fail(std::string("user-data does not parse: ") + error.what());
  }
  try {
    check(config.CommonFields, root);
  } catch (const YAML::Exception& error) {
    fail(std::string("user-data has the wrong shape: ") + error.what());
  }
  std::string meta = libvirtclient::metaDataText(config.CommonFields.Hostname);
  document = meta;
  try {
    YAML::Node read = YAML::Load(meta);
    expectScalar(read["instance-id"], config.CommonFields.Hostname, "instance-id");
  } catch (const YAML::Exception& error) {
    fail(std::string("meta-data does not parse: ") + error.what());
  }
  return 0;
}
