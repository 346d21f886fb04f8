// CreateVM on libvirt's test driver over a managed pool whose folder holds a
// real qcow2 base image, so qemu-img and the seed-image tools really run.

#include <gtest/gtest.h>
#include <libvirt/libvirt.h>

#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <sstream>
#include <string>

#include "host/domain_type.h"
#include "libvirtclient/client.h"
#include "libvirtclient/errors.h"
#include "libvirtclient/handles.h"
#include "libvirtclient/support/fixtures.h"

namespace tovik::libvirtclient {
namespace {

namespace fs = std::filesystem;

// The path is fixed because the pool in the node file has to name the same folder. Two runs at the
// same time would delete each other's files.
const fs::path kPoolFolder = "/tmp/tovik-test-vm-create-pool";

// Returns the raw status of system(), in which 0 means that the shell ran and the command
// succeeded. The text goes through the shell unquoted.
int run(const std::string& command_line) { return std::system(command_line.c_str()); }  // test setup only

// Captures what CreateVM prints on standard output.
class CaptureOut {
 public:
  // Swaps the buffer of std::cout and keeps the old one. Only output written through std::cout is
  // caught; what child processes print goes past it.
  CaptureOut() : saved_(std::cout.rdbuf(text_.rdbuf())) {}
  // Restoring in the destructor also covers a test that leaves early through a failed ASSERT.
  // Otherwise std::cout would keep pointing at a destroyed buffer.
  ~CaptureOut() { std::cout.rdbuf(saved_); }
  std::string text() const { return text_.str(); }

 private:
  // Has to be declared before saved_: members are initialised in declaration order, and the
  // initialiser of saved_ uses this buffer.
  std::ostringstream text_;
  std::streambuf* saved_;
};

// Gives each test a fresh pool folder with a 64 MiB base image and a client opened with the domain
// type forced to kvm. Tests that change the environment rely on TearDown to put it back, because
// it belongs to the whole process.
class CreateVMTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Clears what an aborted run may have left; an old disk file could otherwise influence the
    // result.
    fs::remove_all(kPoolFolder);
    fs::create_directories(kPoolFolder);
    ASSERT_EQ(run("qemu-img create -q -f qcow2 " + (kPoolFolder / "tovik-test-base.qcow2").string() + " 64M"), 0);
    saved_path_ = std::getenv("PATH");
    ::setenv("TOVIK_DOMAIN_TYPE", "kvm", 1);
    auto client = NewClient(testing::NodeURI("vm_create_node.xml"), "isos", "templates");
    ASSERT_TRUE(client) << client.error().message();
    client_ = std::move(client).value();
  }
  void TearDown() override {
    ::setenv("PATH", saved_path_.c_str(), 1);
    ::unsetenv("TOVIK_DOMAIN_TYPE");
    fs::remove_all(kPoolFolder);
    // Seed images are written to the managed pool's real path, outside the test folder, so
    // removing that folder does not catch them. Removing a file that does not exist is no error.
    for (const char* name : {"tovik-test-create-cloudinit.iso", "tovik-test-other-cloudinit.iso"}) {
      fs::remove(fs::path(kManagedPoolPath) / name);
    }
  }

  // The smallest request that succeeds; tests change single fields of it. The disk of 1 GiB is
  // larger than the 64 MiB base image, so the resize after the copy is a growth.
  core::VMCreationConfig request(const std::string& image_name = "tovik-test-base.qcow2") {
    return {.Name = "tovik-test-create",
            .MemoryMB = 256,
            .VCPUs = 1,
            .ImageName = image_name,
            .ImageType = "template",
            .StartOnCreate = false,
            .NetworkName = "default",
            .DiskSizeGB = 1};
  }
  // Asks libvirt, not the file system: the test driver keeps its volumes in memory, so the record
  // and the file can differ.
  bool volumeExists(const std::string& name) {
    auto volumes = client_->GetVolumes(kManagedPoolName);
    EXPECT_TRUE(volumes) << volumes.error().message();
    for (const auto& volume : *volumes) {
      if (volume.Name == name) return true;
    }
    return false;
  }
  // An empty string stands for a domain that is not defined, and tests compare with "" to check
  // that none was left behind.
  std::string domainXML(const std::string& name) {
    DomainPtr domain(virDomainLookupByName(client_->connection(), name.c_str()));
    if (!domain) return {};
    return TakeString(virDomainGetXMLDesc(domain.get(), 0));
  }

  std::unique_ptr<Client> client_;
  std::string saved_path_;
};

