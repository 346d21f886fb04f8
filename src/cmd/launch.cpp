#include "cmd/launch.h"

#include <array>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <sstream>

#include "core/secure_random.h"
#include "core/trim.h"
#include "libvirtclient/client.h"
#include "server/vms/validation.h"

namespace tovik::cmd {

namespace {

constexpr const char* kDefaultName = "ubuntu-server";
constexpr const char* kTemplateImage = "ubuntu-server-template";
// LaunchUserData spells this name out in its text instead of using the constant, so a change here
// has to be made there too.
constexpr const char* kLaunchUser = "ubuntu";
// 128 bits of randomness, which encode to 24 characters.
constexpr std::size_t kPasswordBytes = 16;
// A character's position is its six-bit value. The last two are "-" and "_" where standard base64
// has "+" and "/", so the order must not change.
constexpr const char* kBase64URLAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

// Turns key text into a YAML list for the user entry, one item per line that is not blank. The
// indents of 4 and 6 spaces make it a field of that user, so they must match the text in
// LaunchUserData.
std::string authorizedKeysBlock(const std::string& ssh_keys) {
  std::istringstream lines(ssh_keys);
  std::string block;
  std::string line;
  while (std::getline(lines, line)) {
    if (std::string key(core::Trim(line)); !key.empty()) block += "      - " + key + "\n";
  }
  // With no keys even the heading is dropped, since a heading without items would be a null value
  // in YAML.
  return block.empty() ? block : "    ssh_authorized_keys:\n" + block;
}

// An absent name and an empty one, as from launch "", both give the default.
std::string vmName(const Invocation& invocation) {
  const auto& args = invocation.Args();
  return args.empty() || args.front().empty() ? kDefaultName : args.front();
}

core::CloudInitConfig launchCloudInit(const std::string& vm_name, const std::string& password,
                                      const std::string& ssh_keys) {
  core::CloudInitConfig cloud_init;
  cloud_init.CommonFields.Hostname = vm_name;
  cloud_init.CommonFields.Username = kLaunchUser;
  cloud_init.CommonFields.Password = password;
  cloud_init.CommonFields.Packages = std::vector<std::string>{"curl", "git", "vim"};
  cloud_init.CommonFields.NetworkConfig = core::CloudInitNetworkConfig{.UseDHCP = true};
  // The raw text repeats the host name, user, password and packages set above and adds what those
  // fields do not hold here, such as the keys, the banner and the start-up commands.
  cloud_init.RawUserData = LaunchUserData(vm_name, password, ssh_keys);
  return cloud_init;
}

void printResult(const std::string& vm_name, const core::VM_Detailed& vm, const std::string& password) {
  std::cout << "VM '" << vm_name << "' created successfully!\n"
            << "UUID: " << vm.Summary.UUID << "\n"
            << "Boot status: " << vm.Summary.State << "\n"
            << "Generated password: " << password << "\n\n";
  if (vm.Summary.State != "Running") return;
  std::cout << "SSH ready in a moment...\n"
            << "Use: tovik vm ssh " << vm_name << "\n";
}

}  // namespace

std::string EncodeBase64URL(const unsigned char* data, std::size_t size) {
  std::string text;
  for (std::size_t i = 0; i < size; i += 3) {
    // Three bytes are packed into 24 bits, first byte highest, and then read as four six-bit
    // values. Missing bytes at the end count as zero.
    std::uint32_t group = static_cast<std::uint32_t>(data[i]) << 16;
    if (i + 1 < size) group |= static_cast<std::uint32_t>(data[i + 1]) << 8;
    if (i + 2 < size) group |= data[i + 2];
    // n input bytes fill n + 1 characters and the rest is padding. For FB FF the group is FBFF00,
    // its values are 62, 63 and 60, and the output is "-_8=". An empty input never enters the loop
    // and gives "".
    std::size_t characters = std::min<std::size_t>(size - i, 3) + 1;
    for (std::size_t c = 0; c < 4; ++c) {
      text += c < characters ? kBase64URLAlphabet[(group >> (18 - 6 * c)) & 0x3F] : '=';
    }
  }
  return text;
}

core::Result<std::string> GenerateLaunchPassword() {
  std::array<unsigned char, kPasswordBytes> bytes{};
  // A failed read is reported as an error, because the array would otherwise still hold its zeros
  // and encode to a predictable password.
  if (!core::FillRandom(bytes.data(), bytes.size())) return core::Error("random source unavailable");
  return EncodeBase64URL(bytes.data(), bytes.size());
}

std::string ReadLaunchSSHKeys() {
  const char* home = std::getenv("HOME");
  // An unset or empty HOME would make the path start at the root directory, so it is treated as
  // having no key.
  if (home == nullptr || *home == '\0') return {};
  std::ifstream file(std::string(home) + "/.ssh/id_rsa.pub");
  // A missing key file is no error: the VM is then created with password login alone.
  if (!file) return {};
  std::stringstream text;
  text << file.rdbuf();
  return std::string(core::Trim(text.str()));
}

// Joins the text by hand, so the indentation is part of the YAML and has to be kept. The password
// sits in a literal block, where YAML does not interpret it, and its alphabet has no colon that
// could upset the user:password line.
std::string LaunchUserData(const std::string& vm_name, const std::string& password, const std::string& ssh_keys) {
  return "#cloud-config\n"
         "hostname: " +
         vm_name +
         "\n"
         "users:\n"
         "  - name: ubuntu\n"
         "    sudo: ALL=(ALL) NOPASSWD:ALL\n"
         "    groups: sudo\n"
         "    shell: /bin/bash\n"
         "    lock_passwd: false\n" +
         authorizedKeysBlock(ssh_keys) +
         "chpasswd:\n"
         "  list: |\n"
         "    ubuntu:" +
         password +
         "\n"
         "  expire: false\n"
         "packages:\n"
         "  - curl\n"
         "  - git\n"
         "  - vim\n"
         "write_files:\n"
         "  - path: /etc/motd\n"
         "    content: |\n"
         "      Welcome to your new Ubuntu VM!\n"
         "      Created with tovik CLI - the fast path to virtualization.\n"
         "runcmd:\n"
         "  - [ systemctl, enable, ssh ]\n"
         "  - [ ufw, allow, 22 ]\n";
}

// Asks for 4 GiB of memory, 2 CPUs and a 10 GB disk, to be started on creation. The same password
// and keys passed in here end up in the cloud-init part.
core::VMCreationConfig LaunchRequest(const std::string& vm_name, const std::string& password,
                                     const std::string& ssh_keys) {
  return {.Name = vm_name,
          .MemoryMB = 4096,
          .VCPUs = 2,
          .ImageName = kTemplateImage,
          .ImageType = "template",
          .StartOnCreate = true,
          .NetworkName = "default",
          .CloudInit = launchCloudInit(vm_name, password, ssh_keys),
          .DiskPool = "default",
          .DiskSizeGB = 10,
          .EnableCloudInit = true};
}

CommandStatus CheckLaunchName(const Invocation& invocation) {
  // The name is the guest's host name in the user-data: refused before
  // anything is created when it is not a valid one.
  core::CloudInitConfig host_check;
  host_check.CommonFields.Hostname = vmName(invocation);
  if (core::Status valid = server::ValidateCloudInitConfig(host_check); !valid) {
    return CommandStatus::Fatal("Invalid VM name", valid.error());
  }
  return CommandStatus::Success();
}

// Expects CheckLaunchName to have passed, as it does not test the name again before putting it
// into the user-data.
CommandStatus RunLaunch(const Invocation& invocation, libvirtclient::Client& client) {
  const std::string vm_name = vmName(invocation);
  const core::Result<std::string> generated = GenerateLaunchPassword();
  if (!generated) return CommandStatus::Fatal("Failed to generate password", generated.error());
  // Refers into generated, which therefore has to stay alive until the function ends.
  const std::string& password = *generated;
  // Printed before the VM is created, so the password is already on screen if creation fails or is
  // interrupted.
  std::cout << "Generated secure password: " << password << "\n"
            << "Save this password securely - it will be used for the 'ubuntu' user\n\n";
  core::VMCreationConfig request = LaunchRequest(vm_name, password, ReadLaunchSSHKeys());
  // Flushed because CreateVM may take a while, and the message should be visible during it.
  std::cout << "Creating VM '" << vm_name << "' with smart defaults...\n" << std::flush;
  auto vm = client.CreateVM(request);
  if (!vm) return CommandStatus::Fatal("Failed to create VM", vm.error());
  printResult(vm_name, *vm, password);
  return CommandStatus::Success();
}

}  // namespace tovik::cmd
