#include "libvirtclient/managed_pool.h"

#include <filesystem>
#include <system_error>

#include "core/xml_text.h"
#include "libvirtclient/client.h"
#include "libvirtclient/errors.h"
#include "libvirtclient/handles.h"

namespace tovik::libvirtclient {

namespace {

// The pool directory and its missing parents; a directory made here gets mode
// 0755 whatever the umask, an existing one keeps its mode.
core::Status makeImageDirectory() {
  std::error_code error;
  bool created = std::filesystem::create_directories(kManagedPoolPath, error);
  if (!error && created) std::filesystem::permissions(kManagedPoolPath, std::filesystem::perms(0755), error);
  if (error) return core::Error("mkdir " + std::string(kManagedPoolPath) + ": " + error.message());
  return {};
}

core::Status createManagedPool(virConnectPtr connection) {
  if (core::Status directory = makeImageDirectory(); !directory) {
    return directory.error().Wrap("failed to create image directory");
  }
  const std::string xml = ManagedPoolXML(kManagedPoolName, kManagedPoolPath);
  StoragePoolPtr pool(virStoragePoolDefineXML(connection, xml.c_str(), 0));
  if (!pool) return LastError().Wrap("failed to define storage pool");
  if (virStoragePoolSetAutostart(pool.get(), 1) < 0) return LastError().Wrap("failed to set pool autostart");
  if (virStoragePoolCreate(pool.get(), 0) < 0) return LastError().Wrap("failed to create storage pool");
  return {};
}

}  // namespace

std::string ManagedPoolXML(const std::string& name, const std::string& path) {
  return "<pool type=\"dir\">\n"
         "      <name>" +
         core::EscapeXML(name) +
         "</name>\n"
         "      <target>\n"
         "        <path>" +
         core::EscapeXML(path) +
         "</path>\n"
         "        <permissions>\n"
         "          <mode>0755</mode>\n"
         "          <owner>-1</owner>\n"
         "          <group>-1</group>\n"
         "        </permissions>\n"
         "      </target>\n"
         "    </pool>";
}

core::Status EnsureManagedPool(virConnectPtr connection) {
  StoragePoolPtr pool(virStoragePoolLookupByName(connection, kManagedPoolName));
  if (!pool) {
    virResetLastError();
    return createManagedPool(connection);
  }
  int active = virStoragePoolIsActive(pool.get());
  if (active < 0) return LastError().Wrap("failed to check pool status");
  if (active == 0 && virStoragePoolCreate(pool.get(), 0) < 0) return LastError().Wrap("failed to activate pool");
  return {};
}

}  // namespace tovik::libvirtclient
