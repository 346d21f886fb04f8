// The VM commands of the real executable on a real shut-off test VM.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <libvirt/libvirt.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>

#include "system/support/system_environment.h"
#include "system/support/test_domain.h"

extern char** environ;

namespace tovik::testsupport {
namespace {

struct Outcome {
  int exit_status = -1;
  std::string out;
};

std::string readAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

std::string tempFile(const std::string& content) {
  char pattern[] = "/tmp/tovik-vm-cmd-sys-XXXXXX";
  int fd = mkstemp(pattern);
  if (fd >= 0) close(fd);
  std::ofstream(pattern, std::ios::binary) << content;
  return pattern;
}

// Runs tovik with the input on standard input; standard error is discarded.
Outcome runTovik(const std::vector<std::string>& args, const std::string& input) {
  const std::string binary = TOVIK_BINARY_DIR "/tovik";
  std::string in_path = tempFile(input);
  std::string out_path = tempFile("");
  std::vector<char*> argv{const_cast<char*>(binary.c_str())};
  for (const auto& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, in_path.c_str(), O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, out_path.c_str(), O_WRONLY | O_TRUNC, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  Outcome run;
  pid_t pid = 0;
  if (posix_spawn(&pid, binary.c_str(), &actions, nullptr, argv.data(), environ) == 0) {
    int status = 0;
    waitpid(pid, &status, 0);
    if (WIFEXITED(status)) run.exit_status = WEXITSTATUS(status);
  }
  posix_spawn_file_actions_destroy(&actions);
  run.out = readAll(out_path);
  std::remove(in_path.c_str());
  std::remove(out_path.c_str());
  return run;
}

std::string uuidOf(virDomainPtr domain) {
  char uuid[VIR_UUID_STRING_BUFLEN] = {};
  virDomainGetUUIDString(domain, uuid);
  return uuid;
}

bool defined(virConnectPtr connection, const std::string& uuid) {
  libvirtclient::DomainPtr domain(virDomainLookupByUUIDString(connection, uuid.c_str()));
  virResetLastError();
  return static_cast<bool>(domain);
}

class VMCommandsSystemTest : public SystemTest {};

TEST_F(VMCommandsSystemTest, DetailsReportOfAShutOffVMWithoutNetworks) {
  auto domain = TestDomain::Define(connection(), {.purpose = "cmd-details", .memory_mib = 256, .vcpus = 1});
  ASSERT_TRUE(domain) << domain.error().message();
  std::string uuid = uuidOf(domain->get());
  Outcome run = runTovik({"vm", "details", uuid}, "");
  ASSERT_EQ(run.exit_status, 0);
  EXPECT_EQ(run.out, "\n=== VM Details: " + domain->name() + " ===\nUUID: " + uuid +
                         "\nState: Shutoff\nMemory: 256 MB\nvCPUs: 1\nOS: hvm\nCPU Usage: 0.0%\n\nDisks:\n  - vda: " +
                         domain->spec().disk.string() + " (disk)\n\n");
}

TEST_F(VMCommandsSystemTest, DeleteAsksAndOnlyYDeletes) {
  auto domain = TestDomain::Define(connection(), {.purpose = "cmd-delete"});
  ASSERT_TRUE(domain) << domain.error().message();
  std::string uuid = uuidOf(domain->get());
  std::string prompt = "Are you sure you want to delete VM '" + uuid + "'? (y/N): ";

  Outcome declined = runTovik({"vm", "delete", uuid}, "yes\n");
  EXPECT_EQ(declined.exit_status, 0);
  EXPECT_EQ(declined.out, prompt + "Cancelled\n");
  EXPECT_TRUE(defined(connection(), uuid));

  Outcome confirmed = runTovik({"vm", "delete", uuid}, "Y\n");
  EXPECT_EQ(confirmed.exit_status, 0);
  EXPECT_EQ(confirmed.out, prompt + "VM '" + uuid + "' deleted successfully\n");
  EXPECT_FALSE(defined(connection(), uuid));
}

TEST_F(VMCommandsSystemTest, StartStopAndAgentStatusByName) {
  auto domain = TestDomain::Define(connection(), {.purpose = "cmd-life", .direct_kernel_boot = true});
  ASSERT_TRUE(domain) << domain.error().message();
  const std::string& name = domain->name();
  EXPECT_EQ(runTovik({"vm", "start", name}, "").out, "VM '" + name + "' started successfully\n");
  EXPECT_EQ(runTovik({"vm", "restart", "--force", name}, "").out, "VM '" + name + "' restarted successfully\n");
  EXPECT_EQ(runTovik({"vm", "stop", "--force", name}, "").out, "VM '" + name + "' force stopped successfully\n");
  Outcome status = runTovik({"vm", "guest-agent", "status", name}, "");
  EXPECT_EQ(status.exit_status, 0);
  EXPECT_EQ(status.out, "Guest Agent Status for VM '" + name + "': Not Available\n") << "a shut-off VM has no agent";
}

}  // namespace
}  // namespace tovik::testsupport
