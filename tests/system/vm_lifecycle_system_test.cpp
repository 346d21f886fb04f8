// VM details, lifecycle actions, deletion, performance and guest-agent
// operations of the real client on qemu:///system with the tiny test guest.

#include <gtest/gtest.h>
#include <libvirt/libvirt.h>
#include <libvirt/virterror.h>
#include <unistd.h>

#include <chrono>
#include <pugixml.hpp>
#include <sstream>
#include <thread>

#include "libvirtclient/client.h"
#include "support/guest_agent.h"
#include "support/slowdown.h"
#include "support/system_environment.h"
#include "support/test_domain.h"

namespace tovik::testsupport {
namespace {

using std::chrono::seconds;
using Clock = std::chrono::steady_clock;
using core::Status;

const auto kBootTimeout = GuestDeadline(seconds(120));
const auto kStateTimeout = GuestDeadline(seconds(60));

class VMLifecycleSystemTest : public SystemClientTest {
 protected:
  void SetUp() override {
    SystemClientTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
  }

 private:
};

// The buffer starts zeroed, so a failed call gives an empty string.
std::string uuidOf(virDomainPtr domain) {
  char uuid[VIR_UUID_STRING_BUFLEN] = {};
  virDomainGetUUIDString(domain, uuid);
  return uuid;
}

// A failed query returns 0, which is libvirt's "no state". A polling caller thus carries on until
// its deadline instead of stopping on an error.
int stateOf(virDomainPtr domain) {
  int state = 0;
  if (virDomainGetState(domain, &state, nullptr, 0) < 0) virResetLastError();
  return state;
}

// Polls until the domain reaches the state or the deadline passes; the state last seen.
int waitForState(virDomainPtr domain, int wanted) {
  auto deadline = Clock::now() + kStateTimeout;
  while (stateOf(domain) != wanted && Clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  // The loop does not keep the state it saw, so it is read again; the caller compares it and can
  // print the actual value on a timeout.
  return stateOf(domain);
}

bool definedByName(virConnectPtr connection, const std::string& name) {
  libvirtclient::DomainPtr domain(virDomainLookupByName(connection, name.c_str()));
  virResetLastError();
  return static_cast<bool>(domain);
}

// Redefines the domain without ACPI and without the guest-agent channel: it
// ignores shutdown requests and has no agent.
void makeDeafAndAgentless(virConnectPtr connection, virDomainPtr domain) {
  // The inactive XML is the stored definition, which takes effect at the next start. Call this
  // before starting the domain, or the running guest keeps its ACPI and channel.
  std::string xml = libvirtclient::TakeString(virDomainGetXMLDesc(domain, VIR_DOMAIN_XML_INACTIVE));
  pugi::xml_document document;
  ASSERT_TRUE(document.load_string(xml.c_str()));
  pugi::xml_node root = document.document_element();
  root.child("features").remove_child("acpi");
  for (pugi::xml_node channel = root.child("devices").child("channel"); channel;) {
    // The successor is fetched first because remove_child destroys the node, and with it the link
    // to the next one.
    pugi::xml_node next = channel.next_sibling("channel");
    root.child("devices").remove_child(channel);
    channel = next;
  }
  std::ostringstream text;
  document.save(text);
  // The XML still carries the same name and UUID, so this replaces the existing definition and the
  // caller's domain handle remains usable.
  libvirtclient::DomainPtr redefined(virDomainDefineXML(connection, text.str().c_str()));
  ASSERT_TRUE(redefined) << virGetLastErrorMessage();
}

TEST_F(VMLifecycleSystemTest, StopForceStopRestartPauseResumeARealVM) {
  auto domain = TestDomain::Define(connection(), {.purpose = "lifecycle", .direct_kernel_boot = true});
  ASSERT_TRUE(domain) << domain.error().message();
  std::string uuid = uuidOf(domain->get());
  ASSERT_TRUE(client().StartVM(domain->name()));
  ASSERT_EQ(stateOf(domain->get()), VIR_DOMAIN_RUNNING);
  // An answering agent shows that the guest has booted, which the graceful restart and stop
  // further down depend on.
  ASSERT_TRUE(WaitForGuestAgent(domain->get(), kBootTimeout));

  ASSERT_TRUE(client().PerformVMAction(uuid, "pause"));
  EXPECT_EQ(stateOf(domain->get()), VIR_DOMAIN_PAUSED);
  ASSERT_TRUE(client().PerformVMAction(uuid, "resume"));
  EXPECT_EQ(stateOf(domain->get()), VIR_DOMAIN_RUNNING);
  // The flag chooses force: true resets the machine without asking the guest, while the false
  // below requests a reboot that the guest has to carry out.
  ASSERT_TRUE(client().RestartVM(domain->name(), true));
  EXPECT_EQ(stateOf(domain->get()), VIR_DOMAIN_RUNNING);
  ASSERT_TRUE(WaitForGuestAgent(domain->get(), kBootTimeout)) << "the guest came back after the reset";
  ASSERT_TRUE(client().RestartVM(domain->name(), false));
  ASSERT_TRUE(WaitForGuestAgent(domain->get(), kBootTimeout)) << "the guest came back after the reboot";

  ASSERT_TRUE(client().StopVM(domain->name()));
  // A graceful stop returns once the guest has been asked, so the state has to be polled. After
  // force-stop it is read at once, because destroying a domain completes within the call.
  EXPECT_EQ(waitForState(domain->get(), VIR_DOMAIN_SHUTOFF), VIR_DOMAIN_SHUTOFF) << "graceful stop";
  Status again = client().ForceStopVM(domain->name());
  ASSERT_FALSE(again) << "force-stop of a shut-off VM is refused by libvirt";
  EXPECT_TRUE(again.error().message().starts_with("virError(Code=55,")) << again.error().message();
  ASSERT_TRUE(client().PerformVMAction(uuid, "start"));
  ASSERT_TRUE(client().PerformVMAction(uuid, "force-stop"));
  EXPECT_EQ(stateOf(domain->get()), VIR_DOMAIN_SHUTOFF);

  // PerformVMAction was called four times, with pause, resume, start and force-stop, and the log
  // must hold those four entries in that order. StartVM, RestartVM, StopVM and ForceStopVM also
  // ran and must add nothing.
  std::vector<std::string> actions;
  for (const auto& event : client().GetActivity()) actions.push_back(event.Action);
  EXPECT_EQ(actions, (std::vector<std::string>{"VM Paused", "VM Resumed", "VM Started", "VM Force Stopped"}));
}

TEST_F(VMLifecycleSystemTest, RunningVMHasAgentPerformanceAndDetails) {
  auto domain = TestDomain::Define(connection(), {.purpose = "perf", .direct_kernel_boot = true});
  ASSERT_TRUE(domain) << domain.error().message();
  std::string uuid = uuidOf(domain->get());
  // Comes before the start because it needs the shut-off state; the same call is expected to
  // succeed at the end of the test, when the agent is answering.
  Status install_off = client().InstallGuestAgent(uuid);
  ASSERT_FALSE(install_off);
  EXPECT_EQ(install_off.error().message(), "VM must be running to install guest agent");
  auto shut_off = client().GetVMDetails(uuid);
  ASSERT_TRUE(shut_off) << shut_off.error().message();
  EXPECT_EQ(shut_off->Summary.State, "Shutoff");
  EXPECT_EQ(shut_off->Summary.UptimeSec, 0U);
  EXPECT_EQ(shut_off->OS, "hvm");
  ASSERT_TRUE(shut_off->Disks);
  EXPECT_EQ((*shut_off->Disks)[0].TargetDev, "vda");
  // The spec names no network, so the list is absent, whereas Disks must be present before its
  // first element can be read.
  EXPECT_FALSE(shut_off->Nics);

  ASSERT_TRUE(domain->Start());
  ASSERT_TRUE(WaitForGuestAgent(domain->get(), kBootTimeout));
  auto available = client().GetGuestAgentStatus(domain->name());
  ASSERT_TRUE(available) << available.error().message();
  EXPECT_EQ(*available, "Available");
  auto flag = client().CheckGuestAgentStatus(uuid);
  ASSERT_TRUE(flag);
  EXPECT_TRUE(*flag);
  auto sample = client().GetVMPerformance(uuid);
  ASSERT_TRUE(sample) << sample.error().message();
  // Both counters build up while the guest runs, so a completed boot is enough to make them
  // greater than zero.
  EXPECT_GT(sample->CPUNanoSecs, 0U);
  EXPECT_GT(sample->DiskReadBytes, 0U) << "the guest read its vda";
  EXPECT_TRUE(client().InstallGuestAgent(uuid));
}

TEST_F(VMLifecycleSystemTest, DeletingARunningVMThatIgnoresShutdownDestroysAndUndefinesIt) {
  auto domain = TestDomain::Define(connection(), {.purpose = "deaf", .direct_kernel_boot = true});
  ASSERT_TRUE(domain) << domain.error().message();
  // Has to precede Start so that the guest boots from the changed definition.
  makeDeafAndAgentless(connection(), domain->get());
  ASSERT_TRUE(domain->Start());
  auto not_available = client().GetGuestAgentStatus(domain->name());
  // A missing agent is a normal answer and not an error: the call succeeds and the text says "Not
  // Available".
  ASSERT_TRUE(not_available) << not_available.error().message();
  EXPECT_EQ(*not_available, "Not Available");

  // The guest does not react to a shutdown request, so the deletion can succeed only by ending it
  // forcibly. The false keeps storage deletion off.
  Status deleted = client().DeleteVM(uuidOf(domain->get()), false);
  ASSERT_TRUE(deleted) << deleted.error().message();
  EXPECT_FALSE(definedByName(connection(), domain->name()));
  EXPECT_TRUE(std::filesystem::exists(domain->spec().disk)) << "without --delete-storage the disk stays";
}

TEST_F(VMLifecycleSystemTest, VMWithASnapshotCanBeDeleted) {
  auto domain = TestDomain::Define(connection(), {.purpose = "snap"});
  ASSERT_TRUE(domain) << domain.error().message();
  // libvirt refuses to undefine a domain that still has snapshot metadata unless told to drop it
  // as well, so a plain undefine would fail here.
  libvirtclient::SnapshotPtr snapshot(
      virDomainSnapshotCreateXML(domain->get(), "<domainsnapshot><name>s1</name></domainsnapshot>", 0));
  ASSERT_TRUE(snapshot) << virGetLastErrorMessage();
  Status deleted = client().DeleteVM(uuidOf(domain->get()), false);
  ASSERT_TRUE(deleted) << deleted.error().message();
  EXPECT_FALSE(definedByName(connection(), domain->name()));
}

// A shut-off domain whose only disk is <name>-disk-0.qcow2 in the managed pool.
class ManagedVolumeDomain {
 public:
  // Failures do not throw: without a pool or a valid definition the handles stay null, and the
  // test checks get() before going on.
  explicit ManagedVolumeDomain(virConnectPtr connection)
      : name_("tovik-test-delvol-" + std::to_string(getpid()) + "-1") {
    pool_.reset(virStoragePoolLookupByName(connection, libvirtclient::kManagedPoolName));
    std::string volume_xml = "<volume><name>" + volumeName() +
                             "</name><capacity unit='M'>16</capacity><target><format type='qcow2'/></target></volume>";
    // The temporary handle is released at once, but the 16 MiB volume stays in the pool. Creating
    // it through libvirt means that the pool knows it without a refresh.
    if (pool_) libvirtclient::StorageVolPtr(virStorageVolCreateXML(pool_.get(), volume_xml.c_str(), 0));
    std::string domain_xml = "<domain type='qemu'><name>" + name_ +
                             "</name><memory unit='MiB'>64</memory><os><type>hvm</type></os><devices>"
                             "<disk type='volume' device='disk'><driver name='qemu' type='qcow2'/><source pool='" +
                             std::string(libvirtclient::kManagedPoolName) + "' volume='" + volumeName() +
                             "'/><target dev='vda' bus='virtio'/></disk></devices></domain>";
    // A successful definition does not prove that the volume was made, which is why the test
    // checks volumeExists() separately.
    domain_.reset(virDomainDefineXML(connection, domain_xml.c_str()));
    virResetLastError();
  }
  // The domain goes before the volume it refers to. domain_ is still set after a successful
  // DeleteVM, so RemoveDomain may be handed a domain that is already gone; the volume is looked up
  // afresh and skipped when absent.
  ~ManagedVolumeDomain() {
    if (domain_) RemoveDomain(domain_.get());
    libvirtclient::StorageVolPtr volume(pool_ ? virStorageVolLookupByName(pool_.get(), volumeName().c_str()) : nullptr);
    if (volume) virStorageVolDelete(volume.get(), 0);
    virResetLastError();
  }
  bool volumeExists() const {
    libvirtclient::StorageVolPtr volume(virStorageVolLookupByName(pool_.get(), volumeName().c_str()));
    virResetLastError();
    return static_cast<bool>(volume);
  }
  std::string volumeName() const { return name_ + "-disk-0.qcow2"; }
  const std::string& name() const { return name_; }
  virDomainPtr get() const { return domain_.get(); }

 private:
  std::string name_;
  libvirtclient::StoragePoolPtr pool_;
  libvirtclient::DomainPtr domain_;
};

TEST_F(VMLifecycleSystemTest, DeleteWithStorageRemovesTheDiskVolumeThroughLibvirt) {
  ManagedVolumeDomain vm(connection());
  ASSERT_TRUE(vm.get()) << "could not define " << vm.name();
  // Without this check the final one would also pass for a volume that had never existed.
  ASSERT_TRUE(vm.volumeExists());
  Status deleted = client().DeleteVM(uuidOf(vm.get()), true);
  ASSERT_TRUE(deleted) << deleted.error().message();
  EXPECT_FALSE(definedByName(connection(), vm.name()));
  EXPECT_FALSE(vm.volumeExists());
}

}  // namespace
}  // namespace tovik::testsupport
