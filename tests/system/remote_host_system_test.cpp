// A second libvirt host (scripts/peer-host.sh, started by scripts/run-tests.sh)
// registered and used over qemu+tcp and qemu+ssh: `tovik host add`, commands
// with --host, `tovik host check` while the host is up and while its libvirtd
// is down, and the SSH host key tovik's own known-hosts file holds.

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <libvirt/libvirt.h>

#include <algorithm>
#include <regex>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "libvirtclient/handles.h"
#include "support/host_program.h"
#include "support/run_tovik.h"
#include "support/system_environment.h"
#include "support/temp_dir.h"

extern char** environ;

namespace tovik::testsupport {
namespace {

const std::string kPeerScript = std::string(TOVIK_SOURCE_DIR) + "/scripts/peer-host.sh";

struct Captured {
  int exit_status = -1;
  std::string out;
};

// A program's exit status and standard output (error output discarded).
Captured capture(std::vector<std::string> words) {
  Captured captured;
  int ends[2];
  if (::pipe2(ends, O_CLOEXEC) != 0) return captured;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, ends[1], STDOUT_FILENO);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  std::vector<char*> argv;
  for (auto& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);
  pid_t child = 0;
  const int spawned = posix_spawnp(&child, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(ends[1]);
  char buffer[4096];
  for (ssize_t count; spawned == 0 && (count = ::read(ends[0], buffer, sizeof buffer)) > 0;) {
    captured.out.append(buffer, static_cast<std::size_t>(count));
  }
  ::close(ends[0]);
  int status = 0;
  if (spawned == 0 && ::waitpid(child, &status, 0) == child && WIFEXITED(status)) {
    captured.exit_status = WEXITSTATUS(status);
  }
  return captured;
}

// The peer's URI over `transport`; "" when the peer is not up (the script
// checks that the route to it goes through its veth before anyone may send
// anything there).
std::string peerURI(const std::string& transport) {
  Captured uri = capture({"bash", kPeerScript, "uri", transport});
  if (uri.exit_status != 0 || capture({"bash", kPeerScript, "status"}).exit_status != 0) return "";
  while (!uri.out.empty() && uri.out.back() == '\n') uri.out.pop_back();
  return uri.out;
}

std::string fatalText(const RunResult& result) {
  static const std::regex stamp(R"(^\d{4}/\d\d/\d\d \d\d:\d\d:\d\d )");
  return std::regex_replace(result.err, stamp, "");
}

class RemoteHostSystemTest : public ::testing::Test {
 protected:
  void SetUp() override {
    tcp_uri_ = peerURI("tcp");
    ssh_uri_ = peerURI("ssh");
    if (tcp_uri_.empty() || ssh_uri_.empty()) {
      const char* reason = "*** the peer host is not up: start it with `scripts/peer-host.sh start` ***";
      if (SystemEnvironmentRequired()) FAIL() << reason;
      GTEST_SKIP() << reason;
    }
    const auto host_start = tcp_uri_.find("://") + 3;
    address_ = tcp_uri_.substr(host_start, tcp_uri_.find('/', host_start) - host_start);
    WriteFile(settings_, R"({"libvirt": {"known_hosts_file": ")" + known_hosts_ + R"("}})");
  }

  RunResult tovik(const std::vector<std::string>& args) {
    RunOptions options;
    options.env = {{"TOVIK_CONFIG", settings_}, {"TOVIK_LIBVIRT_URI", ""}};
    return RunTovik(args, options);
  }

  // The names of `tovik [--host HOST] vm list -o json`.
  std::vector<std::string> vmNames(const std::string& host) {
    RunResult listed = tovik({"--host", host, "vm", "list", "-o", "json"});
    EXPECT_EQ(listed.exit_status, 0) << listed.err;
    std::vector<std::string> names;
    if (listed.exit_status != 0) return names;
    for (const auto& vm : nlohmann::json::parse(listed.out)) names.push_back(vm["name"]);
    return names;
  }