TEST_F(CreateVMTest, TemplateVMGetsOverlayDiskDefinitionAndDetails) {
  CaptureOut out;
  auto vm = client_->CreateVM(request());
  ASSERT_TRUE(vm) << vm.error().message();
  EXPECT_EQ(vm->Summary.Name, "tovik-test-create");
  // Warnings go to standard output, so silence shows that no step was skipped or failed softly.
  EXPECT_EQ(out.text(), "");
  // The test driver writes no volume files, so this file can only come from qemu-img.
  EXPECT_TRUE(fs::exists(kPoolFolder / "tovik-test-create-disk-0.qcow2"));
  std::string xml = domainXML("tovik-test-create");
  EXPECT_NE(xml.find("<domain type='kvm'>"), std::string::npos) << xml;
  EXPECT_NE(xml.find("volume='tovik-test-create-disk-0.qcow2'"), std::string::npos) << xml;
  EXPECT_NE(xml.find("org.qemu.guest_agent.0"), std::string::npos) << xml;
}

// The client was opened while the variable said kvm, so the changed value takes effect only
// because CreateVM reads it at the time of the call. The cache of 131072 KiB is 128 MiB.
TEST_F(CreateVMTest, SoftwareEmulationIsAnnouncedAndCarriesTheCache) {
  ::setenv("TOVIK_DOMAIN_TYPE", "qemu", 1);
  CaptureOut out;
  auto vm = client_->CreateVM(request());
  ASSERT_TRUE(vm) << vm.error().message();
  std::string xml = domainXML("tovik-test-create");
  EXPECT_NE(xml.find("<domain type='qemu'>"), std::string::npos) << xml;
  EXPECT_NE(xml.find("<tb-cache unit='KiB'>131072</tb-cache>"), std::string::npos) << xml;
  EXPECT_EQ(out.text(), "Warning: KVM is not available on this host; the VM will run under software emulation\n");
}

TEST_F(CreateVMTest, DetectedSoftwareEmulationPrintsTheWarning) {
  ::unsetenv("TOVIK_DOMAIN_TYPE");
  // Without the variable the host decides, and on a KVM host there would be no warning to check.
  if (host::DetectDomainType().type == "kvm") GTEST_SKIP() << "this host runs KVM";
  CaptureOut out;
  auto vm = client_->CreateVM(request());
  ASSERT_TRUE(vm) << vm.error().message();
  EXPECT_EQ(out.text(), "Warning: KVM is not available on this host; the VM will run under software emulation\n");
  EXPECT_NE(domainXML("tovik-test-create").find("<domain type='qemu'>"), std::string::npos);
}

TEST_F(CreateVMTest, UnknownImageNameFailsWithoutVolume) {
  auto vm = client_->CreateVM(request("nope.qcow2"));
  ASSERT_FALSE(vm);
  EXPECT_EQ(vm.error().message(), "image 'nope.qcow2' not found in managed library");
  // The image is looked up before a disk is made, so nothing has to be undone.
  EXPECT_FALSE(volumeExists("tovik-test-create-disk-0.qcow2"));
}

TEST_F(CreateVMTest, QemuImgFailureRemovesTheNewVolume) {
  // The pool lists this volume although its folder holds no such file. The library lookup
  // therefore succeeds, and the failure comes from qemu-img, after the new volume was created.
  auto vm = client_->CreateVM(request("tovik-test-missing.qcow2"));  // the backing file does not exist
  ASSERT_FALSE(vm);
  EXPECT_EQ(vm.error().message(), "failed to create disk from template: exit status 1");
  EXPECT_FALSE(volumeExists("tovik-test-create-disk-0.qcow2"));
  EXPECT_EQ(domainXML("tovik-test-create"), "");
}

TEST_F(CreateVMTest, MissingQemuImgRemovesTheNewVolume) {
  ::setenv("PATH", "/nonexistent", 1);
  // The search path is restored right after the call, ahead of the assertions. It takes effect
  // here although the client was opened with the full one.
  auto vm = client_->CreateVM(request());
  ::setenv("PATH", saved_path_.c_str(), 1);
  ASSERT_FALSE(vm);
  EXPECT_EQ(vm.error().message(),
            "failed to create disk from template: exec: \"qemu-img\": executable file not found in $PATH");
  EXPECT_FALSE(volumeExists("tovik-test-create-disk-0.qcow2"));
}

