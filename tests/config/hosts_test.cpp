#include "config/hosts.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "config/config.h"
#include "config/support/config_test_support.h"
#include "support/temp_dir.h"

namespace tovik::config {
namespace {

using testsupport::ReadFile;
using testsupport::TempDir;
using testsupport::WriteFile;

std::string messageOf(const core::Status& status) { return status ? "" : status.error().message(); }

TEST(HostNameTest, AllowedNames) {
  const struct {
    const char* name;
    bool valid;
  } cases[] = {
      {"peer", true},
      {"a", true},
      {"rack-2-node-10", true},
      {"abcdefghijklmnopqrstuvwxyz012345", true},    // 32
      {"abcdefghijklmnopqrstuvwxyz0123456", false},  // 33
      {"", false},
      {"Peer", false},
      {"peer_1", false},
      {"peer.lan", false},
      {"peer/x", false},
      {"pe er", false},
      {"local", true},  // valid, only reserved
  };
  for (const auto& test_case : cases) {
    const auto status = ValidateHostName(test_case.name);
    EXPECT_EQ(bool(status), test_case.valid) << test_case.name;
    if (!status) {
      EXPECT_EQ(status.error().message(),
                "invalid host name " + std::string(test_case.name) + ": use 1 to 32 of a-z, 0-9 and -");
      EXPECT_EQ(status.error().kind(), core::ErrorKind::kInvalidArgument);
    }
  }
}

TEST(HostURITest, AcceptedAndRefused) {
  const struct {
    const char* uri;
    const char* reason;  // "" when valid
  } cases[] = {
      {"qemu:///system", ""},
      {"test:///default", ""},
      {"test:///var/lib/tovik/node.xml", ""},
      {"qemu+ssh://root@peer.example/system?keyfile=/root/.ssh/id_ed25519", ""},
      {"qemu+tls://10.0.0.5:16514/system", ""},
      {"qemu+tcp://10.254.0.2/system", ""},
      {"qemu://node1/system", ""},
      {"qemu+tcp://[fd00::2]:16509/system", ""},
      {"qemu+unix:///system?socket=/run/libvirt/libvirt-sock", ""},
      {"qemu+libssh://root@peer/system?keyfile=/k&sshauth=privkey", ""},
      {"", "empty"},
      {"qemu", "no driver:// at the start"},
      {"QEMU:///system", "the driver must be letters and digits (such as qemu)"},
      {"qemu+ext:///system?command=/bin/sh", "unknown transport ext (use unix, ssh, libssh, libssh2, tls or tcp)"},
      {"qemu+ssh:///system", "no host for transport ssh"},
      {"qemu+unix://peer/system", "a host with transport unix"},
      {"qemu+tcp://peer", "no path (such as /system)"},
      {"qemu+tcp://peer:0/system", "a bad port"},
      {"qemu+tcp://peer:99999/system", "a bad port"},
      {"qemu+tcp://peer:ab/system", "a bad port"},
      {"qemu+ssh://root@peer/system?no_verify=1",
       "parameter no_verify not allowed (use keyfile, pkipath, socket, mode, sshauth or no_tty)"},
      {"qemu+ssh://peer/system?keyfile=/a&command=/bin/sh",
       "parameter command not allowed (use keyfile, pkipath, socket, mode, sshauth or no_tty)"},
      {"qemu+ssh://peer/system?known_hosts=/tmp/k",
       "parameter known_hosts not allowed (use keyfile, pkipath, socket, mode, sshauth or no_tty)"},
      {"qemu+ssh://peer/system?keyfile=/a&keyfile=/b", "parameter keyfile given twice"},
      {"qemu+ssh://peer/system?keyfile=", "parameter keyfile without a value"},
      {"qemu+ssh://peer/system?keyfile=/a%27b", "characters not allowed in a URI"},
      {"qemu+ssh://peer/system?keyfile=/a'b", "characters not allowed in a URI"},
      {"qemu+tcp://pe er/system", "characters not allowed in a URI"},
      {"qemu+tcp://peer/system\n", "characters not allowed in a URI"},
      {"qemu:///system#x", "characters not allowed in a URI"},
      {"qemu://root@/system", "a user or port without a host"},
  };
  for (const auto& test_case : cases) {
    const auto status = ValidateHostURI(test_case.uri);
    const std::string expected =
        *test_case.reason ? "invalid URI " + std::string(test_case.uri) + ": " + test_case.reason : "";
    EXPECT_EQ(messageOf(status), expected) << test_case.uri;
  }
  EXPECT_EQ(messageOf(ValidateHostURI("test:///" + std::string(1100, 'a'))),
            "invalid URI test:///" + std::string(1100, 'a') + ": longer than 1024 characters");
}

TEST(HostRegistryTest, LocalFirstThenRegisteredInOrder) {
  Config config;
  config.Libvirt.URI = "test:///default";
  ASSERT_TRUE(AddHost(config, {"peer", "qemu+tcp://10.254.0.2/system", ""}));
  ASSERT_TRUE(AddHost(config, {"a", "qemu+tls://a.example/system", "/etc/tovik/pki/a"}));
  const std::vector<HostEntry> expected{{"local", "test:///default", ""},
                                        {"peer", "qemu+tcp://10.254.0.2/system", ""},
                                        {"a", "qemu+tls://a.example/system", "/etc/tovik/pki/a"}};
  EXPECT_EQ(ListHosts(config), expected);
  EXPECT_EQ(FindHost(config, "local")->uri, "test:///default");
  EXPECT_EQ(FindHost(config, "a")->pki_path, "/etc/tovik/pki/a");
  const auto missing = FindHost(config, "nope");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message(), "unknown host nope");
  EXPECT_EQ(missing.error().kind(), core::ErrorKind::kNotFound);
}

TEST(HostRegistryTest, AddRefusals) {
  const struct {
    const char* what;
    HostEntry entry;
    const char* message;
    core::ErrorKind kind;
  } cases[] = {
      {"taken", {"peer", "test:///default", ""}, "host peer already exists", core::ErrorKind::kConflict},
      {"local reserved", {"local", "test:///default", ""}, "host name local is reserved", core::ErrorKind::kConflict},
      {"bad name",
       {"Peer", "test:///default", ""},
       "invalid host name Peer: use 1 to 32 of a-z, 0-9 and -",
       core::ErrorKind::kInvalidArgument},
      {"bad uri",
       {"b", "qemu+ssh:///system", ""},
       "invalid URI qemu+ssh:///system: no host for transport ssh",
       core::ErrorKind::kInvalidArgument},
      {"relative pki path",
       {"b", "qemu+tls://b/system", "pki"},
       "pki_path must be an absolute path: pki",
       core::ErrorKind::kInvalidArgument},
  };
  for (const auto& test_case : cases) {
    Config config;
    ASSERT_TRUE(AddHost(config, {"peer", "qemu+tcp://10.254.0.2/system", ""}));
    const auto status = AddHost(config, test_case.entry);
    ASSERT_FALSE(status) << test_case.what;
    EXPECT_EQ(status.error().message(), test_case.message) << test_case.what;
    EXPECT_EQ(status.error().kind(), test_case.kind) << test_case.what;
    EXPECT_EQ(config.Hosts.size(), 1U) << test_case.what << ": a refused host is not added";
  }
}

TEST(HostRegistryTest, Remove) {
  Config config;
  ASSERT_TRUE(AddHost(config, {"a", "test:///default", ""}));
  ASSERT_TRUE(AddHost(config, {"b", "test:///default", ""}));
  EXPECT_EQ(messageOf(RemoveHost(config, "local")), "host local cannot be removed");
  EXPECT_EQ(messageOf(RemoveHost(config, "c")), "unknown host c");
  ASSERT_TRUE(RemoveHost(config, "a"));
  ASSERT_EQ(ListHosts(config).size(), 2U);
  EXPECT_EQ(ListHosts(config)[1].name, "b");
  EXPECT_EQ(messageOf(RemoveHost(config, "a")), "unknown host a");
}

TEST(HostRegistryTest, SettingsFileRulesAreTheAddRules) {
  const struct {
    std::vector<HostEntry> hosts;
    const char* message;
  } cases[] = {
      {{{"a", "test:///default", ""}, {"b", "qemu+tcp://10.254.0.2/system", ""}}, ""},
      {{{"a", "test:///default", ""}, {"a", "test:///default", ""}}, "hosts: host a already exists"},
      {{{"local", "qemu:///system", ""}}, "hosts: host name local is reserved"},
      {{{"", "qemu:///system", ""}}, "hosts: invalid host name : use 1 to 32 of a-z, 0-9 and -"},
      {{{"a", "", ""}}, "hosts: invalid URI : empty"},
  };
  for (const auto& test_case : cases) {
    Config config;
    config.Hosts = test_case.hosts;
    EXPECT_EQ(messageOf(Validate(config)), test_case.message);
  }
}

TEST(HostRegistryTest, SaveLoadRoundTrip) {
  TempDir dir;
  const std::string path = dir.Join("config.json");
  Config config;
  ASSERT_TRUE(AddHost(config, {"peer", "qemu+ssh://root@10.254.0.2/system?keyfile=/root/k", ""}));
  ASSERT_TRUE(AddHost(config, {"tls-1", "qemu+tls://a.example/system", "/etc/tovik/pki"}));
  ASSERT_TRUE(SaveConfig(config, path));
  const std::string text = ReadFile(path);
  EXPECT_NE(text.find(R"("hosts": [
    {
      "name": "peer",
      "uri": "qemu+ssh://root@10.254.0.2/system?keyfile=/root/k"
    },
    {
      "name": "tls-1",
      "uri": "qemu+tls://a.example/system",
      "pki_path": "/etc/tovik/pki"
    }
  ])"),
            std::string::npos)
      << text;
  const auto loaded = LoadConfig(path, testing::MapEnvironment({}));
  ASSERT_TRUE(loaded) << loaded.error().message();
  EXPECT_EQ(loaded->Hosts, config.Hosts);
  EXPECT_TRUE(Validate(*loaded));

