// The command tree, run through the real executable.

#include <gtest/gtest.h>

#include <ostream>
#include <regex>

#include "support/case_name.h"
#include "support/run_tovik.h"

namespace tovik::cmd {
namespace {

using testsupport::Lines;
using testsupport::RunResult;
using testsupport::RunTovik;

// For messages only: words are joined with single blanks and no quoting, so an empty argument
// shows as nothing but an extra blank.
std::string joined(const std::vector<std::string>& args) {
  std::string text = "tovik";
  for (const auto& arg : args) text += " " + arg;
  return text;
}

// A command-line error: the message, the usage, the message again; nothing on stdout.
struct ErrorCase {
  std::vector<std::string> args;
  // Without the "Error: " prefix, which the test adds to both the first and the last line.
  std::string message;
  // Without the two leading blanks, which the test adds. It names the command that refused the
  // words, by its full name even when an alias was typed: "storage volume ls" is answered with
  // "tovik storage volume list".
  std::string usage_line;  // the "Usage:" line after it
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// ErrorCase; otherwise a failing parameter is printed as raw bytes.
void PrintTo(const ErrorCase& c, std::ostream* out) { *out << joined(c.args); }

class CommandLineErrorTest : public ::testing::TestWithParam<ErrorCase> {};

TEST_P(CommandLineErrorTest, PrintsMessageUsageAndMessageAgain) {
  const ErrorCase& c = GetParam();
  RunResult result = RunTovik(c.args);
  // Adds the command and its standard error to every failure reported below.
  SCOPED_TRACE(joined(c.args) + "\n" + result.err);
  EXPECT_EQ(result.exit_status, 1);
  EXPECT_EQ(result.out, "");
  std::vector<std::string> lines = Lines(result.err);
  // Four lines are the least a report can have: message, "Usage:", usage line and message again.
  // The check is fatal because fixed indexes are read next. What stands between the third line and
  // the last is not compared.
  ASSERT_GE(lines.size(), 4U);
  EXPECT_EQ(lines.front(), "Error: " + c.message);
  EXPECT_EQ(lines[1], "Usage:");
  EXPECT_EQ(lines[2], "  " + c.usage_line);
  EXPECT_EQ(lines.back(), "Error: " + c.message);
}

// Each case is resolved to a command first, and the words left over are counted: "storage volume
// resize default myvolume" leaves two where resize needs three. In the "--name=" case, a and b
// both remain and the count fails; had the flag taken a as its value, only b would be left and the
// count would pass. A bad flag is reported by the command reached so far, so "vm -x" shows the
// usage of the vm group and a bare "--socket" that of the root. The index in a test's name keeps
// names unique whatever CaseName returns.
INSTANTIATE_TEST_SUITE_P(
    Cases, CommandLineErrorTest,
    ::testing::Values(
        ErrorCase{{"vm", "start"}, "accepts 1 arg(s), received 0", "tovik vm start [name] [flags]"},
        ErrorCase{{"vm", "start", "a", "b"}, "accepts 1 arg(s), received 2", "tovik vm start [name] [flags]"},
        ErrorCase{{"vm", "details"}, "accepts 1 arg(s), received 0", "tovik vm details [name] [flags]"},
        ErrorCase{{"vm", "guest-agent", "status"},
                  "accepts 1 arg(s), received 0",
                  "tovik vm guest-agent status [name] [flags]"},
        ErrorCase{{"storage", "volume", "resize", "default", "myvolume"},
                  "accepts 3 arg(s), received 2",
                  "tovik storage volume resize [pool-name] [volume-name] [new-size] [flags]"},
        ErrorCase{{"storage", "volume", "ls"},
                  "accepts 1 arg(s), received 0",
                  "tovik storage volume list [pool-name] [flags]"},
        ErrorCase{{"snapshot", "revert", "web"},
                  "accepts 2 arg(s), received 1",
                  "tovik snapshot revert [vm-name] [snapshot-name] [flags]"},
        ErrorCase{{"image", "status", "a", "b"},
                  "accepts at most 1 arg(s), received 2",
                  "tovik image status [image-id] [flags]"},
        ErrorCase{{"image", "download"}, "accepts 1 arg(s), received 0", "tovik image download [image-id] [flags]"},
        // A later word that names a sibling command is an argument.
        ErrorCase{
            {"network", "delete", "a", "list"}, "accepts 1 arg(s), received 2", "tovik network delete [name] [flags]"},
        // "++" is an ordinary argument; "--name=" takes the empty value, not the next word.
        ErrorCase{{"vm", "details", "++", "x"}, "accepts 1 arg(s), received 2", "tovik vm details [name] [flags]"},
        ErrorCase{{"snapshot", "create", "--name=", "a", "b"},
                  "accepts 1 arg(s), received 2",
                  "tovik snapshot create [vm-name] [flags]"},
        ErrorCase{{"snapshot", "create", "web"},
                  "required flag(s) \"name\" not set",
                  "tovik snapshot create [vm-name] [flags]"},
        // The count is checked before the required flag.
        ErrorCase{{"snapshot", "create"}, "accepts 1 arg(s), received 0", "tovik snapshot create [vm-name] [flags]"},
        ErrorCase{{"vm", "list", "--bogus"}, "unknown flag: --bogus", "tovik vm list [flags]"},
        ErrorCase{{"vm", "list", "--bogus=1"}, "unknown flag: --bogus", "tovik vm list [flags]"},
        // A flag of a sibling is unknown here.
        ErrorCase{{"vm", "start", "web", "--force"}, "unknown flag: --force", "tovik vm start [name] [flags]"},
        ErrorCase{{"vm", "-x"}, "unknown shorthand flag: 'x' in -x", "tovik vm [command]"},
        ErrorCase{{"snapshot", "create", "web", "--name"},
                  "flag needs an argument: --name",
                  "tovik snapshot create [vm-name] [flags]"},
        ErrorCase{{"--socket"}, "flag needs an argument: --socket", "tovik [command]"},
        ErrorCase{
            {"vm", "stop", "web", "--force=maybe"},
            "invalid argument \"maybe\" for \"--force\" flag: strconv.ParseBool: parsing \"maybe\": invalid syntax",
            "tovik vm stop [name] [flags]"}),
    [](const auto& info) { return std::to_string(info.index) + "_" + testsupport::CaseName(info.param.args); });

TEST(UnknownCommandTest, WordAfterRootNamingNoCommand) {
  // Only the first word matters: valid command names after it, or even -h, leave the error
  // unchanged.
  for (const auto& args : std::vector<std::vector<std::string>>{{"bogus"}, {"bogus", "vm", "list"}, {"bogus", "-h"}}) {
    RunResult result = RunTovik(args);
    SCOPED_TRACE(joined(args));
    EXPECT_EQ(result.exit_status, 1);
    EXPECT_EQ(result.out, "");
    // Compared as a whole, so this also shows that a word far from every command name gets no
    // suggestions.
    EXPECT_EQ(result.err,
              "Error: unknown command \"bogus\" for \"tovik\"\n"
              "Run 'tovik --help' for usage.\n"
              "Error: unknown command \"bogus\" for \"tovik\"\n");
  }
}

// Words close to command names (two edits or a beginning) carry suggestions in the message.
TEST(UnknownCommandTest, CloseWordsCarrySuggestions) {
  struct SuggestionCase {
    std::string word;
    // One line for each suggestion, a tab in front, in the order printed.
    std::string suggestions;
  };
  // "stor" is three letters short of storage, so only the rule for beginnings finds it, while
  // "netwrk" is no beginning but just one edit away. "s" meets both rules: it begins serve,
  // snapshot and storage, and it becomes vm with one replacement and one insertion.
  for (const auto& c : std::vector<SuggestionCase>{{"vms", "\tvm\n"},
                                                   {"VM", "\tvm\n"},
                                                   {"stor", "\tstorage\n"},
                                                   {"netwrk", "\tnetwork\n"},
                                                   {"s", "\tserve\n\tsnapshot\n\tstorage\n\tvm\n"}}) {
    RunResult result = RunTovik({c.word});
    SCOPED_TRACE(c.word);
    // The suggestions and the blank line after them belong to the message, so they appear twice,
    // before and after the help hint.
    const std::string message =
        "Error: unknown command \"" + c.word + "\" for \"tovik\"\n\nDid you mean this?\n" + c.suggestions + "\n";
    EXPECT_EQ(result.exit_status, 1);
    EXPECT_EQ(result.err, message + "Run 'tovik --help' for usage.\n" + message);
  }
}

// Help on standard output, exit status 0, nothing on standard error.
struct HelpCase {
  std::vector<std::string> args;
  // Compared with the whole first line of the output.
  std::string first_line;
  // Pieces that may stand anywhere and in any order; an empty list leaves the first line as the
  // only check of the text. A piece that ends in a newline also fixes where its line ends.
  std::vector<std::string> contains;
};

void PrintTo(const HelpCase& c, std::ostream* out) { *out << joined(c.args); }

class HelpTest : public ::testing::TestWithParam<HelpCase> {};

TEST_P(HelpTest, PrintsHelpAndSucceeds) {
  const HelpCase& c = GetParam();
  RunResult result = RunTovik(c.args);
  SCOPED_TRACE(joined(c.args) + "\n" + result.out + result.err);
  EXPECT_EQ(result.exit_status, 0);
  EXPECT_EQ(result.err, "");
  std::vector<std::string> lines = Lines(result.out);
  // Fatal, because front() of an empty list is undefined.
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.front(), c.first_line);
  for (const auto& text : c.contains) EXPECT_NE(result.out.find(text), std::string::npos) << text;
}

constexpr const char* kSocketLine =
    "      --socket string    Path to the libvirt socket (default \"/var/run/libvirt/libvirt-sock\")\n";
constexpr const char* kHostLines =
    "  -c, --connect string   libvirt URI to work on instead of a host of the registry\n"
    "      --host string      Host of the registry to work on (tovik host list) (default \"local\")\n";

INSTANTIATE_TEST_SUITE_P(
    Cases, HelpTest,
    ::testing::Values(
        HelpCase{{},
                 "tovik is a modern, self-contained KVM management tool.",
                 {"Usage:\n  tovik [command]\n", "  vm          Manage virtual machines\n",
                  "  api-key     Show the API key for authentication\n", kSocketLine}},
        HelpCase{{"--help"}, "tovik is a modern, self-contained KVM management tool.", {"Available Commands:"}},
        HelpCase{{"vm"},
                 "tovik vm provides commands to create, list, connect, and manage VMs efficiently",
                 {"  tovik vm [command]\n", "  guest-agent Manage guest agent\n",
                  "  console     Attach to VM serial console\n", "Global Flags:\n", kSocketLine, kHostLines}},
        // A first word naming no sub-command below the root shows the group's help.
        HelpCase{
            {"vm", "bogus"}, "tovik vm provides commands to create, list, connect, and manage VMs efficiently", {}},
        HelpCase{{"vm", "guest-agent"}, "Commands to interact with the QEMU guest agent", {"  status "}},
        HelpCase{{"storage", "volume", "nothing", "here"}, "Create, delete, resize, and list storage volumes.", {}},
        HelpCase{{"storage"}, "Create, delete, resize, and list storage pools and volumes.", {"  pool ", "  volume "}},
        HelpCase{{"snapshot"}, "Create, list, and manage VM snapshots for quick VM templating.", {}},
        HelpCase{{"network"}, "Create, delete, start, stop, and list virtual networks.", {}},
        HelpCase{{"image"}, "tovik image provides commands to browse, download, and manage cloud images", {}},
        HelpCase{{"vm", "stop", "-h"},
                 "Stop a virtual machine",
                 {"  tovik vm stop [name] [flags]\n", "--force   Force stop (equivalent to power off)\n", kSocketLine}},
        // Help wins over the argument count.
        HelpCase{{"vm", "start", "a", "b", "--help"}, "Start a virtual machine", {}},
        HelpCase{{"network", "ls", "--help"},
                 "List all virtual networks with their status and configuration.",
                 {"Aliases:\n  list, ls\n", "--format string   Output format (table, json) (default \"table\")"}},
        HelpCase{{"storage", "pool", "ls", "-h"}, "List all storage pools with their status and capacity.", {}},
        HelpCase{{"storage", "volume", "ls", "-h"}, "List all volumes in the specified storage pool.", {}},
        HelpCase{{"help", "storage", "volume", "create"},
                 "Create a new storage volume in the specified pool.",
                 {"--size string     Size of the volume (e.g., 10G, 1024M) (default \"10G\")",
                  "--format string   Format of the volume (qcow2, raw) (default \"qcow2\")"}},
        HelpCase{{"network", "create", "-h"},
                 "Create a new virtual network with the specified configuration.",
                 {"      --dhcp            Enable DHCP for the network (default true)\n",
                  "      --subnet string   Subnet for the network (e.g., 192.168.100.0/24)\n"}},
        HelpCase{{"snapshot", "create", "--socket", "/x", "-h"},
                 "Create a snapshot of a VM that can be used as a template.",
                 {"--name string          Snapshot name (required)\n"}},
        HelpCase{{"image", "download", "-h"},
                 "Download a cloud image from the repository",
                 {"--wait            Wait for download to complete\n", "(default \"http://localhost:5550\")"}},
        HelpCase{{"serve", "-h"},
                 "Start the Tovik web server with authentication.",
                 {"--passphrase string        Web UI passphrase (will be hashed)\n",
                  "--passphrase-file string   Read the web UI passphrase from the first line of this file\n",
                  "--set-passphrase           Interactively set web UI passphrase\n",
                  "--tls-self-signed          Serve HTTPS with a self-signed certificate made beside the settings\n",
                  "--config string            Settings file (default $TOVIK_CONFIG, else ~/.tovik/config.json)\n",
                  "--check-config             Check the settings file and its TLS files, then exit (0 when usable)\n"}},
        // The help command shows the deepest command its words name.
        HelpCase{{"help", "vm", "bogus"},
                 "tovik vm provides commands to create, list, connect, and manage VMs efficiently",
                 {}},
        HelpCase{{"help", "vm", "start", "extra"}, "Start a virtual machine", {"  tovik vm start [name] [flags]\n"}},
        HelpCase{{"vm", "launch", "-h"},
                 "tovik vm launch [name] creates a new VM with sensible defaults:",
                 {"  • Auto-starts and ready for SSH\n"}}),
    [](const auto& info) { return std::to_string(info.index) + "_" + testsupport::CaseName(info.param.args); });

// Words of `help` naming no command below the root: the topics and the root's
// usage on standard error, exit status 0.
TEST(HelpTopicTest, UnknownTopicPrintsTheRootUsage) {
  struct TopicCase {
    std::vector<std::string> args;
    std::string first_line;
  };
  // The second case lists vm although it is a command: once the first word fails, all the words
  // are reported as the topic, each in backquotes.
  for (const auto& c : std::vector<TopicCase>{{{"help", "bogus"}, "Unknown help topic [`bogus`]"},
                                              {{"help", "bogus", "vm"}, "Unknown help topic [`bogus` `vm`]"}}) {
    RunResult result = RunTovik(c.args);
    SCOPED_TRACE(joined(c.args) + "\n" + result.err);
    // Zero here, while the same unknown word without "help" in front ends with status 1.
    EXPECT_EQ(result.exit_status, 0);
    EXPECT_EQ(result.out, "");
    std::vector<std::string> lines = Lines(result.err);
    // Fatal, because the next three checks read lines by index.
    ASSERT_GE(lines.size(), 3U);
    EXPECT_EQ(lines[0], c.first_line);
    EXPECT_EQ(lines[1], "Usage:");
    EXPECT_EQ(lines[2], "  tovik [command]");
  }
}

// What a listing starts with: a blank line, the title between two rules of 80 equals signs, and
// another blank line.
std::string banner() {
  return "\n" + std::string(80, '=') + "\nVirtual Machines Status\n" + std::string(80, '=') + "\n\n";
}

// Either the listing or the connect failure, depending on the host's libvirt.
void expectListingOrConnectFailure(const RunResult& result) {
  // The exit status picks the set of checks, so a run that mixes the two outcomes fails, such as
  // status 0 with text on standard error.
  if (result.exit_status == 0) {
    EXPECT_EQ(result.err, "");
    // Searching backwards from position 0 can match only at the start, so this tests for a prefix.
    EXPECT_EQ(result.out.rfind(banner(), 0), 0U) << result.out;
    std::string closing = "\n" + std::string(80, '=') + "\n";
    // Fatal, because a shorter output would make the subtraction below wrap around and substr
    // throw.
    ASSERT_GE(result.out.size(), closing.size());
    EXPECT_EQ(result.out.substr(result.out.size() - closing.size()), closing);
    return;
  }
  EXPECT_EQ(result.exit_status, 1);
  EXPECT_EQ(result.out, "");
  std::vector<std::string> lines = Lines(result.err);
  // A single line: a failed connection prints no usage text, unlike the command-line errors.
  ASSERT_EQ(lines.size(), 1U) << result.err;
  // The pattern must cover the whole line. It fixes the shape of the time stamp but not its value,
  // and it asks for some reason after the colon without saying which, since that depends on the
  // host.
  EXPECT_TRUE(std::regex_match(lines[0], std::regex(R"(\d{4}/\d\d/\d\d \d\d:\d\d:\d\d Failed to connect: .+)")))
      << lines[0];
}

TEST(VMListTest, ListsOrFailsWithTheConnectLine) { expectListingOrConnectFailure(RunTovik({"vm", "list"})); }

TEST(VMListTest, ExtraArgumentsChangeNothing) {
  RunResult plain = RunTovik({"vm", "list"});
  RunResult result = RunTovik({"vm", "list", "extra", "words"});
  EXPECT_EQ(result.exit_status, plain.exit_status);
  expectListingOrConnectFailure(result);
}

// --socket names the local daemon's socket: a socket that is not there is
// what the connection fails on.
TEST(VMListTest, TheSocketFlagNamesTheLocalDaemonsSocket) {
  for (const auto& args : std::vector<std::vector<std::string>>{{"--socket", "/nowhere", "vm", "list"},
                                                                {"vm", "list", "--socket=/nowhere"}}) {
    SCOPED_TRACE(joined(args));
    RunResult result = RunTovik(args);
    EXPECT_EQ(result.exit_status, 1);
    EXPECT_EQ(result.out, "");
    EXPECT_TRUE(std::regex_match(
        result.err,
        std::regex(R"(\d{4}/\d\d/\d\d \d\d:\d\d:\d\d Failed to connect: libvirt connect: virError\(Code=38, )"
                   R"(Domain=7, Message='Failed to connect socket to '/nowhere': No such file or directory'\)\n)")))
        << result.err;
  }
}

TEST(CompletionTest, BashScriptCoversTheTreeWithAliases) {
  RunResult result = RunTovik({"completion", "bash"});
  EXPECT_EQ(result.exit_status, 0);
  EXPECT_NE(result.out.find("complete -F _tovik tovik"), std::string::npos);
  EXPECT_NE(result.out.find("[\"tovik storage pool ls\"]=\"--format --output --socket --host --connect --help\""),
            std::string::npos);
}

}  // namespace
}  // namespace tovik::cmd
