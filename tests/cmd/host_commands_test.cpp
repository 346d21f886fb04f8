// `tovik host ...` and the global --host/-c flags, run as the real executable
// over a settings file of its own, with libvirt's test driver as the hosts.

#include <algorithm>
#include <regex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "support/run_tovik.h"
#include "support/temp_dir.h"

namespace tovik::cmd {
namespace {

using testsupport::Lines;
using testsupport::ReadFile;
using testsupport::RunOptions;
using testsupport::RunResult;
using testsupport::RunTovik;
using testsupport::TempDir;
using testsupport::WriteFile;

std::string nodeURI(const std::string& node_file) {
  return std::string("test://") + TOVIK_SOURCE_DIR + "/tests/libvirtclient/testdata/" + node_file;
}

// The one fatal line without its time stamp.
std::string fatalText(const RunResult& result) {
  static const std::regex stamp(R"(^\d{4}/\d\d/\d\d \d\d:\d\d:\d\d )");
  const auto lines = Lines(result.err);
  if (lines.size() != 1) return "(" + std::to_string(lines.size()) + " lines) " + result.err;
  return std::regex_replace(lines[0], stamp, "");
}

class HostCommandsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The local host is the test driver too: nothing here reaches a daemon.
    WriteFile(settings_, R"({"libvirt": {"uri": "test:///default"}, "unknown_key": [1, 2]})");
  }

  RunResult run(const std::vector<std::string>& args) {
    RunOptions options;
    options.env = {{"TOVIK_CONFIG", settings_}, {"TOVIK_LIBVIRT_URI", ""}};
    return RunTovik(args, options);
  }

  TempDir dir_;
  std::string settings_ = dir_.Join("config.json");
};

// Adds in several processes at once: each reads, changes and writes the
// settings file under its lock, so none is lost; a remove among them too.
TEST_F(HostCommandsTest, AddsRunningAtOnceAreAllKept) {
  constexpr int kAdds = 16;
  ASSERT_EQ(run({"host", "add", "doomed", "test:///default"}).exit_status, 0);
  std::vector<RunResult> results(kAdds + 1);
  std::vector<std::thread> runs;
  for (int i = 0; i < kAdds; ++i) {
    runs.emplace_back([&, i] { results[i] = run({"host", "add", "at-once-" + std::to_string(i), "test:///default"}); });
  }
  runs.emplace_back([&] { results[kAdds] = run({"host", "remove", "doomed"}); });
  for (std::thread& one : runs) one.join();
  for (const RunResult& result : results) EXPECT_EQ(result.exit_status, 0) << result.err;
  std::set<std::string> names;
  const nlohmann::json stored = nlohmann::json::parse(ReadFile(settings_));
  for (const auto& host : stored["hosts"]) names.insert(host["name"]);
  std::set<std::string> expected;
  for (int i = 0; i < kAdds; ++i) expected.insert("at-once-" + std::to_string(i));
  EXPECT_EQ(names, expected) << stored.dump();
}

TEST_F(HostCommandsTest, AddListRemoveKeepTheRestOfTheSettings) {
  const std::string node = nodeURI("domains_node.xml");
  RunResult added = run({"host", "add", "lab", node});
  EXPECT_EQ(added.exit_status, 0) << added.err;
  EXPECT_EQ(added.out, "Host 'lab' added successfully\n");

  // Each host is asked: test:///default holds one running VM, the node file four, two running.
  RunResult table = run({"host", "list"});
  EXPECT_EQ(table.exit_status, 0) << table.err;
  EXPECT_TRUE(std::regex_match(table.out, std::regex("NAME +URI +STATE +VERSION +VMS +RUNNING +ERROR\n"
                                                     "-+ +-+ +-+ +-+ +-+ +-+ +-+\n"
                                                     "local +test:///default +up +[0-9]+[.][0-9]+[.][0-9]+ +1 +1 +-\n"
                                                     "lab +" +
                                                     node + " +up +[0-9.]+ +4 +2 +-\n")))
      << table.out;

  RunResult json = run({"host", "ls", "-o", "json"});
  EXPECT_EQ(json.exit_status, 0) << json.err;
  const auto listed = nlohmann::json::parse(json.out);
  ASSERT_EQ(listed.size(), 2u) << json.out;
  EXPECT_EQ(listed[0]["name"], "local");
  EXPECT_EQ(listed[1]["name"], "lab");
  EXPECT_EQ(listed[1]["uri"], node);
  EXPECT_EQ(listed[1]["state"], "up");
  EXPECT_EQ(listed[1]["vms"], 4);
  EXPECT_EQ(listed[1]["error"], "");

  const auto stored = nlohmann::json::parse(ReadFile(settings_));
  EXPECT_EQ(stored["unknown_key"], nlohmann::json::parse("[1, 2]")) << "other keys are kept";
  EXPECT_EQ(stored["hosts"], nlohmann::json::parse(R"([{"name":"lab","uri":")" + node + "\"}]"));