  WriteFile(path, R"({"hosts": [{"name": "x", "uri": 5}]})");
  EXPECT_FALSE(LoadConfig(path, testing::MapEnvironment({})));
}

TEST(KnownHostsFileTest, DefaultAndSetting) {
  Config config;
  EXPECT_EQ(KnownHostsFile(config), "/var/lib/tovik/known_hosts");
  config.Libvirt.KnownHostsFile = "/tmp/t/known_hosts";
  EXPECT_EQ(KnownHostsFile(config), "/tmp/t/known_hosts");
  EXPECT_TRUE(Validate(config));
  config.Libvirt.KnownHostsFile = "known_hosts";
  EXPECT_EQ(messageOf(Validate(config)), "known_hosts_file must be an absolute path: known_hosts");
}

TEST(ConnectionURITest, Rewrites) {
  const struct {
    HostEntry entry;
    const char* expected;
  } cases[] = {
      {{"a", "qemu:///system", ""}, "qemu:///system"},
      {{"a", "qemu+tcp://10.254.0.2/system", ""}, "qemu+tcp://10.254.0.2/system"},
      {{"a", "qemu+ssh://root@h/system?keyfile=/root/k", ""},
       "qemu+libssh://root@h/system?keyfile=/root/k&known_hosts=/var/lib/tovik/known_hosts&known_hosts_verify=normal"},
      {{"a", "qemu+ssh://h:2222/system", ""},
       "qemu+libssh://h:2222/system?known_hosts=/var/lib/tovik/known_hosts&known_hosts_verify=normal"},
      {{"a", "qemu+tls://h/system", "/etc/tovik/pki dir"}, "qemu+tls://h/system?pkipath=/etc/tovik/pki%20dir"},
      {{"a", "qemu://h/system?mode=direct", "/p"}, "qemu://h/system?mode=direct&pkipath=/p"},
      {{"a", "qemu+tcp://h/system", "/p"}, "qemu+tcp://h/system"},
      {{"a", "qemu+libssh2://h/system", ""},
       "qemu+libssh2://h/system?known_hosts=/var/lib/tovik/known_hosts&known_hosts_verify=normal"},
  };
  for (const auto& test_case : cases) {
    EXPECT_EQ(ConnectionURI(test_case.entry), test_case.expected) << test_case.entry.uri;
  }
  EXPECT_EQ(LocalSocketURI("/run/libvirt/libvirt-sock"), "qemu+unix:///system?socket=/run/libvirt/libvirt-sock");
  EXPECT_EQ(LocalSocketURI("/tmp/a&b"), "qemu+unix:///system?socket=/tmp/a%26b");
}

}  // namespace
}  // namespace tovik::config
