#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <vector>

#include "core/system_error_text.h"
#include "core/unique_fd.h"
#include "host/program.h"
#include "libvirtclient/cloudinit/cloud_init.h"

namespace tovik::libvirtclient {

namespace {

// A private temporary directory, removed with its content when it goes.
class TempDirectory {
 public:
  static core::Result<TempDirectory> Create(const std::string& prefix) {
    std::error_code error;
    std::filesystem::path base = std::filesystem::temp_directory_path(error);
    if (error) base = "/tmp";
    std::string pattern = (base / (prefix + "-XXXXXX")).string();
    std::vector<char> buffer(pattern.begin(), pattern.end());
    buffer.push_back('\0');
    if (::mkdtemp(buffer.data()) == nullptr) return core::PathError("mkdtemp", pattern, errno);
    return TempDirectory(buffer.data());
  }
  TempDirectory(TempDirectory&& other) noexcept : path_(std::exchange(other.path_, {})) {}
  TempDirectory& operator=(TempDirectory&&) = delete;
  TempDirectory(const TempDirectory&) = delete;
  TempDirectory& operator=(const TempDirectory&) = delete;
  ~TempDirectory() {
    std::error_code ignored;
    if (!path_.empty()) std::filesystem::remove_all(path_, ignored);
  }
  const std::string& path() const { return path_; }

 private:
  explicit TempDirectory(std::string path) : path_(std::move(path)) {}
  std::string path_;
};

// The image's name taken with an exclusive create, so an existing file (a
// library image, another VM's seed) is never overwritten; removed again
// unless kept.
class ReservedFile {
 public:
  static core::Result<ReservedFile> Create(const std::string& path) {
    int descriptor = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0644);
    if (descriptor < 0 && errno == EEXIST) return core::Error("cloud-init seed image " + path + " already exists");
    // Any other failure is left to the ISO builder, which reports it.
    if (descriptor < 0) return ReservedFile(std::string());
    ::close(descriptor);
    return ReservedFile(path);
  }
  ReservedFile(ReservedFile&& other) noexcept : path_(std::exchange(other.path_, {})) {}
  ReservedFile& operator=(ReservedFile&&) = delete;
  ReservedFile(const ReservedFile&) = delete;
  ReservedFile& operator=(const ReservedFile&) = delete;
  ~ReservedFile() {
    if (!path_.empty()) ::unlink(path_.c_str());
  }
  void Keep() { path_.clear(); }

 private:
  explicit ReservedFile(std::string path) : path_(std::move(path)) {}
  std::string path_;
};

core::Error systemError(const std::string& operation, const std::string& path) {
  return core::PathError(operation, path, errno);
}

// Writes the whole text to a new file with permission bits 0644.
core::Status writeFile(const std::string& path, const std::string& text) {
  core::UniqueFd file(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
  if (!file.valid()) return systemError("open", path);
  if (core::Status written = core::WriteAll(file.get(), text, path); !written) return written;
  if (::fchmod(file.get(), 0644) != 0 || !file.close()) return systemError("close", path);
  return {};
}

core::Status writeSeedFiles(const std::string& directory, const std::string& user_data, const std::string& vm_name) {
  if (auto status = writeFile(directory + "/user-data", user_data); !status) {
    return status.error().Wrap("failed to write user-data");
  }
  if (auto status = writeFile(directory + "/meta-data", metaDataText(vm_name)); !status) {
    return status.error().Wrap("failed to write meta-data");
  }
  if (auto status = writeFile(directory + "/vendor-data", ""); !status) {
    return status.error().Wrap("failed to write vendor-data");
  }
  return {};
}

core::Status makeISO(const std::string& image_path, const std::string& directory) {
  std::vector<std::string> arguments = {"genisoimage", "-output", image_path,       "-volid", "cidata",
                                        "-joliet",     "-rock",   "-input-charset", "utf-8",  directory};
  if (host::RunHostProgram(arguments)) return {};
  arguments.front() = "mkisofs";
  if (auto status = host::RunHostProgram(arguments); !status) return status.error().Wrap("failed to create ISO");
  return {};
}

// The image gets the directory's owner and group and mode 0644; failures are ignored.
void settleImage(const std::string& image_path, const std::string& owner_directory) {
  struct stat directory {};
  if (::stat(owner_directory.c_str(), &directory) == 0) {
    while (::chown(image_path.c_str(), directory.st_uid, directory.st_gid) != 0 && errno == EINTR) {
    }
  }
  (void)::chmod(image_path.c_str(), 0644);
}

}  // namespace

core::Status buildSeedImage(const std::string& image_path, const std::string& user_data, const std::string& vm_name,
                            const std::string& owner_directory) {
  auto reserved = ReservedFile::Create(image_path);
  if (!reserved) return reserved.error();
  auto directory = TempDirectory::Create("cloudinit-" + vm_name);
  if (!directory) return directory.error().Wrap("failed to create temp directory");
  if (auto status = writeSeedFiles(directory->path(), user_data, vm_name); !status) return status;
  if (auto status = makeISO(image_path, directory->path()); !status) return status;
  reserved->Keep();
  settleImage(image_path, owner_directory);
  return {};
}

}  // namespace tovik::libvirtclient
