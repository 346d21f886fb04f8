#include "cmd/launch.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <string>

#include "libvirtclient/cloudinit/cloud_init.h"
#include "support/run_tovik.h"

namespace tovik::cmd {
namespace {

constexpr const char* kTail =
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

// Ends inside the ubuntu user's entry, so the key list, indented by four spaces, must follow
// directly. The password block starts a new top-level key and would end that entry.
std::string head(const std::string& name) {
  return "#cloud-config\n"
         "hostname: " +
         name +
         "\n"
         "users:\n"
         "  - name: ubuntu\n"
         "    sudo: ALL=(ALL) NOPASSWD:ALL\n"
         "    groups: sudo\n"
         "    shell: /bin/bash\n"
         "    lock_passwd: false\n";
}

std::string passwordBlock(const std::string& password) {
  return "chpasswd:\n  list: |\n    ubuntu:" + password + "\n  expire: false\n";
}

TEST(LaunchUserData, WithoutKeyCarriesPasswordForUbuntu) {
  EXPECT_EQ(LaunchUserData("web", "pw==", ""), head("web") + passwordBlock("pw==") + kTail);
}

TEST(LaunchUserData, KeyIsAuthorizedForUbuntu) {
  // Keys are split at line breaks, blank lines are dropped and outer spaces trimmed, so this input
  // gives two list items.
  EXPECT_EQ(LaunchUserData("web", "pw==", "ssh-rsa AAAA me@host\n\n ssh-ed25519 BBBB two "),
            head("web") +
                "    ssh_authorized_keys:\n"
                "      - ssh-rsa AAAA me@host\n"
                "      - ssh-ed25519 BBBB two\n" +
                passwordBlock("pw==") + kTail);
}

TEST(LaunchUserData, NameIsInsertedExactlyAsTyped) {
  // The first line takes 14 characters and the second 19, both with their line breaks, hence 33.
  EXPECT_EQ(LaunchUserData("My VM: x", "p", "").substr(0, 33), "#cloud-config\nhostname: My VM: x\n");
}

TEST(LaunchRequest, FixedDefaultsAndRawUserDataWins) {
  core::VMCreationConfig request = LaunchRequest("web", "pw", "");
  EXPECT_EQ(request.Name, "web");
  EXPECT_EQ(request.MemoryMB, 4096u);
  EXPECT_EQ(request.VCPUs, 2);
  EXPECT_EQ(request.ImageName, "ubuntu-server-template");
  EXPECT_EQ(request.ImageType, "template");
  EXPECT_TRUE(request.StartOnCreate);
  EXPECT_EQ(request.NetworkName, "default");
  EXPECT_EQ(request.DiskPool, "default");
  EXPECT_EQ(request.DiskSizeGB, 10u);
  EXPECT_TRUE(request.EnableCloudInit);
  ASSERT_TRUE(request.CloudInit);
  const auto& fields = request.CloudInit->CommonFields;
  EXPECT_EQ(fields.Hostname, "web");
  EXPECT_EQ(fields.Username, "ubuntu");
  EXPECT_EQ(fields.Password, "pw");
  EXPECT_EQ(fields.Packages, (std::vector<std::string>{"curl", "git", "vim"}));
  EXPECT_EQ(fields.SSHKeys, "");
  ASSERT_TRUE(fields.NetworkConfig);
  EXPECT_TRUE(fields.NetworkConfig->UseDHCP);
  // The common fields alone would not settle the text; the raw user data must come through
  // unchanged.
  EXPECT_EQ(libvirtclient::generateUserDataYAML(request.CloudInit), LaunchUserData("web", "pw", ""));
}

TEST(LaunchPassword, TwentyFourURLSafeCharactersEndingInPaddingAndNewEachTime) {
  std::set<std::string> seen;
  // 16 bytes are 128 bits, which need 22 characters of 6 bits, and two padding signs fill the last
  // group of four.
  const std::regex form("[A-Za-z0-9_-]{22}==");
  for (int i = 0; i < 50; ++i) {
    core::Result<std::string> generated = GenerateLaunchPassword();
    ASSERT_TRUE(generated) << generated.error().message();
    const std::string& password = *generated;
    EXPECT_TRUE(std::regex_match(password, form)) << password;
    seen.insert(password);
  }
  // A set drops duplicates, so one repeated password would leave fewer than 50.
  EXPECT_EQ(seen.size(), 50u);
}

TEST(LaunchPassword, Base64URLVectors) {
  struct Case {
    std::string bytes;
    std::string text;
  };
  // The bytes fb ff bf split into 62, 63, 62, 63, the two values where the URL alphabet differs
  // from plain Base64. Sixteen ff bytes leave one over after five groups, which encodes as "_w==".
  for (const Case& c :
       {Case{"", ""}, Case{"f", "Zg=="}, Case{"fo", "Zm8="}, Case{"foo", "Zm9v"}, Case{"foobar", "Zm9vYmFy"},
        Case{"\xfb\xff\xbf", "-_-_"}, Case{std::string(16, '\xff'), "_____________________w=="}}) {
    EXPECT_EQ(EncodeBase64URL(reinterpret_cast<const unsigned char*>(c.bytes.data()), c.bytes.size()), c.text);
  }
}

TEST(LaunchSSHKeys, ReadFromHomeWhenPresent) {
  namespace fs = std::filesystem;
  const char* saved = std::getenv("HOME");
  std::string saved_home = saved == nullptr ? "" : saved;
  // The process id keeps test runs going on at the same time out of each other's directory.
  fs::path home = fs::temp_directory_path() / ("tovik-test-home-" + std::to_string(::getpid()));
  fs::create_directories(home / ".ssh");
  ::setenv("HOME", home.c_str(), 1);
  EXPECT_EQ(ReadLaunchSSHKeys(), "");
  std::ofstream(home / ".ssh" / "id_rsa.pub") << "ssh-rsa AAAA me@host\n";
  // The line break at the end of the file is not part of the result.
  EXPECT_EQ(ReadLaunchSSHKeys(), "ssh-rsa AAAA me@host");
  ::setenv("HOME", saved_home.c_str(), 1);
  fs::remove_all(home);
}

}  // namespace
}  // namespace tovik::cmd
