// The managed image pool on the real qemu:///system daemon. The pool
// tovik-image-library is shared by everyone on this host: these tests only read
// it after NewClient (which creates it when missing) and never stop, delete or
// undefine it. The pool definition itself is tried on the daemon under a
// throw-away name and directory.

#include <gtest/gtest.h>
#include <libvirt/libvirt.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <pugixml.hpp>
#include <string>

#include "libvirtclient/client.h"
#include "libvirtclient/errors.h"
#include "libvirtclient/handles.h"
#include "libvirtclient/managed_pool.h"
#include "support/system_environment.h"

namespace tovik::testsupport {
namespace {

namespace fs = std::filesystem;

class ManagedPoolSystemTest : public SystemTest {};

std::string poolXML(virStoragePoolPtr pool, unsigned int flags) {
  char* xml = virStoragePoolGetXMLDesc(pool, flags);
  EXPECT_NE(xml, nullptr) << libvirtclient::LastError().message();
  return xml == nullptr ? std::string() : libvirtclient::TakeString(xml);
}

std::string poolUUID(virStoragePoolPtr pool) {
  char uuid[VIR_UUID_STRING_BUFLEN] = {};
  EXPECT_EQ(virStoragePoolGetUUIDString(pool, uuid), 0);
  return uuid;
}

struct PoolDefinition {
  std::string type;
  std::string name;
  std::string path;
  std::string mode;
};

PoolDefinition parsePool(const std::string& xml) {
  pugi::xml_document document;
  EXPECT_TRUE(document.load_string(xml.c_str())) << xml;
  pugi::xml_node pool = document.child("pool");
  return {pool.attribute("type").value(), pool.child("name").text().get(),
          pool.child("target").child("path").text().get(),
          pool.child("target").child("permissions").child("mode").text().get()};
}

// Checks the shared pool as NewClient must leave it; gives its UUID.
std::string expectManagedPoolReady(virConnectPtr connection) {
  libvirtclient::StoragePoolPtr pool(virStoragePoolLookupByName(connection, libvirtclient::kManagedPoolName));
  EXPECT_TRUE(pool) << libvirtclient::LastError().message();
  if (!pool) return "";
  EXPECT_EQ(virStoragePoolIsPersistent(pool.get()), 1) << "not defined persistently";
  int autostart = -1;
  EXPECT_EQ(virStoragePoolGetAutostart(pool.get(), &autostart), 0);
  EXPECT_EQ(autostart, 1) << "not marked to start with libvirt";
  EXPECT_EQ(virStoragePoolIsActive(pool.get()), 1) << "not running";
  virStoragePoolInfo info{};
  EXPECT_EQ(virStoragePoolGetInfo(pool.get(), &info), 0);
  EXPECT_EQ(info.state, VIR_STORAGE_POOL_RUNNING);
  for (unsigned int flags : {0U, static_cast<unsigned int>(VIR_STORAGE_XML_INACTIVE)}) {
    SCOPED_TRACE(flags == 0 ? "live XML" : "persistent XML");
    PoolDefinition definition = parsePool(poolXML(pool.get(), flags));
    EXPECT_EQ(definition.type, "dir");
    EXPECT_EQ(definition.name, "tovik-image-library");
    EXPECT_EQ(definition.path, "/var/lib/tovik/images");
  }
  EXPECT_TRUE(fs::is_directory("/var/lib/tovik/images"));
  return poolUUID(pool.get());
}

TEST_F(ManagedPoolSystemTest, NewClientLeavesThePoolPersistentAutostartedAndRunningOnItsDirectory) {
  std::optional<std::string> uuid_before;
  {
    libvirtclient::StoragePoolPtr existing(virStoragePoolLookupByName(connection(), "tovik-image-library"));
    if (existing) uuid_before = poolUUID(existing.get());
    virResetLastError();
  }

  auto client = libvirtclient::NewClient("qemu:///system", "isos", "templates");
  ASSERT_TRUE(client) << client.error().message();
  const std::string uuid = expectManagedPoolReady(connection());
  if (uuid_before) {
    EXPECT_EQ(uuid, *uuid_before) << "an existing pool was defined anew";
  }
  EXPECT_TRUE((*client)->Close());

  // A later session finds the same pool and leaves it as it is.
  auto again = libvirtclient::NewClient("qemu:///system", "isos", "templates");
  ASSERT_TRUE(again) << again.error().message();
  EXPECT_EQ(expectManagedPoolReady(connection()), uuid);
  EXPECT_TRUE((*again)->Close());
}

constexpr std::string_view kTrialPrefix = "tovik-test-pool-";

// A pool defined by a test, stopped and undefined with its folder on every exit.
class TrialPool {
 public:
  TrialPool(virConnectPtr connection, std::string name, fs::path directory)
      : connection_(connection), name_(std::move(name)), directory_(std::move(directory)) {}
  TrialPool(const TrialPool&) = delete;
  TrialPool& operator=(const TrialPool&) = delete;
  ~TrialPool() { Remove(connection_, name_, directory_); }