  std::string tcp_uri_;
  std::string ssh_uri_;
  std::string address_;  // the peer's address, 10.254.N.2
  TempDir dir_;
  std::string settings_ = dir_.Join("config.json");
  std::string known_hosts_ = dir_.Join("known_hosts");
};

// A domain defined (not started) on the peer for the length of a test.
class PeerDomain {
 public:
  explicit PeerDomain(std::string uri) : uri_(std::move(uri)) {
    libvirtclient::ConnectPtr connection(virConnectOpen(uri_.c_str()));
    if (!connection) return;
    const std::string xml = "<domain type='qemu'><name>" + name_ +
                            "</name><memory unit='MiB'>64</memory><os><type arch='x86_64'>hvm</type></os></domain>";
    defined_ = static_cast<bool>(libvirtclient::DomainPtr(virDomainDefineXML(connection.get(), xml.c_str())));
  }
  // Over a connection of its own: the peer's daemon may have been restarted since.
  ~PeerDomain() {
    if (!defined_) return;
    libvirtclient::ConnectPtr connection(virConnectOpen(uri_.c_str()));
    if (!connection) return;
    libvirtclient::DomainPtr domain(virDomainLookupByName(connection.get(), name_.c_str()));
    if (domain) virDomainUndefine(domain.get());
  }
  PeerDomain(const PeerDomain&) = delete;
  PeerDomain& operator=(const PeerDomain&) = delete;

  bool defined() const { return defined_; }
  const std::string& name() const { return name_; }

