/*
 * Checks the guest agent code in three layers: the address filter, the readers that turn one JSON
 * reply into a value or nullopt, and the query that sends the commands and fills a GuestAgentInfo.
 * The query tests replace the real agent by a scripted one that maps command texts to replies and
 * records what it was sent. This lets them check the order of commands as well as the result.
 */
#include "libvirtclient/guest_agent_query.h"

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "libvirtclient/support/fixtures.h"

namespace tovik::libvirtclient {
namespace {

using testing::ReadFixture;
using Strings = std::vector<std::string>;

TEST(GuestAddressFilter, DropsLoopbackAndLinkLocalOnly) {
  const std::vector<std::pair<std::string, bool>> cases = {
      {"127.0.0.1", false},   {"::1", false},     {"169.254.0.1", false},     {"fe80::1", false},  {"fe80:", false},
      {"192.168.1.10", true}, {"10.0.0.1", true}, {"2001:db8::1", true},      {"127.0.0.2", true}, {"::1/128", true},
      {"FE80::1", true},      {"169.254", true},  {"::ffff:127.0.0.1", true}, {"fe8::1", true},    {"", true},
  };
  for (const auto& [address, kept] : cases) EXPECT_EQ(keepGuestAddress(address), kept) << "'" << address << "'";
}

TEST(GuestAgentReplies, InterfacesKeepOrdinaryAddressesInOrder) {
  auto kept = readInterfacesReply(ReadFixture("agent/interfaces_mixed.json"));
  ASSERT_TRUE(kept.has_value());
  EXPECT_EQ(*kept, (Strings{"192.168.122.45", "2001:db8::45", "10.0.0.7"}));
  // A readable reply with nothing but local addresses gives an empty list, which is distinct from
  // the nullopt of an unreadable reply.
  auto none = readInterfacesReply(ReadFixture("agent/interfaces_only_local.json"));
  ASSERT_TRUE(none.has_value());
  EXPECT_TRUE(none->empty());
}

// One entry of the wrong type makes the whole reply unreadable; the reader does not skip it and go
// on with the rest. An agent's error reply counts as unreadable too.
TEST(GuestAgentReplies, InterfacesOfAnotherShapeAreUnreadable) {
  const Strings unreadable = {
      "",
      "not json",
      R"({"return": {"name": "eth0"}})",
      R"({"return": [{"name": "eth0", "ip-addresses": "10.0.0.1"}]})",
      R"({"return": [{"name": "eth0", "ip-addresses": [{"ip-address": 10}]}]})",
      R"({"return": [{"name": 7, "ip-addresses": []}]})",
      R"({"return": ["eth0"]})",
      ReadFixture("agent/error_command_not_found.json"),
  };
  for (const std::string& reply : unreadable) EXPECT_FALSE(readInterfacesReply(reply).has_value()) << reply;
  // A missing or null address list is accepted as an interface without addresses, unlike a list of
  // the wrong type above.
  auto bare = readInterfacesReply(R"({"return": [{"name": "eth0"}, {"name": "eth1", "ip-addresses": null}]})");
  ASSERT_TRUE(bare.has_value());
  EXPECT_TRUE(bare->empty());
}

TEST(GuestAgentReplies, OSInfoAndHostName) {
  auto os = readOSInfoReply(ReadFixture("agent/osinfo_ubuntu.json"));
  ASSERT_TRUE(os.has_value());
  EXPECT_EQ(os->name, "Ubuntu");
  EXPECT_EQ(os->version, "22.04.3 LTS (Jammy Jellyfish)");
  EXPECT_FALSE(readOSInfoReply(R"({"return": {"name": 1}})").has_value());
  EXPECT_FALSE(readOSInfoReply(R"({"return": "Ubuntu"})").has_value());
  EXPECT_FALSE(readOSInfoReply(ReadFixture("agent/error_command_not_found.json")).has_value());
  // Comparing the optional with a text also checks presence, because nullopt is never equal to a
  // value.
  EXPECT_EQ(readHostNameReply(ReadFixture("agent/hostname.json")), "web-01");
  EXPECT_FALSE(readHostNameReply(R"({"return": {"host-name": ["web"]}})").has_value());
}

// An agent that answers the listed commands with the given texts and fails
// every other one, remembering what it was sent.
struct ScriptedAgent {
  // The key is the exact command text, so a change in the spacing or key order of the JSON sent
  // makes the lookup miss and the command fail.
  std::map<std::string, std::string> replies;
  // Filled before the lookup, so commands that fail are recorded as well.
  Strings sent;

