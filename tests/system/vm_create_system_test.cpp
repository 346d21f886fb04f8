// CreateVM on the real qemu:///system daemon with the tiny test guest as the
// library's template: the overlay disk, the seed image, booting, and the
// failure paths that must leave nothing behind.

#include <gtest/gtest.h>
#include <libvirt/libvirt.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>

#include "libvirtclient/client.h"
#include "libvirtclient/errors.h"
#include "support/console_session.h"
#include "support/host_program.h"
#include "support/system_environment.h"
#include "support/test_domain.h"

namespace tovik::testsupport {
namespace {

namespace fs = std::filesystem;
using std::chrono::seconds;

// Creates VMs from a small template image and checks the outcome in three places: the details
// CreateVM returns, the files in the library folder and what libvirt reports. The fixture copies
// the template into the library and refreshes the pool, and each test then adjusts the config from
// request() and calls CreateVM. Names contain the process id, so parallel runs do not collide. A
// CreatedVMCleanup at the top of each test removes the VM and its overlay when the test body ends,
// before TearDown removes the template that the overlay is backed by.
const fs::path kLibrary = libvirtclient::kManagedPoolPath;

// A file that cannot be opened gives an empty string rather than an error, because nothing is
// copied from its buffer.
std::string readFile(const fs::path& path) {
  std::ifstream file(path);
  std::stringstream text;
  text << file.rdbuf();
  return text.str();
}

// `qemu-img info --output=json` of a file (the file may be in use).
nlohmann::json imageInfo(const fs::path& path) {
  fs::path out = fs::temp_directory_path() / ("tovik-test-info-" + std::to_string(::getpid()) + ".json");
  // The paths travel as $0 and $1 instead of being pasted into the script, so spaces or quotes in
  // them need no escaping. -U reads the image without taking its lock, which a running VM may
  // hold.
  int status = RunProgram({"sh", "-c", "qemu-img info -U --output=json \"$0\" > \"$1\"", path.string(), out.string()});
  std::string text = readFile(out);
  fs::remove(out);
  if (status != 0) return {};
  // With exceptions switched off, unreadable output gives a discarded value instead of throwing
  // out of the test.
  return nlohmann::json::parse(text, nullptr, false);
}

// libvirt keeps its own list of a pool's volumes, so a file copied in or removed directly through
// the filesystem goes unnoticed until a refresh. Without the pool this does nothing.
void refreshLibrary(virConnectPtr connection) {
  libvirtclient::StoragePoolPtr pool(virStoragePoolLookupByName(connection, libvirtclient::kManagedPoolName));
  if (pool) virStoragePoolRefresh(pool.get(), 0);
  virResetLastError();
}

// Removes the VM made by CreateVM, its disk volume and seed image, whatever happened.
class CreatedVMCleanup {
 public:
  // The connection is borrowed, so it must outlive this object; the fixture's does, since it is
  // closed after the test body.
  CreatedVMCleanup(virConnectPtr connection, std::string name) : connection_(connection), name_(std::move(name)) {}
  // Looks everything up by name, so it also works after a creation that failed halfway. The domain
  // goes first, so that no definition points at deleted files, and the error_code overloads keep a
  // missing file from throwing inside a destructor.
  ~CreatedVMCleanup() {
    libvirtclient::DomainPtr domain(virDomainLookupByName(connection_, name_.c_str()));
    if (domain) RemoveDomain(domain.get());
    std::error_code ignored;
    fs::remove(kLibrary / (name_ + "-disk-0.qcow2"), ignored);
    fs::remove(kLibrary / (name_ + "-cloudinit.iso"), ignored);
    refreshLibrary(connection_);
  }

 private:
  virConnectPtr connection_;
  std::string name_;
};

class VMCreateSystemTest : public SystemClientTest {
 protected:
  void SetUp() override {
    SystemClientTest::SetUp();
    // A skip or fatal failure in the base SetUp returns from that function alone, so it has to be
    // checked here before the library is touched.
    if (IsSkipped() || HasFatalFailure()) return;
    const std::string pid = std::to_string(::getpid());
    image_name_ = "tovik-test-template-" + pid + ".qcow2";
    vm_name_ = "tovik-test-create-" + pid;
    // Overwriting lets a run reuse a process id whose earlier template was left behind.
    fs::copy_file(TinyGuest().disk, kLibrary / image_name_, fs::copy_options::overwrite_existing);
    refreshLibrary(connection());
  }
  void TearDown() override {
    std::error_code ignored;
    // The name is still empty when SetUp returned early, and joining an empty name to kLibrary
    // would give the library folder itself.
    if (!image_name_.empty()) fs::remove(kLibrary / image_name_, ignored);
    if (connection() != nullptr) refreshLibrary(connection());
  }

