// VM details and lifecycle actions on libvirt's test driver.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/records_json.h"
#include "libvirtclient/client.h"
#include "libvirtclient/handles.h"
#include "libvirtclient/support/fixtures.h"
#include "support/case_name.h"

namespace tovik::libvirtclient {
namespace {

// The first three must match domains in the fixture, named "full" and "bare" for the first two,
// with the third paused. `kUnknown` is well formed but must match no domain there, so its lookup
// fails.
constexpr const char* kFull = "11111111-2222-3333-4444-555555555501";
constexpr const char* kBare = "11111111-2222-3333-4444-555555555502";
constexpr const char* kPaused = "11111111-2222-3333-4444-555555555503";
constexpr const char* kUnknown = "11111111-2222-3333-4444-5555555555ff";

// Tests and parameter cases each open their own client and count on the fixture's starting state.
// The stop, reboot and pause cases, for instance, all need "full" to be running when they begin.
std::unique_ptr<Client> openClient() { return testing::OpenNodeClient("vm_details_node.xml"); }

TEST(GetVMDetails, RunningDomainHasEveryDiskAndInterfaceInOrder) {
  auto client = openClient();
  ASSERT_TRUE(client);
  auto details = client->GetVMDetails(kFull);
  ASSERT_TRUE(details) << details.error().message();
  EXPECT_EQ(details->Summary.Name, "full");
  EXPECT_EQ(details->Summary.UUID, kFull);
  EXPECT_EQ(details->Summary.State, "Running");
  // Current and maximum memory differ in the fixture, so mixing up the two fields would fail here.
  EXPECT_EQ(details->Summary.MemoryKB, 1048575U);
  EXPECT_EQ(details->MaxMemoryKB, 2097152U);
  EXPECT_EQ(details->Summary.VCPUs, 2);
  // The details call leaves the CPU percentage at 0, the OS text empty and the address list unset,
  // even for a running domain.
  EXPECT_EQ(details->Summary.CPUPercent, 0);
  EXPECT_EQ(details->Summary.OSInfo, "");
  EXPECT_FALSE(details->Summary.IPAddresses);
  EXPECT_EQ(details->OS, "hvm");
  EXPECT_NE(details->XML.find("<name>full</name>"), std::string::npos);
  // The list is optional, so it must be checked before it is dereferenced; a domain without disks
  // leaves it unset.
  ASSERT_TRUE(details->Disks);
  ASSERT_EQ(details->Disks->size(), 3U);
  const std::vector<core::Disk> disks = *details->Disks;
  EXPECT_EQ(disks[0].SourcePath, "/var/lib/tovik/images/full-disk-0.qcow2");
  EXPECT_EQ(disks[0].TargetDev, "vda");
  EXPECT_EQ(disks[0].Device, "disk");
  EXPECT_EQ(disks[1].SourcePath, "") << "a pool/volume disk has no file";
  EXPECT_EQ(disks[1].TargetDev, "vdb");
  EXPECT_EQ(disks[2].Device, "cdrom");
  ASSERT_TRUE(details->Nics);
  ASSERT_EQ(details->Nics->size(), 2U);
  EXPECT_EQ((*details->Nics)[0].MAC, "52:54:00:aa:bb:01");
  EXPECT_EQ((*details->Nics)[0].Source, "default") << "network name";
  EXPECT_EQ((*details->Nics)[0].Model, "virtio");
  EXPECT_EQ((*details->Nics)[1].Source, "br0") << "bridge name";
  EXPECT_EQ((*details->Nics)[1].Model, "e1000");
}

TEST(GetVMDetails, ShutOffDomainWithoutDevicesHasNullListsInItsJSON) {
  auto client = openClient();
  ASSERT_TRUE(client);
  auto details = client->GetVMDetails(kBare);
  ASSERT_TRUE(details) << details.error().message();
  // The test driver reports CPU time for shut-off domains too: uptime 0 is
  // checked on qemu:///system.
  EXPECT_EQ(details->Summary.State, "Shutoff");
  EXPECT_EQ(details->OS, "hvm");
  // An unset list is encoded as null and not as an empty array, and zero or empty values are still
  // written out. Readers of the JSON therefore find every one of these keys present.
  std::string json = core::EncodeJSON(*details);
  for (const char* part : {"\"disks\":null", "\"nics\":null", "\"ip_addresses\":null", "\"cpu_percent\":0",
                           "\"os_info\":\"\"", "\"os\":\"hvm\"", "\"name\":\"bare\""}) {
    EXPECT_NE(json.find(part), std::string::npos) << part << " missing in " << json;
  }
}

TEST(GetVMDetails, UnknownOrMalformedUUIDFailsTheLookup) {
  auto client = openClient();
  ASSERT_TRUE(client);
  // Three kinds of bad input: a well-formed UUID that no domain has, a domain's name in place of
  // its UUID, and empty text. All must carry the same "lookup domain: " prefix in front of
  // libvirt's error.
  for (const char* uuid : {kUnknown, "full", ""}) {
    auto details = client->GetVMDetails(uuid);
    ASSERT_FALSE(details) << uuid;
    EXPECT_TRUE(details.error().message().starts_with("lookup domain: virError(Code=")) << details.error().message();
  }
}

// One action on one domain, starting from the fixture's state. When `state_after` is empty the
// activity fields are not looked at.
struct ActionCase {
  std::string uuid;
  std::string action;
  std::string state_after;  // "" when the action fails
  std::string activity_action;
  std::string activity_message;
};

class PerformVMActionTest : public ::testing::TestWithParam<ActionCase> {};

TEST_P(PerformVMActionTest, ChangesStateAndRecordsOnlySuccess) {
  const ActionCase& c = GetParam();
  auto client = openClient();
  ASSERT_TRUE(client);
  Status status = client->PerformVMAction(c.uuid, ParseVMAction(c.action).value());
  std::vector<core::ActivityEvent> events = client->GetActivity();
  if (c.state_after.empty()) {
    ASSERT_FALSE(status);
    EXPECT_TRUE(status.error().message().starts_with("virError(Code=")) << "unwrapped: " << status.error().message();
    EXPECT_TRUE(events.empty());
    return;
  }
  ASSERT_TRUE(status) << status.error().message();
  auto details = client->GetVMDetails(c.uuid);
  ASSERT_TRUE(details);
  EXPECT_EQ(details->Summary.State, c.state_after);
  ASSERT_EQ(events.size(), 1U);
  EXPECT_EQ(events[0].Action, c.activity_action);
  EXPECT_EQ(events[0].Target, details->Summary.Name);
  EXPECT_EQ(events[0].Status, "Success");
  EXPECT_EQ(events[0].Message, c.activity_message);
}

// The index is part of each test name because gtest requires unique names and actions repeat:
// "force-stop" is both case 3, where it succeeds on the running domain, and case 6, where it is
// refused on the shut-off one.
INSTANTIATE_TEST_SUITE_P(
    Actions, PerformVMActionTest,
    ::testing::Values(ActionCase{kBare, "start", "Running", "VM Started", "Virtual machine started successfully"},
                      ActionCase{kFull, "stop", "Shutoff", "VM Stopped", "Virtual machine shut down gracefully"},
                      ActionCase{kFull, "reboot", "Running", "VM Rebooted", "Virtual machine rebooted"},
                      ActionCase{kFull, "force-stop", "Shutoff", "VM Force Stopped", "Virtual machine force stopped"},
                      ActionCase{kFull, "pause", "Paused", "VM Paused", "Virtual machine paused"},
                      ActionCase{kPaused, "resume", "Running", "VM Resumed", "Virtual machine resumed"},
                      // libvirt refuses actions that do not fit the state.
                      ActionCase{kBare, "force-stop", "", "", ""}, ActionCase{kFull, "start", "", "", ""},
                      ActionCase{kFull, "resume", "", "", ""}),
    [](const auto& info) { return std::to_string(info.index) + "_" + testsupport::CaseName(info.param.action); });

TEST(PerformVMAction, OnlyTheExactActionNamesParseAndAnUnknownVMFailsTheLookup) {
  for (const char* action : {"Start", "start ", "destroy", "", "force_stop"}) {
    EXPECT_FALSE(ParseVMAction(action)) << action;
  }
  auto client = openClient();
  ASSERT_TRUE(client);
  Status unknown_vm = client->PerformVMAction(kUnknown, VMAction::kStart);
  ASSERT_FALSE(unknown_vm);
  EXPECT_TRUE(unknown_vm.error().message().starts_with("lookup domain: ")) << unknown_vm.error().message();
  EXPECT_TRUE(client->GetActivity().empty());
  auto details = client->GetVMDetails(kFull);
  ASSERT_TRUE(details);
  EXPECT_EQ(details->Summary.State, "Running");
}

// `label` becomes the gtest name, so it may hold only letters, digits and underscores. `name` is
// the domain that is inspected after `call` has run, so it must be the one the call acts on.
struct NamedCase {
  std::string label;
  std::function<Status(Client&)> call;
  std::string name;
  std::string state_after;
};

class NamedOperationTest : public ::testing::TestWithParam<NamedCase> {};

TEST_P(NamedOperationTest, ChangesTheStateWithoutActivity) {
  const NamedCase& c = GetParam();
  auto client = openClient();
  ASSERT_TRUE(client);
  Status status = c.call(*client);
  ASSERT_TRUE(status) << status.error().message();
  // The state is read straight from libvirt, over the client's own connection, so the check does
  // not depend on the client's details code. `DomainPtr` owns the looked-up handle.
  DomainPtr domain(virDomainLookupByName(client->connection(), c.name.c_str()));
  ASSERT_TRUE(domain);
  int state = 0;
  // The null argument means the reason for the state is not wanted.
  ASSERT_EQ(virDomainGetState(domain.get(), &state, nullptr, 0), 0);
  EXPECT_EQ(core::DomainStateName(state), c.state_after);
  // Unlike `PerformVMAction`, which records one event per success, the calls by name record none.
  EXPECT_TRUE(client->GetActivity().empty());
}

INSTANTIATE_TEST_SUITE_P(
    Named, NamedOperationTest,
    ::testing::Values(NamedCase{"start", [](Client& c) { return c.StartVM("bare"); }, "bare", "Running"},
                      NamedCase{"stop", [](Client& c) { return c.StopVM("full"); }, "full", "Shutoff"},
                      NamedCase{"force_stop", [](Client& c) { return c.ForceStopVM("full"); }, "full", "Shutoff"},
                      NamedCase{"reboot", [](Client& c) { return c.RestartVM("full", false); }, "full", "Running"}),
    [](const auto& info) { return info.param.label; });

TEST(NamedOperations, FailuresAreLookupErrorsOrLibvirtsOwn) {
  auto client = openClient();
  ASSERT_TRUE(client);
  // All five calls run while the list is being built, before the first check. `RestartVM` is tried
  // with both values of its flag, since both must fail at the lookup.
  for (const Status& status : {client->StartVM("nobody"), client->StopVM("nobody"), client->ForceStopVM("nobody"),
                               client->RestartVM("nobody", true), client->RestartVM("nobody", false)}) {
    ASSERT_FALSE(status);
    EXPECT_TRUE(status.error().message().starts_with("lookup domain: ")) << status.error().message();
  }
  // "full" exists and already runs, so the lookup passes and libvirt's refusal comes back without
  // a prefix.
  Status running = client->StartVM("full");
  ASSERT_FALSE(running);
  EXPECT_TRUE(running.error().message().starts_with("virError(Code=")) << running.error().message();
}

}  // namespace
}  // namespace tovik::libvirtclient
