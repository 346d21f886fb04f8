// Deleting a VM with its storage on qemu:///system: the volume in the
// managed pool goes, a volume of another pool and a read-only disk stay.

#include <gtest/gtest.h>
#include <libvirt/libvirt.h>
#include <libvirt/virterror.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "libvirtclient/client.h"
#include "libvirtclient/handles.h"
#include "support/system_environment.h"

namespace tovik::testsupport {
namespace {

namespace fs = std::filesystem;
using libvirtclient::DomainPtr;
using libvirtclient::StoragePoolPtr;
using libvirtclient::StorageVolPtr;

// Deletes one VM that has three disks, each standing for a different storage rule, and checks
// which of them survive. The test prepares a volume in the managed pool, a volume in a scratch
// pool and a read-only file, defines a shut-off domain that uses them and calls DeleteVM with
// storage deletion on. Volumes are then looked up through libvirt and the plain file on disk,
// while the printed text shows what was skipped.
bool volumeExists(virConnectPtr connection, const std::string& pool_name, const std::string& volume) {
  StoragePoolPtr pool(virStoragePoolLookupByName(connection, pool_name.c_str()));
  StorageVolPtr found(pool ? virStorageVolLookupByName(pool.get(), volume.c_str()) : nullptr);
  virResetLastError();
  return static_cast<bool>(found);
}

// A started dir pool of the test's own, removed with its folder afterwards.
class ScratchPool {
 public:
  // The folder must exist before the pool is started. virStoragePoolCreateXML makes a transient
  // pool that is active at once; if it fails, pool_ stays null and get() tells the caller so.
  ScratchPool(virConnectPtr connection, const std::string& name) : name_(name), path_("/tmp/" + name) {
    fs::create_directories(path_);
    std::string xml =
        "<pool type='dir'><name>" + name + "</name><target><path>" + path_.string() + "</path></target></pool>";
    pool_.reset(virStoragePoolCreateXML(connection, xml.c_str(), 0));
  }
  // Destroying a transient pool also removes its definition, so no undefine is needed. The folder
  // goes last, together with whatever volumes are still in it.
  ~ScratchPool() {
    if (pool_) virStoragePoolDestroy(pool_.get());
    virResetLastError();
    fs::remove_all(path_);
  }
  virStoragePoolPtr get() const { return pool_.get(); }

 private:
  std::string name_;
  fs::path path_;
  StoragePoolPtr pool_;
};

class VMDeleteSystemTest : public SystemClientTest {};

TEST_F(VMDeleteSystemTest, StorageOfTheManagedPoolGoesOtherPoolsAndReadOnlyDisksStay) {
  std::string stem = "tovik-test-del-" + std::to_string(::getpid());
  // Declared before the volume and domain handles, so it is destroyed after them.
  ScratchPool other(connection(), stem + "-pool");
  ASSERT_TRUE(other.get()) << "cannot create the scratch pool";
  StorageVolPtr kept(
      virStorageVolCreateXML(other.get(), "<volume><name>keep.img</name><capacity>1048576</capacity></volume>", 0));
  ASSERT_TRUE(kept);
  std::string own_volume = stem + "-disk-0.qcow2";
  ASSERT_TRUE(client().CreateVolume(libvirtclient::kManagedPoolName, {.Name = own_volume, .SizeGB = 1}));
  // This file lies in the managed pool's own folder, so its location gives no reason to keep it;
  // the readonly element in the XML does.
  fs::path read_only = fs::path(libvirtclient::kManagedPoolPath) / (stem + "-base.img");
  std::ofstream(read_only) << "base";

  // vda is the managed volume, vdb the volume of the scratch pool and vdc the read-only file.
  // Memory without a unit is in KiB, so 65536 means 64 MiB; the domain is defined but not started.
  std::string xml = "<domain type='" + DetectDomainType() + "'><name>" + stem +
                    "</name><memory>65536</memory><os><type>hvm</type></os><devices>"
                    "<disk type='volume' device='disk'><source pool='" +
                    std::string(libvirtclient::kManagedPoolName) + "' volume='" + own_volume +
                    "'/><target dev='vda'/></disk>"
                    "<disk type='volume' device='disk'><source pool='" +
                    stem +
                    "-pool' volume='keep.img'/><target dev='vdb'/></disk>"
                    "<disk type='file' device='disk'><source file='" +
                    read_only.string() + "'/><target dev='vdc'/><readonly/></disk></devices></domain>";
  DomainPtr domain(virDomainDefineXML(connection(), xml.c_str()));
  ASSERT_TRUE(domain) << "cannot define " << stem;
  char uuid[VIR_UUID_STRING_BUFLEN] = {};
  // Taken before the deletion, because the later lookup needs the UUID of a domain that should no
  // longer exist.
  virDomainGetUUIDString(domain.get(), uuid);

  ::testing::internal::CaptureStdout();
  auto deleted = client().DeleteVM(uuid, true);
  std::string printed = ::testing::internal::GetCapturedStdout();
  // The result is stored and the file removed before the first assertion, so a failed deletion
  // does not leave it in the library.
  bool read_only_kept = fs::exists(read_only);
  fs::remove(read_only);
  ASSERT_TRUE(deleted) << deleted.error().message();
  DomainPtr gone(virDomainLookupByUUIDString(connection(), uuid));
  virResetLastError();
  EXPECT_FALSE(gone);
  EXPECT_FALSE(volumeExists(connection(), libvirtclient::kManagedPoolName, own_volume));
  EXPECT_TRUE(volumeExists(connection(), stem + "-pool", "keep.img"));
  EXPECT_TRUE(read_only_kept);
  // Comparing the whole text also shows that the read-only disk is passed over silently: the one
  // line concerns vdb.
  EXPECT_EQ(printed, "Warning: Skipping deletion of volume " + stem + "-pool/keep.img - not in known storage pool\n");
  virStorageVolDelete(kept.get(), 0);
}

}  // namespace
}  // namespace tovik::testsupport