TEST_F(CreateVMTest, SecondCreationWithSameNameIsRefusedAndKeepsTheFirst) {
  auto first = client_->CreateVM(request());
  ASSERT_TRUE(first) << first.error().message();
  std::string xml = domainXML("tovik-test-create");
  auto second = client_->CreateVM(request());
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error().message(), "a VM named tovik-test-create already exists");
  EXPECT_EQ(second.error().kind(), core::ErrorKind::kConflict);
  EXPECT_TRUE(volumeExists("tovik-test-create-disk-0.qcow2"));
  EXPECT_EQ(domainXML("tovik-test-create"), xml);
}

TEST_F(CreateVMTest, SmallerDiskThanImageWarnsAndGoesOn) {
  // The image is now 2 GiB and the request asks for 1 GiB. qemu-img refuses to shrink an image
  // unless told to, and CreateVM treats that as a warning because the disk is usable at its larger
  // size.
  ASSERT_EQ(run("qemu-img resize -q " + (kPoolFolder / "tovik-test-base.qcow2").string() + " 2G"), 0);
  CaptureOut out;
  auto vm = client_->CreateVM(request());
  ASSERT_TRUE(vm) << vm.error().message();
  EXPECT_EQ(out.text(), "Warning: Failed to resize disk: exit status 1\n");
}

TEST_F(CreateVMTest, OtherImageTypeIsRefusedAtDefinitionWrapped) {
  core::VMCreationConfig config = request();
  // The unusual type is not rejected up front: the error carries the prefix of the definition step
  // and libvirt's own error inside it.
  config.ImageType = "qcow2";
  auto vm = client_->CreateVM(config);
  ASSERT_FALSE(vm);
  EXPECT_EQ(vm.error().message().rfind("failed to define domain from xml: virError(Code=", 0), 0u)
      << vm.error().message();
  EXPECT_FALSE(volumeExists("tovik-test-create-disk-0.qcow2"));
}

TEST_F(CreateVMTest, DefinitionFailureRemovesTheNewVolume) {
  core::VMCreationConfig config = request();
  // TearDown knows this second name as well and removes a seed image made under it.
  config.Name = "tovik-test-other";
  config.MemoryMB = 0;  // refused by libvirt
  config.VCPUs = 0;
  auto vm = client_->CreateVM(config);
  ASSERT_FALSE(vm);
  EXPECT_EQ(vm.error().message().rfind("failed to define domain from xml: ", 0), 0u) << vm.error().message();
  // By the time libvirt refuses the definition the disk exists, so CreateVM has to take it away
  // again.
  EXPECT_FALSE(volumeExists("tovik-test-other-disk-0.qcow2"));
}

TEST_F(CreateVMTest, CloudInitSeedIsAttachedAsIDECDROM) {
  core::VMCreationConfig config = request();
  config.CloudInit = core::CloudInitConfig{.CommonFields = {.Hostname = "h"}};
  CaptureOut out;
  auto vm = client_->CreateVM(config);
  ASSERT_TRUE(vm) << vm.error().message();
  // A failed seed image would only print a warning and the VM would still be created, so the empty
  // output is part of the check.
  EXPECT_EQ(out.text(), "");
  std::string xml = domainXML("tovik-test-create");
  // The seed image lies in the managed image directory, not in this test's pool folder, and is
  // attached by file path, unlike the disk, which is attached as a volume.
  EXPECT_NE(xml.find("<source file='/var/lib/tovik/images/tovik-test-create-cloudinit.iso'/>"), std::string::npos)
      << xml;
  EXPECT_NE(xml.find("<target dev='hdc' bus='ide'/>"), std::string::npos) << xml;
}

TEST_F(CreateVMTest, MissingSeedToolsWarnAndLeaveTheVMWithoutSeed) {
  core::VMCreationConfig config = request();
  config.CloudInit = core::CloudInitConfig{.CommonFields = {.Hostname = "h"}};
  fs::path bin = kPoolFolder / "bin";
  fs::create_directories(bin);
  // The search path will hold qemu-img alone, so the disk steps still work and only the making of
  // the seed image fails. An empty path would already stop at the disk.
  fs::create_symlink("/usr/bin/qemu-img", bin / "qemu-img");
  ::setenv("PATH", bin.c_str(), 1);
  CaptureOut out;
  auto vm = client_->CreateVM(config);
  ASSERT_TRUE(vm) << vm.error().message();
  EXPECT_EQ(out.text(),
            "Warning: Failed to create cloud-init ISO: failed to create ISO: exec: \"mkisofs\": executable file not "
            "found in $PATH\n");
  // The definition must not refer to an image that was never written.
  EXPECT_EQ(domainXML("tovik-test-create").find("cloudinit"), std::string::npos);
}

}  // namespace
}  // namespace tovik::libvirtclient