  static void Remove(virConnectPtr connection, const std::string& name, const fs::path& directory) {
    libvirtclient::StoragePoolPtr pool(virStoragePoolLookupByName(connection, name.c_str()));
    if (pool) {
      if (virStoragePoolIsActive(pool.get()) == 1) virStoragePoolDestroy(pool.get());
      virStoragePoolUndefine(pool.get());
    }
    virResetLastError();
    std::error_code ignored;
    fs::remove_all(directory, ignored);
  }

 private:
  virConnectPtr connection_;
  std::string name_;
  fs::path directory_;
};

fs::path trialDirectory(const std::string& name) { return fs::temp_directory_path() / name; }

// Trial pools of runs that died before their clean-up.
void removeLeftoverTrialPools(virConnectPtr connection) {
  virStoragePoolPtr* pools = nullptr;
  int count = virConnectListAllStoragePools(connection, &pools, 0);
  if (count < 0) {
    virResetLastError();
    return;
  }
  for (auto& pool : libvirtclient::AdoptList<libvirtclient::StoragePoolPtr>(pools, count)) {
    std::string name = virStoragePoolGetName(pool.get());
    if (name.rfind(kTrialPrefix, 0) != 0) continue;
    long pid = std::strtol(name.c_str() + kTrialPrefix.size(), nullptr, 10);
    if (pid <= 0 || ::kill(static_cast<pid_t>(pid), 0) == 0 || errno != ESRCH) continue;
    TrialPool::Remove(connection, name, trialDirectory(name));
  }
}

// The eleven-line definition, taken through the same steps as the creation of
// the managed pool (define, autostart, start without build) on the real
// daemon: a running dir pool on the directory, mode 0755, the directory's
// owner and group left as they were.
TEST_F(ManagedPoolSystemTest, PoolDefinitionGivesAnAutostartedDirPoolThatKeepsTheDirectoryOwner) {
  removeLeftoverTrialPools(connection());
  const std::string name = std::string(kTrialPrefix) + std::to_string(::getpid()) + "-1";
  const fs::path directory = trialDirectory(name);
  TrialPool cleanup(connection(), name, directory);
  ASSERT_TRUE(fs::create_directories(directory));
  fs::permissions(directory, fs::perms(0755));
  constexpr uid_t kOwner = 64055;  // libvirt-qemu
  constexpr gid_t kGroup = 12345;  // a group that need not exist
  ASSERT_EQ(::chown(directory.c_str(), kOwner, kGroup), 0);

  const std::string xml = libvirtclient::ManagedPoolXML(name, directory.string());
  libvirtclient::StoragePoolPtr pool(virStoragePoolDefineXML(connection(), xml.c_str(), 0));
  ASSERT_TRUE(pool) << libvirtclient::LastError().message() << "\n" << xml;
  ASSERT_EQ(virStoragePoolSetAutostart(pool.get(), 1), 0) << libvirtclient::LastError().message();
  ASSERT_EQ(virStoragePoolCreate(pool.get(), 0), 0) << libvirtclient::LastError().message();

  EXPECT_EQ(virStoragePoolIsPersistent(pool.get()), 1);
  EXPECT_EQ(virStoragePoolIsActive(pool.get()), 1);
  int autostart = -1;
  EXPECT_EQ(virStoragePoolGetAutostart(pool.get(), &autostart), 0);
  EXPECT_EQ(autostart, 1);
  PoolDefinition definition = parsePool(poolXML(pool.get(), VIR_STORAGE_XML_INACTIVE));
  EXPECT_EQ(definition.type, "dir");
  EXPECT_EQ(definition.name, name);
  EXPECT_EQ(definition.path, directory.string());
  EXPECT_EQ(definition.mode, "0755");

  struct stat status {};
  ASSERT_EQ(::stat(directory.c_str(), &status), 0);
  EXPECT_EQ(status.st_uid, kOwner) << "the directory's owner was changed";
  EXPECT_EQ(status.st_gid, kGroup) << "the directory's group was changed";
  EXPECT_EQ(status.st_mode & 07777, 0755U);
}

}  // namespace
}  // namespace tovik::testsupport