  // The returned function keeps a pointer to this object, so the agent must outlive the channel
  // and must not be moved while it is in use.
  AgentChannel channel() {
    return [this](const std::string& command) -> std::optional<std::string> {
      sent.push_back(command);
      auto found = replies.find(command);
      if (found == replies.end()) return std::nullopt;
      return found->second;
    };
  }
};

// The order matters: the tests compare this list with what was sent, and index 0 has to be the
// ping.
const Strings kAllCommands = {
    R"({"execute":"guest-ping"})",
    R"({"execute":"guest-get-osinfo"})",
    R"({"execute":"guest-network-get-interfaces"})",
    R"({"execute":"guest-get-host-name"})",
};

// With no reply to the ping the query stops at once, and CheckedAt keeps its default time point,
// the epoch, as it does when nothing was filled in.
TEST(GuestAgentQuery, SilentAgentIsAskedOnlyThePing) {
  ScriptedAgent agent;
  GuestAgentInfo info = queryGuestAgent(agent.channel());
  EXPECT_FALSE(info.Available);
  EXPECT_EQ(agent.sent, Strings{kAllCommands[0]});
  EXPECT_EQ(info.CheckedAt, std::chrono::system_clock::time_point{});
  EXPECT_FALSE(info.IPAddresses.has_value());
}

// One script for the agent and the parts of the result it should lead to.
struct QueryCase {
  std::string label;
  std::map<std::string, std::string> replies;
  std::string os_name;
  std::string hostname;
  core::OptionalList<std::string> addresses;
};

TEST(GuestAgentQuery, EachAnswerFillsItsOwnPart) {
  const std::string ping = ReadFixture("agent/ping.json");
  const std::string os = ReadFixture("agent/osinfo_ubuntu.json");
  const std::string interfaces = ReadFixture("agent/interfaces_mixed.json");
  const std::string local = ReadFixture("agent/interfaces_only_local.json");
  const std::string host = ReadFixture("agent/hostname.json");
  // Parts fail independently: without osinfo the addresses still arrive. Any reply to the ping,
  // even "garbage", marks the agent as available. A list that is empty after filtering ends as
  // nullopt here, though the reader itself returned an empty list.
  const std::vector<QueryCase> cases = {
      {"all answered",
       {{kAllCommands[0], ping}, {kAllCommands[1], os}, {kAllCommands[2], interfaces}, {kAllCommands[3], host}},
       "Ubuntu",
       "web-01",
       Strings{"192.168.122.45", "2001:db8::45", "10.0.0.7"}},
      {"only the ping", {{kAllCommands[0], ping}}, "", "", std::nullopt},
      {"osinfo fails",
       {{kAllCommands[0], ping}, {kAllCommands[2], interfaces}},
       "",
       "",
       Strings{"192.168.122.45", "2001:db8::45", "10.0.0.7"}},
      {"only local addresses",
       {{kAllCommands[0], ping}, {kAllCommands[1], os}, {kAllCommands[2], local}},
       "Ubuntu",
       "",
       std::nullopt},
      {"unreadable answers",
       {{kAllCommands[0], "garbage"}, {kAllCommands[1], "{"}, {kAllCommands[2], "[]"}, {kAllCommands[3], "null"}},
       "",
       "",
       std::nullopt},
  };
  for (const QueryCase& c : cases) {
    // Each case gets a new agent, so the record of sent commands starts empty.
    ScriptedAgent agent{c.replies, {}};
    GuestAgentInfo info = queryGuestAgent(agent.channel());
    EXPECT_TRUE(info.Available) << c.label;
    EXPECT_NE(info.CheckedAt, std::chrono::system_clock::time_point{}) << c.label;
    // All four commands are expected even in the cases where some get no reply: a failed command
    // after the ping must not end the query.
    EXPECT_EQ(agent.sent, kAllCommands) << c.label;
    EXPECT_EQ(info.OSName, c.os_name) << c.label;
    EXPECT_EQ(info.Hostname, c.hostname) << c.label;
    EXPECT_EQ(info.IPAddresses, c.addresses) << c.label;
  }
}

}  // namespace
}  // namespace tovik::libvirtclient
