// The command tree in this process over libvirt's test driver: what each
// command writes to standard output and error and the status it returns.

#include <gtest/gtest.h>

#include <iostream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "cmd/root.h"
#include "libvirtclient/client.h"
#include "support/temp_dir.h"

namespace tovik::cmd {
namespace {

std::string nodeURI(const std::string& node_file) {
  return std::string("test://") + TOVIK_SOURCE_DIR + "/tests/libvirtclient/testdata/" + node_file;
}

constexpr const char* kPlainUUID = "4f2b8d1c-7a6e-4c3b-9e1f-5a0d2c8b6e03";  // "plain" in domains_node.xml

struct Outcome {
  // A value no case expects, so an outcome that was never filled in cannot pass.
  int exit_status = -1;
  std::string out;
  std::string err;
  int connections = 0;  // how often the tree asked for a client
};

// Runs the tree with std::cout and std::cerr captured; `connect` opens the
// client over the node file, or fails with `connect_error` when it is given.
Outcome runCommand(const std::vector<std::string>& words, const std::string& node_file,
                   const std::string& connect_error = "") {
  Outcome outcome;
  Connector connect = [&](const ConnectTarget&) -> core::Result<std::unique_ptr<libvirtclient::Client>> {
    ++outcome.connections;
    if (!connect_error.empty()) return core::Error(connect_error);
    return libvirtclient::NewClient(nodeURI(node_file), "isos", "templates");
  };
  std::ostringstream out;
  std::ostringstream err;
  std::streambuf* saved_out = std::cout.rdbuf(out.rdbuf());
  std::streambuf* saved_err = std::cerr.rdbuf(err.rdbuf());
  outcome.exit_status = Run(words, connect);
  std::cout.rdbuf(saved_out);
  std::cerr.rdbuf(saved_err);
  outcome.out = out.str();
  outcome.err = err.str();
  return outcome;
}

// A fatal failure: one log line "YYYY/MM/DD HH:MM:SS <message>".
std::string fatalLine(const std::string& message) {
  // Only a stamp at the start is replaced. Text without one, including empty text, comes back
  // unchanged, so the same comparison serves runs with and without a fatal line.
  std::regex stamp("^[0-9]{4}/[0-9]{2}/[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2} ");
  return std::regex_replace(message, stamp, "<time> ");
}

struct CommandCase {
  // Becomes part of the test's name, so it must be unique and made of letters and digits.
  std::string name;
  std::vector<std::string> words;
  // Empty where no client is opened.
  std::string node_file;
  std::string connect_error;
  int exit_status;
  std::string out;
  std::string err;  // with the time stamp of a fatal line as "<time>"; "*" for any text after the prefix
  // Zero shows that the command finished without asking for libvirt at all.
  int connections;
};

class CommandInProcessTest : public ::testing::TestWithParam<CommandCase> {};

TEST_P(CommandInProcessTest, WritesItsOutputAndReturnsItsStatus) {
  const CommandCase& c = GetParam();
  Outcome outcome = runCommand(c.words, c.node_file, c.connect_error);
  EXPECT_EQ(outcome.exit_status, c.exit_status);
  EXPECT_EQ(outcome.out, c.out);
  // The star stands for a reason whose wording comes from elsewhere. "<time> Failed to start VM:
  // *" compares the 27 characters before the star and then asks only for a newline at the end.
  if (!c.err.empty() && c.err.back() == '*') {
    EXPECT_EQ(fatalLine(outcome.err).rfind(c.err.substr(0, c.err.size() - 1), 0), 0u) << outcome.err;
    EXPECT_EQ(outcome.err.back(), '\n');
  } else {
    EXPECT_EQ(fatalLine(outcome.err), c.err);
  }
  EXPECT_EQ(outcome.connections, c.connections);
}

// The connect failures differ by group: vm says "Failed to connect", storage and network add "to
// libvirt". The size "12Q" is refused with one connection counted, so that command connects even
// when its size is unusable. A missing or empty VM name is refused without connecting, and its
// message goes to standard output, as does the one for an unknown VM in "vm ssh"; the status is
// still 1. Deleting by UUID repeats the word the caller typed, not the VM's name. The cases that
// must not connect carry a connect error, so a stray attempt would fail.
INSTANTIATE_TEST_SUITE_P(
    Commands, CommandInProcessTest,
    ::testing::Values(
        CommandCase{"StartStoppedVM",
                    {"vm", "start", "db-rhel"},
                    "domains_node.xml",
                    "",
                    0,
                    "VM 'db-rhel' started successfully\n",
                    "",
                    1},
        CommandCase{"StartUnknownVM",
                    {"vm", "start", "ghost"},
                    "domains_node.xml",
                    "",
                    1,
                    "",
                    "<time> Failed to start VM: *",
                    1},
        CommandCase{"ForceStopRunningVM",
                    {"vm", "stop", "--force", "plain"},
                    "domains_node.xml",
                    "",
                    0,
                    "VM 'plain' force stopped successfully\n",
                    "",
                    1},
        CommandCase{"DeleteWithForceAsksNothing",
                    {"vm", "delete", "--force", kPlainUUID},
                    "domains_node.xml",
                    "",
                    0,
                    "VM '4f2b8d1c-7a6e-4c3b-9e1f-5a0d2c8b6e03' deleted successfully\n",
                    "",
                    1},
        CommandCase{
            "VMConnectFailure", {"vm", "list"}, "", "no daemon", 1, "", "<time> Failed to connect: no daemon\n", 1},
        CommandCase{"StorageConnectFailure",
                    {"storage", "pool", "list"},
                    "",
                    "no daemon",
                    1,
                    "",
                    "<time> Failed to connect to libvirt: no daemon\n",
                    1},
        CommandCase{"NetworkConnectFailure",
                    {"network", "delete", "x"},
                    "",
                    "no daemon",
                    1,
                    "",
                    "<time> Failed to connect to libvirt: no daemon\n",
                    1},
        CommandCase{"VolumeSizeThatDoesNotParse",
                    {"storage", "volume", "create", "alpha", "v", "--size", "12Q"},
                    "storage_node.xml",
                    "",
                    1,
                    "",
                    "<time> Invalid size format: *",
                    1},
        CommandCase{"VolumeDeleted",
                    {"storage", "volume", "delete", "alpha", "disk-b.raw"},
                    "storage_node.xml",
                    "",
                    0,
                    "Volume 'disk-b.raw' deleted successfully from pool 'alpha'\n",
                    "",
                    1},
        CommandCase{"NetworkStopped",
                    {"network", "stop", "tovik-a"},
                    "networks_node.xml",
                    "",
                    0,
                    "Network 'tovik-a' stopped successfully\n",
                    "",
                    1},
        CommandCase{
            "SSHWithoutNameNeverConnects", {"vm", "ssh"}, "", "no daemon", 1, "Error: VM name required\n", "", 0},
        CommandCase{"ConsoleWithoutNameNeverConnects",
                    {"vm", "console", ""},
                    "",
                    "no daemon",
                    1,
                    "Error: VM name required\n",
                    "",
                    0},
        CommandCase{"SSHToUnknownVM",
                    {"vm", "ssh", "ghost"},
                    "domains_node.xml",
                    "",
                    1,
                    "Error: VM 'ghost' not found\n",
                    "",
                    1},
        CommandCase{"ImageListWithoutServerNeverConnectsToLibvirt",
                    {"image", "list", "--server", "http://127.0.0.1:1"},
                    "",
                    "no daemon",
                    1,
                    "",
                    "<time> Failed to connect to server: *",
                    0}),
    [](const ::testing::TestParamInfo<CommandCase>& info) { return info.param.name; });

TEST(CommandInProcess, GroupHelpNeedsNoClient) {
  // The connector is set to fail, so status 0 together with a count of zero shows that the help is
  // printed without libvirt.
  Outcome outcome = runCommand({"storage"}, "", "no daemon");
  EXPECT_EQ(outcome.exit_status, 0);
  EXPECT_NE(outcome.out.find("Create, delete, resize, and list storage pools and volumes."), std::string::npos)
      << outcome.out;
  EXPECT_EQ(outcome.connections, 0);
}

// serve ends like every command: its status comes back to the caller, the
// process goes on.
TEST(CommandInProcess, ServeWithUnusableSettingsReturnsItsStatus) {
  testsupport::TempDir dir;
  testsupport::WriteFile(dir.Join("config.json"), R"({"logging": {"level": "LOUD"}})", 0600);
  Outcome outcome = runCommand({"serve", "--config", dir.Join("config.json")}, "", "no daemon");
  EXPECT_EQ(outcome.exit_status, 1);
  EXPECT_EQ(fatalLine(outcome.err), "<time> Invalid configuration: invalid log level: LOUD\n");
  EXPECT_EQ(outcome.connections, 0);
}

}  // namespace
}  // namespace tovik::cmd