 private:
  std::string uri_;
  std::string name_ = "tovik-test-remote-" + std::to_string(::getpid());
  bool defined_ = false;
};

// Starts the peer's libvirtd again at the end of the scope, whatever happened.
struct PeerDaemonRestart {
  ~PeerDaemonRestart() { RunProgram({"bash", kPeerScript, "libvirtd", "start"}); }
};

TEST_F(RemoteHostSystemTest, OverTCPCommandsWorkOnThePeerAndCheckSeesItGoDown) {
  RunResult added = tovik({"host", "add", "peer", tcp_uri_});
  ASSERT_EQ(added.exit_status, 0) << added.err;

  PeerDomain domain(tcp_uri_);
  ASSERT_TRUE(domain.defined()) << "cannot define a domain on the peer";
  const auto on_peer = vmNames("peer");
  EXPECT_NE(std::find(on_peer.begin(), on_peer.end(), domain.name()), on_peer.end()) << "not the peer's list";
  RunResult on_local = tovik({"vm", "list", "-o", "json"});
  EXPECT_EQ(on_local.out.find(domain.name()), std::string::npos) << "the peer's domain shows on the local host";

  RunResult up = tovik({"host", "check", "peer"});
  EXPECT_EQ(up.exit_status, 0) << up.err;
  EXPECT_TRUE(std::regex_search(up.out, std::regex(R"(^Host peer is up\n  Version:    libvirt \d+\.\d+\.\d+\n)")))
      << up.out;
  EXPECT_NE(up.out.find(" shut off)"), std::string::npos) << up.out;

  PeerDaemonRestart restart;
  ASSERT_EQ(RunProgram({"bash", kPeerScript, "libvirtd", "stop"}), 0);
  RunResult down = tovik({"host", "check", "peer"});
  EXPECT_EQ(down.exit_status, 1);
  EXPECT_EQ(down.out, "");
  EXPECT_NE(fatalText(down).find("Failed to connect to the host: libvirt connect: virError(Code=38, Domain=7, "
                                 "Message='unable to connect to server at '" +
                                 address_ + ":16509': Connection refused')"),
            std::string::npos)
      << down.err;
  RunResult listed_down = tovik({"--host", "peer", "vm", "list"});
  EXPECT_EQ(listed_down.exit_status, 1);
}

TEST_F(RemoteHostSystemTest, OverSSHOnlyAHostKeyInToviksOwnFileIsTrusted) {
  RunResult refused = tovik({"host", "add", "peer-ssh", ssh_uri_});
  EXPECT_EQ(refused.exit_status, 1);
  const std::string address_pattern = std::regex_replace(address_, std::regex(R"(\.)"), R"(\.)");
  EXPECT_TRUE(std::regex_search(fatalText(refused),
                                std::regex("^Failed to add host: unknown SSH host key of " + address_pattern +
                                           R"(: ssh-ed25519 SHA256:[A-Za-z0-9+/]{43}; if it is the host's, add the )"
                                           R"(host again with --accept-host-key\n$)")))
      << refused.err;
  const std::string before = tovik({"host", "list", "-o", "json"}).out;
  EXPECT_EQ(before.rfind(R"([{"name":"local","uri":"qemu:///system","state":"up",)", 0), 0U) << before;
  EXPECT_EQ(before.find("peer-ssh"), std::string::npos) << "a refused host is not registered: " << before;

  RunResult accepted = tovik({"host", "add", "peer-ssh", ssh_uri_, "--accept-host-key"});
  ASSERT_EQ(accepted.exit_status, 0) << accepted.err;
  EXPECT_EQ(accepted.out.rfind("Recorded the SSH host key of " + address_ + " (ssh-ed25519 SHA256:", 0), 0U)
      << accepted.out;
  EXPECT_EQ(FileMode(known_hosts_), 0600);
  const std::string recorded = ReadFile(known_hosts_);
  EXPECT_EQ(recorded.rfind(address_ + " ssh-ed25519 ", 0), 0U) << recorded;

  PeerDomain domain(tcp_uri_);
  ASSERT_TRUE(domain.defined());
  const auto on_peer = vmNames("peer-ssh");
  EXPECT_NE(std::find(on_peer.begin(), on_peer.end(), domain.name()), on_peer.end());
  const std::string after = tovik({"host", "list", "-o", "json"}).out;
  EXPECT_NE(after.find(R"({"name":"peer-ssh","uri":")" + ssh_uri_ + R"(","state":"up",)"), std::string::npos) << after;
  RunResult up = tovik({"host", "check", "peer-ssh"});
  EXPECT_EQ(up.exit_status, 0) << up.err;
  EXPECT_EQ(up.out.rfind("Host peer-ssh is up\n", 0), 0U) << up.out;

  // Another key under the peer's name: the transport refuses the host (it
  // reads tovik's file, not ~/.ssh/known_hosts, and never accepts by itself).
  WriteFile(known_hosts_,
            address_ + " ssh-ed25519 AAAAC3NzaC1lZDI1NTE5AAAAIHekG5Y57wrf4cwpATTxrU6ca98uZNCz2gZYU+nVJnEZ\n", 0600);
  RunResult changed = tovik({"host", "check", "peer-ssh"});
  EXPECT_EQ(changed.exit_status, 1);
  EXPECT_NE(changed.err.find("Failed to connect to the host: libvirt connect: "), std::string::npos) << changed.err;
  RunResult again = tovik({"host", "add", "peer-ssh2", ssh_uri_, "--accept-host-key"});
  EXPECT_EQ(again.exit_status, 1);
  EXPECT_NE(fatalText(again).find("the SSH host key of " + address_ + " has changed"), std::string::npos) << again.err;
}

TEST_F(RemoteHostSystemTest, OverTLSTheEntrysCertificateFolderIsUsed) {
  const std::string line = peerURI("tls");
  const auto space = line.find(' ');
  ASSERT_NE(space, std::string::npos) << line;
  const std::string uri = line.substr(0, space);
  const std::string pki_path = line.substr(space + 1);

  RunResult added = tovik({"host", "add", "peer-tls", uri, "--pki-path", pki_path});
  ASSERT_EQ(added.exit_status, 0) << added.err;
  const auto stored = nlohmann::json::parse(ReadFile(settings_))["hosts"][0];
  EXPECT_EQ(stored["pki_path"], pki_path);
  PeerDomain domain(tcp_uri_);
  ASSERT_TRUE(domain.defined());
  const auto on_peer = vmNames("peer-tls");
  EXPECT_NE(std::find(on_peer.begin(), on_peer.end(), domain.name()), on_peer.end());

  // The same host without the folder: libvirt looks in its default one,
  // which holds no certificate of the peer's CA.
  ASSERT_EQ(tovik({"host", "add", "peer-tls-default", uri}).exit_status, 0);
  RunResult refused = tovik({"host", "check", "peer-tls-default"});
  EXPECT_EQ(refused.exit_status, 1);
  EXPECT_NE(refused.err.find("Failed to connect to the host: libvirt connect: "), std::string::npos) << refused.err;
}

}  // namespace
}  // namespace tovik::testsupport
