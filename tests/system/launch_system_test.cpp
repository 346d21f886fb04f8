// End to end, slow (minutes under software emulation): the full Debian test
// image in the library as "ubuntu-server-template", `tovik vm launch` makes a
// VM whose cloud-init creates "ubuntu" with the injected key, the listing
// shows its address, and `tovik vm ssh` runs commands given on its input.
//
// Skipped with a loud reason when the image is missing or the library already
// holds an "ubuntu-server-template" that is not this test's.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <libvirt/libvirt.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "libvirtclient/client.h"
#include "libvirtclient/errors.h"
#include "support/system_environment.h"
#include "support/test_domain.h"

// Launches a VM with the built tovik program, waits until libvirt reports its address, then logs
// in through the program's ssh command. Each program runs as a child process with its own HOME and
// PATH, which lead it to a fresh key pair and to an ssh wrapper in a scratch folder. SetUp puts
// the template into the library, starts the default network if needed and makes the key, which
// must exist before the launch. TearDown undoes this, and flags in the fixture record what the
// test itself made or started, so that what was there before stays.
extern char** environ;

namespace tovik::testsupport {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

const fs::path kLibrary = libvirtclient::kManagedPoolPath;
const fs::path kTemplate = kLibrary / "ubuntu-server-template";
const std::string kVMName = "tovik-test-launch";

// A file that cannot be opened reads as an empty string.
std::string readFile(const fs::path& path) {
  std::ifstream file(path);
  std::stringstream text;
  text << file.rdbuf();
  return text.str();
}

fs::path debianImage() {
  const char* cache = std::getenv("TOVIK_TEST_CACHE");
  // An empty variable counts as unset; otherwise the result would be a path relative to the
  // working directory.
  return fs::path(cache == nullptr || *cache == '\0' ? "/var/cache/tovik-test" : cache) / "debian-guest.qcow2";
}

struct Outcome {
  // Stays -1 when the program could not be started, and is also -1 when a signal ended it.
  int exit_status = -1;
  std::string out;
};

// Runs a program with the environment given as NAME=value overrides, the
// input from a file (or /dev/null) and standard output captured.
Outcome runWith(std::vector<std::string> words, const std::vector<std::string>& overrides, const fs::path& folder,
                const std::string& input = "") {
  // Both files are reused by each call with the same folder, so such calls must not overlap.
  fs::path in = folder / "in.txt";
  fs::path out = folder / "out.txt";
  std::ofstream(in) << input;
  // Overrides come before the inherited entries because getenv in glibc returns the first match:
  // with two HOME entries, the test's own wins.
  std::vector<std::string> environment = overrides;
  for (char** entry = environ; *entry != nullptr; ++entry) environment.emplace_back(*entry);
  std::vector<char*> argv;
  std::vector<char*> envp;
  // These pointers refer to the strings' own storage, so neither list of strings may change until
  // the spawn is done.
  for (auto& word : words) argv.push_back(word.data());
  for (auto& entry : environment) envp.push_back(entry.data());
  argv.push_back(nullptr);
  envp.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, in.c_str(), O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  Outcome outcome;
  pid_t child = 0;
  // The program name is looked up in the PATH of this process, not in the override. The override
  // matters to what the child starts in turn, which is how tovik comes to the ssh wrapper.
  if (posix_spawnp(&child, argv[0], &actions, nullptr, argv.data(), envp.data()) == 0) {
    int status = 0;
    ::waitpid(child, &status, 0);
    outcome.exit_status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  posix_spawn_file_actions_destroy(&actions);
  // Read after the wait, when the child has written its output. Standard error is not redirected
  // and goes where the test's own goes.
  outcome.out = readFile(out);
  return outcome;
}

// The template and the VM's files are copied or removed directly in the folder, which libvirt
// notices on a refresh. A missing pool is passed over, and its error is cleared so that it does
// not show up in a later message.
void refreshLibrary(virConnectPtr connection) {
  libvirtclient::StoragePoolPtr pool(virStoragePoolLookupByName(connection, libvirtclient::kManagedPoolName));
  if (pool) virStoragePoolRefresh(pool.get(), 0);
  virResetLastError();
}

class LaunchSystemTest : public SystemTest {
 protected:
  void SetUp() override {
    SystemTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    if (!fs::exists(debianImage())) GTEST_SKIP() << "*** SLOW TEST SKIPPED: no " << debianImage() << " ***";
    if (fs::exists(kTemplate)) GTEST_SKIP() << "*** SLOW TEST SKIPPED: " << kTemplate << " exists already ***";
    removeLeftoverVM();  // an earlier run that was cut off
    folder_ = fs::temp_directory_path() / ("tovik-test-launch-" + std::to_string(::getpid()));
    fs::create_directories(folder_ / "home" / ".ssh");
    fs::create_directories(folder_ / "bin");
    fs::copy_file(debianImage(), kTemplate);
    owns_template_ = true;
    refreshLibrary(connection());
    startDefaultNetwork();
    makeKeyAndSSHWrapper();
  }
  void TearDown() override {
    if (connection() == nullptr) return;
    removeLeftoverVM();
    std::error_code ignored;
    if (owns_template_) fs::remove(kTemplate, ignored);
    refreshLibrary(connection());
    if (started_network_) virNetworkDestroy(started_network_.get());
    if (!folder_.empty()) fs::remove_all(folder_, ignored);
  }

  // The launched VM with its disk and seed image.
  void removeLeftoverVM() {
    libvirtclient::DomainPtr domain(virDomainLookupByName(connection(), kVMName.c_str()));
    if (domain) RemoveDomain(domain.get());
    virResetLastError();
    std::error_code ignored;
    fs::remove(kLibrary / (kVMName + "-disk-0.qcow2"), ignored);
    fs::remove(kLibrary / (kVMName + "-cloudinit.iso"), ignored);
  }

  void startDefaultNetwork() {
    libvirtclient::NetworkPtr network(virNetworkLookupByName(connection(), "default"));
    ASSERT_TRUE(network) << libvirtclient::LastError().message();
    // An error gives -1 and not 1, so it falls through to the start below, which then reports the
    // reason.
    if (virNetworkIsActive(network.get()) == 1) return;
    ASSERT_EQ(virNetworkCreate(network.get()), 0) << libvirtclient::LastError().message();
    // Kept just when this test started the network, so TearDown does not stop one that was already
    // running.
    started_network_ = std::move(network);
  }

  // The key pair lives in the test's HOME; the real ssh runs through a
  // wrapper that adds that key and turns off host-key prompts, passing
  // tovik's own three arguments on unchanged.
  void makeKeyAndSSHWrapper() {
    fs::path key = folder_ / "home" / ".ssh" / "id_rsa";
    ASSERT_EQ(
        runWith({"ssh-keygen", "-q", "-t", "rsa", "-b", "2048", "-N", "", "-f", key.string()}, {}, folder_).exit_status,
        0);
    fs::path wrapper = folder_ / "bin" / "ssh";
    // The absolute path to ssh keeps the wrapper from finding itself through PATH. BatchMode makes
    // a refused key fail at once instead of asking for a password, and the timeout limits each
    // connection attempt.
    std::ofstream(wrapper) << "#!/bin/sh\nexec /usr/bin/ssh -o BatchMode=yes -o StrictHostKeyChecking=no "
                           << "-o UserKnownHostsFile=/dev/null -o ConnectTimeout=10 -i '" << key.string()
                           << "' \"$@\"\n";
    // A newly written file is not executable, and the PATH search would pass over it.
    fs::permissions(wrapper, fs::perms(0755));
  }
  std::vector<std::string> environment() const {
    return {"HOME=" + (folder_ / "home").string(), "PATH=" + (folder_ / "bin").string() + ":/usr/bin:/bin"};
  }

  fs::path folder_;
  bool owns_template_ = false;
  libvirtclient::NetworkPtr started_network_;
};

// Asks every 2 seconds for up to 8 minutes and gives the first address listed. A failed query
// counts as an empty list and is tried again; an empty result means a timeout or no client.
std::string waitForAddress(const std::string& name) {
  auto client = libvirtclient::NewClient("qemu:///system", "isos", "templates");
  if (!client) return {};
  auto deadline = Clock::now() + std::chrono::minutes(8);
  while (Clock::now() < deadline) {
    auto vms = (*client)->GetVMSummaries();
    for (const auto& vm : vms ? *vms : std::vector<core::VM_Summary>{}) {
      if (vm.Name == name && vm.IPAddresses && !vm.IPAddresses->empty()) return vm.IPAddresses->front();
    }
    std::this_thread::sleep_for(std::chrono::seconds(2));
  }
  return {};
}

TEST_F(LaunchSystemTest, SlowLaunchedVMBootsAndTakesAnSSHLoginWithTheInjectedKey) {
  Outcome launch = runWith({TOVIK_BINARY_DIR "/tovik", "vm", "launch", kVMName}, environment(), folder_);
  ASSERT_EQ(launch.exit_status, 0) << launch.out;
  // The match points into launch.out, which must stay unchanged while the password is used below.
  std::smatch password;
  ASSERT_TRUE(
      std::regex_search(launch.out, password, std::regex("^Generated secure password: ([A-Za-z0-9_-]{22}==)\n")))
      << launch.out;
  EXPECT_NE(launch.out.find("\nCreating VM '" + kVMName + "' with smart defaults...\n"), std::string::npos);
  EXPECT_NE(launch.out.find("\nVM '" + kVMName + "' created successfully!\nUUID: "), std::string::npos);
  // The captured password must come back unchanged in the closing summary.
  EXPECT_NE(launch.out.find("\nBoot status: Running\nGenerated password: " + password[1].str() +
                            "\n\nSSH ready in a moment...\nUse: tovik vm ssh " + kVMName + "\n"),
            std::string::npos)
      << launch.out;

  std::string address = waitForAddress(kVMName);
  ASSERT_FALSE(address.empty()) << "the guest agent never reported an address";
  Outcome list = runWith({TOVIK_BINARY_DIR "/tovik", "vm", "list"}, environment(), folder_);
  EXPECT_NE(list.out.find(address), std::string::npos) << list.out;

  Outcome ssh;
  auto deadline = Clock::now() + std::chrono::minutes(5);
  // An address can be known before the guest accepts logins, so the command is repeated until it
  // succeeds or 5 minutes have passed. It runs at least once.
  do {
    // The shell in the guest works out 6*7, so "launched-42" in the output shows that the line was
    // executed and not merely echoed.
    ssh = runWith({TOVIK_BINARY_DIR "/tovik", "vm", "ssh", kVMName}, environment(), folder_,
                  "echo launched-$((6*7)); id -un; hostname\n");
  } while (ssh.exit_status != 0 && Clock::now() < deadline);
  EXPECT_EQ(ssh.exit_status, 0) << ssh.out;
  // Searching backwards from position 0 can match just at the start, so this is a prefix test.
  EXPECT_EQ(ssh.out.rfind("Connecting to ubuntu@" + address + "...\n", 0), 0u) << ssh.out;
  EXPECT_NE(ssh.out.find("Welcome to your new Ubuntu VM!\n"), std::string::npos) << ssh.out;  // the login banner
  // The leading line break makes the first answer begin a line of its own, after whatever the
  // login printed.
  const std::string answers = "\nlaunched-42\nubuntu\n" + kVMName + "\n";
  EXPECT_TRUE(ssh.out.ends_with(answers)) << ssh.out;
}

}  // namespace
}  // namespace tovik::testsupport
