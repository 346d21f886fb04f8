#include "libvirtclient/managed_pool.h"

#include <sys/stat.h>

#include <cerrno>

#include "core/system_error_text.h"
#include "core/xml_text.h"
#include "libvirtclient/client.h"
#include "libvirtclient/errors.h"
#include "libvirtclient/handles.h"

namespace tovik::libvirtclient {

namespace {

core::Status mkdirError(const std::string& path, int error_number) {
  return core::PathError("mkdir", path, error_number);
}

bool isDirectory(const std::string& path) {
  struct stat status {};
  return ::stat(path.c_str(), &status) == 0 && S_ISDIR(status.st_mode);
}

// The pool directory and its missing parents; the pool directory itself gets
// mode 0755 whatever the umask when it is made here, an existing one keeps its mode.
core::Status makeImageDirectory() {
  // Must be asked before the tree is made: afterwards the directory exists in either case, and the
  // chmod could no longer be limited to a new one.
  const bool existed = isDirectory(kManagedPoolPath);
  if (core::Status made = MakeDirectoryTree(kManagedPoolPath); !made) return made;
  // mkdir applies the umask to its mode, so 0755 under umask 077 becomes 0700; chmod is not
  // subject to the umask.
  if (!existed && ::chmod(kManagedPoolPath, 0755) != 0) {
    return core::PathError("chmod", kManagedPoolPath, errno);
  }
  return {};
}

}  // namespace

core::Status MakeDirectoryTree(const std::string& path) {
  struct stat status {};
  if (::stat(path.c_str(), &status) == 0) {
    return S_ISDIR(status.st_mode) ? core::Status{} : mkdirError(path, ENOTDIR);
  }
  std::size_t end = path.find_last_not_of('/');
  // Trailing slashes are skipped first: for "/srv/a//" end is 5 and slash is 4, so the parent is
  // "/srv". The recursion stops at "/a" (slash 0) and at a relative name without a slash.
  std::size_t slash = end == std::string::npos ? std::string::npos : path.find_last_of('/', end);
  if (slash != std::string::npos && slash > 0) {
    if (core::Status parent = MakeDirectoryTree(path.substr(0, slash)); !parent) return parent;
  }
  if (::mkdir(path.c_str(), 0755) != 0) {
    // Saved at once, because the stat inside isDirectory can overwrite errno.
    const int error_number = errno;
    // Another process may have made the directory since the first stat; that counts as success.
    if (!isDirectory(path)) return mkdirError(path, error_number);
  }
  return {};
}

namespace {

core::Status createManagedPool(virConnectPtr connection, PoolFolder folder) {
  if (folder == PoolFolder::kHere) {
    if (core::Status directory = makeImageDirectory(); !directory) {
      return directory.error().Wrap("failed to create image directory");
    }
  }
  const std::string xml = ManagedPoolXML(kManagedPoolName, kManagedPoolPath);
  StoragePoolPtr pool(virStoragePoolDefineXML(connection, xml.c_str(), 0));
  if (!pool) return LastError().Wrap("failed to define storage pool");
  if (folder == PoolFolder::kOnHypervisor && virStoragePoolBuild(pool.get(), 0) < 0) {
    return LastError().Wrap("failed to build storage pool");
  }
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

core::Status EnsureManagedPool(virConnectPtr connection, PoolFolder folder) {
  StoragePoolPtr pool(virStoragePoolLookupByName(connection, kManagedPoolName));
  if (!pool) {
    virResetLastError();
    return createManagedPool(connection, folder);
  }
  int active = virStoragePoolIsActive(pool.get());
  if (active < 0) return LastError().Wrap("failed to check pool status");
  if (active == 0 && virStoragePoolCreate(pool.get(), 0) < 0) return LastError().Wrap("failed to activate pool");
  return {};
}

}  // namespace tovik::libvirtclient