  RunResult removed = run({"host", "remove", "lab"});
  EXPECT_EQ(removed.exit_status, 0) << removed.err;
  EXPECT_EQ(removed.out, "Host 'lab' removed successfully\n");
  EXPECT_FALSE(nlohmann::json::parse(ReadFile(settings_)).contains("hosts"));
}

TEST_F(HostCommandsTest, RefusalsChangeNothing) {
  ASSERT_EQ(run({"host", "add", "lab", "test:///default"}).exit_status, 0);
  const std::string before = ReadFile(settings_);
  const struct {
    std::vector<std::string> args;
    const char* message;
  } cases[] = {
      {{"host", "add", "lab", "test:///default"}, "Failed to add host: host lab already exists"},
      {{"host", "add", "local", "test:///default"}, "Failed to add host: host name local is reserved"},
      {{"host", "add", "Lab", "test:///default"},
       "Failed to add host: invalid host name Lab: use 1 to 32 of a-z, 0-9 and -"},
      {{"host", "add", "b", "qemu+ssh://h/system?no_verify=1"},
       "Failed to add host: invalid URI qemu+ssh://h/system?no_verify=1: parameter no_verify not allowed (use "
       "keyfile, pkipath, socket, mode, sshauth or no_tty)"},
      {{"host", "add", "b", "qemu+tls://h/system", "--pki-path", "pki"},
       "Failed to add host: pki_path must be an absolute path: pki"},
      {{"host", "remove", "local"}, "Failed to remove host: host local cannot be removed"},
      {{"host", "remove", "nope"}, "Failed to remove host: unknown host nope"},
      {{"host", "check", "nope"}, "Failed to connect to the host: unknown host nope"},
      {{"--host", "nope", "vm", "list"}, "Failed to connect: unknown host nope"},
      {{"--host", "lab", "-c", "test:///default", "vm", "list"},
       "Failed to connect: --connect and --host cannot be used together"},
      {{"--host", "lab", "--socket", "/x", "vm", "list"}, "Failed to connect: --socket is for the local host only"},
      {{"-c", "qemu+ext:///system?command=/bin/sh", "vm", "list"},
       "Failed to connect: invalid URI qemu+ext:///system?command=/bin/sh: unknown transport ext (use unix, ssh, "
       "libssh, libssh2, tls or tcp)"},
  };
  for (const auto& test_case : cases) {
    RunResult result = run(test_case.args);
    EXPECT_EQ(result.exit_status, 1) << test_case.message;
    EXPECT_EQ(result.out, "") << test_case.message;
    EXPECT_EQ(fatalText(result), test_case.message);
  }
  EXPECT_EQ(ReadFile(settings_), before);
}

TEST_F(HostCommandsTest, CommandsWorkOnTheNamedHost) {
  ASSERT_EQ(run({"host", "add", "lab", nodeURI("domains_node.xml")}).exit_status, 0);
  RunResult on_lab = run({"--host", "lab", "vm", "list", "-o", "json"});
  ASSERT_EQ(on_lab.exit_status, 0) << on_lab.err;
  RunResult on_local = run({"vm", "list", "-o", "json"});
  ASSERT_EQ(on_local.exit_status, 0) << on_local.err;
  RunResult one_off = run({"vm", "list", "-o", "json", "-c", nodeURI("domains_node.xml")});
  ASSERT_EQ(one_off.exit_status, 0) << one_off.err;

  auto names = [](const std::string& out) {
    std::vector<std::string> found;
    for (const auto& vm : nlohmann::json::parse(out)) found.push_back(vm["name"]);
    std::sort(found.begin(), found.end());
    return found;
  };
  EXPECT_EQ(names(on_local.out), std::vector<std::string>{"test"}) << "test:///default has one domain";
  EXPECT_NE(names(on_lab.out), names(on_local.out));
  EXPECT_EQ(names(one_off.out), names(on_lab.out));
}

TEST_F(HostCommandsTest, CheckPrintsVersionAndCounts) {
  RunResult result = run({"host", "check", "local"});
  ASSERT_EQ(result.exit_status, 0) << result.err;
  EXPECT_TRUE(std::regex_match(result.out, std::regex("Host local is up\n"
                                                      "  Version:    libvirt \\d+\\.\\d+\\.\\d+\n"
                                                      "  Host name:  .+\n"
                                                      "  VMs:        1 \\(1 running, 0 paused, 0 shut off\\)\n")))
      << result.out;
}

TEST_F(HostCommandsTest, HostsThatBreakTheRulesInTheFileAreRefusedBeforeAnyConnection) {
  WriteFile(settings_, R"({"libvirt": {"uri": "test:///default"},
                          "hosts": [{"name": "local", "uri": "test:///default"}]})");
  RunResult result = run({"vm", "list"});
  EXPECT_EQ(result.exit_status, 1);
  EXPECT_EQ(fatalText(result), "Failed to connect: hosts: host name local is reserved");
}

}  // namespace
}  // namespace tovik::cmd