  // The baseline is a shut-off VM with a 1 GB disk, no network and no cloud-init data. Tests
  // change just the field they are about.
  core::VMCreationConfig request() const {
    return {.Name = vm_name_,
            .MemoryMB = 256,
            .VCPUs = 1,
            .ImageName = image_name_,
            .ImageType = "template",
            .StartOnCreate = false,
            .DiskSizeGB = 1};
  }
  fs::path diskPath() const { return kLibrary / (vm_name_ + "-disk-0.qcow2"); }

  std::string image_name_;
  std::string vm_name_;
};

TEST_F(VMCreateSystemTest, TemplateVMIsAnOverlayWithSeedAndBootsToItsConsole) {
  CreatedVMCleanup cleanup(connection(), vm_name_);
  core::VMCreationConfig config = request();
  config.CloudInit = core::CloudInitConfig{.CommonFields = {.Hostname = vm_name_}};
  auto vm = client().CreateVM(config);
  ASSERT_TRUE(vm) << vm.error().message();
  EXPECT_EQ(vm->Summary.Name, vm_name_);
  EXPECT_EQ(vm->Summary.State, "Shutoff");

  // The fallback values passed to value() match none of the expected ones, so a missing key fails
  // the comparison. DiskSizeGB = 1 must come out as 1 << 30 = 1073741824 bytes, although the
  // template is far smaller.
  nlohmann::json info = imageInfo(diskPath());
  EXPECT_EQ(info.value("format", ""), "qcow2") << info.dump();
  EXPECT_EQ(info.value("backing-filename", ""), (kLibrary / image_name_).string()) << info.dump();
  EXPECT_EQ(info.value("backing-filename-format", ""), "qcow2") << info.dump();
  EXPECT_EQ(info.value("virtual-size", 0ULL), 1ULL << 30) << info.dump();

  const fs::path seed = kLibrary / (vm_name_ + "-cloudinit.iso");
  ASSERT_TRUE(fs::exists(seed));
  EXPECT_EQ(fs::status(seed).permissions(), fs::perms(0644));
  libvirtclient::DomainPtr domain(virDomainLookupByName(connection(), vm_name_.c_str()));
  ASSERT_TRUE(domain);
  std::string xml = libvirtclient::TakeString(virDomainGetXMLDesc(domain.get(), 0));
  EXPECT_NE(xml.find("<target dev='hdc' bus='ide'/>"), std::string::npos) << xml;
  EXPECT_NE(xml.find("<domain type='" + DetectDomainType() + "'>"), std::string::npos) << xml;

  // Starting paused gives time to attach the console before the guest prints anything. If it were
  // running already, output from before the attachment, perhaps even the login prompt, could be
  // missed.
  ASSERT_EQ(virDomainCreateWithFlags(domain.get(), VIR_DOMAIN_START_PAUSED), 0) << libvirtclient::LastError().message();
  auto console = ConsoleSession::Open(connection(), domain.get());
  ASSERT_TRUE(console) << console.error().message();
  ASSERT_EQ(virDomainResume(domain.get()), 0);
  auto login = console->WaitFor("login:", seconds(180));
  ASSERT_TRUE(login) << login.error().message();
}

TEST_F(VMCreateSystemTest, StartOnCreateGivesARunningVM) {
  CreatedVMCleanup cleanup(connection(), vm_name_);
  core::VMCreationConfig config = request();
  config.StartOnCreate = true;
  auto vm = client().CreateVM(config);
  ASSERT_TRUE(vm) << vm.error().message();
  EXPECT_EQ(vm->Summary.State, "Running");
}

TEST_F(VMCreateSystemTest, StartFailureIsAnnouncedAndTheDetailsStillCome) {
  CreatedVMCleanup cleanup(connection(), vm_name_);
  core::VMCreationConfig config = request();
  config.StartOnCreate = true;
  // A definition may name a network that does not exist; libvirt looks for it when the VM starts.
  // Creation therefore succeeds and the start fails, which CreateVM reports as a printed warning
  // together with a normal result.
  config.NetworkName = "tovik-test-no-such-network";
  ::testing::internal::CaptureStdout();
  auto vm = client().CreateVM(config);
  // Capturing ends before the first assertion, since a failed ASSERT returns at once and would
  // leave stdout redirected.
  std::string printed = ::testing::internal::GetCapturedStdout();
  ASSERT_TRUE(vm) << vm.error().message();
  EXPECT_EQ(vm->Summary.State, "Shutoff");
  EXPECT_NE(printed.find("Warning: Failed to start VM: virError(Code="), std::string::npos) << printed;
  EXPECT_NE(printed.find("tovik-test-no-such-network"), std::string::npos) << printed;
}

TEST_F(VMCreateSystemTest, SeedImageNeverOverwritesAFileOfTheLibrary) {
  CreatedVMCleanup cleanup(connection(), vm_name_);
  const fs::path seed = kLibrary / (vm_name_ + "-cloudinit.iso");
  // The temporary stream is closed at the end of this statement, so the text is on disk before
  // CreateVM runs.
  std::ofstream(seed) << "not ours";
  core::VMCreationConfig config = request();
  config.CloudInit = core::CloudInitConfig{.CommonFields = {.Hostname = vm_name_}};
  ::testing::internal::CaptureStdout();
  auto vm = client().CreateVM(config);
  std::string printed = ::testing::internal::GetCapturedStdout();
  ASSERT_TRUE(vm) << vm.error().message();
  EXPECT_NE(printed.find("Warning: Failed to create cloud-init ISO: cloud-init seed image " + seed.string() +
                         " already exists\n"),
            std::string::npos)
      << printed;
  // The warning alone would not prove that the file was left as it was, so its content is read
  // back. The cleanup object removes it later.
  std::ifstream kept(seed);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(kept), {}), "not ours");
}

TEST_F(VMCreateSystemTest, DiskSmallerThanImageKeepsTheImageSize) {
  CreatedVMCleanup cleanup(connection(), vm_name_);
  core::VMCreationConfig config = request();
  config.DiskSizeGB = 0;  // below the template's 64 MiB
  auto vm = client().CreateVM(config);
  ASSERT_TRUE(vm) << vm.error().message();
  nlohmann::json template_info = imageInfo(kLibrary / image_name_);
  // The fallbacks differ on purpose, 0 on one side and 1 on the other: if the size were missing
  // from both reports, the comparison would still fail.
  EXPECT_EQ(imageInfo(diskPath()).value("virtual-size", 0ULL), template_info.value("virtual-size", 1ULL));
}

TEST_F(VMCreateSystemTest, UnknownImageFailsAndCreatesNoVolume) {
  CreatedVMCleanup cleanup(connection(), vm_name_);
  core::VMCreationConfig config = request();
  config.ImageName = "tovik-test-no-such-image";
  auto vm = client().CreateVM(config);
  ASSERT_FALSE(vm);
  EXPECT_EQ(vm.error().message(), "image 'tovik-test-no-such-image' not found in managed library");
  // The cleanup has not run yet at this point, so an absent file means that CreateVM itself left
  // none.
  EXPECT_FALSE(fs::exists(diskPath()));
}

TEST_F(VMCreateSystemTest, SecondCreationWithSameNameFailsAndLeavesTheFirst) {
  CreatedVMCleanup cleanup(connection(), vm_name_);
  auto first = client().CreateVM(request());
  ASSERT_TRUE(first) << first.error().message();
  auto before = imageInfo(diskPath());
  auto second = client().CreateVM(request());
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error().message(), "a VM named " + vm_name_ + " already exists");
  EXPECT_EQ(imageInfo(diskPath()), before);
  libvirtclient::DomainPtr domain(virDomainLookupByName(connection(), vm_name_.c_str()));
  ASSERT_TRUE(domain);
  char uuid[VIR_UUID_STRING_BUFLEN] = {};
  ASSERT_EQ(virDomainGetUUIDString(domain.get(), uuid), 0);
  EXPECT_EQ(first->Summary.UUID, uuid);
}

TEST_F(VMCreateSystemTest, MissingQemuImgFailsAndRemovesTheVolume) {
  CreatedVMCleanup cleanup(connection(), vm_name_);
  // Copied into a string because setenv may invalidate the pointer from getenv. PATH is changed
  // for the whole process, so it is restored right after the call, before any assertion can
  // return.
  std::string saved_path = std::getenv("PATH");
  ::setenv("PATH", "/nonexistent", 1);
  auto vm = client().CreateVM(request());
  ::setenv("PATH", saved_path.c_str(), 1);
  ASSERT_FALSE(vm);
  EXPECT_EQ(vm.error().message(),
            "failed to create disk from template: exec: \"qemu-img\": executable file not found in $PATH");
  EXPECT_FALSE(fs::exists(diskPath()));
  libvirtclient::DomainPtr domain(virDomainLookupByName(connection(), vm_name_.c_str()));
  EXPECT_FALSE(domain);
  virResetLastError();
}

}  // namespace
}  // namespace tovik::testsupport
