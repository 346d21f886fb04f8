#include "support/test_domain.h"

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <pugixml.hpp>
#include <sstream>
#include <system_error>
#include <utility>
#include <vector>

#include "libvirtclient/errors.h"
#include "support/host_program.h"
#include "support/system_environment.h"

namespace tovik::testsupport {

namespace {

constexpr std::string_view kPrefix = "tovik-test-";
constexpr unsigned kTranslationCacheMiB = 128;

std::string uniqueName(const std::string& purpose) {
  // The pid separates processes and the atomic counter separates domains within one: purpose
  // "bridge" in process 4711 gives tovik-test-bridge-4711-1, then tovik-test-bridge-4711-2.
  static std::atomic<int> counter{0};
  return std::string(kPrefix) + purpose + "-" + std::to_string(::getpid()) + "-" + std::to_string(++counter);
}

// The creator's pid in tovik-test-<purpose>-<pid>-<n>[-suffix of a folder], or 0.
pid_t creatorPid(std::string_view name, bool has_folder_suffix) {
  if (name.substr(0, kPrefix.size()) != kPrefix) return 0;
  std::vector<std::string> parts;
  std::stringstream stream{std::string(name.substr(kPrefix.size()))};
  for (std::string part; std::getline(stream, part, '-');) parts.push_back(part);
  // The pid is counted from the end because the purpose may contain dashes.
  // tovik-test-bridge-off-4711-2 leaves bridge, off, 4711 and 2, where the pid is second from the
  // end; a folder has mkdtemp's suffix as one more part, so there it is third.
  std::size_t from_end = has_folder_suffix ? 3 : 2;
  if (parts.size() < from_end + 1) return 0;
  const std::string& pid_text = parts[parts.size() - from_end];
  char* end = nullptr;
  long pid = std::strtol(pid_text.c_str(), &end, 10);
  // The whole part must be a number: 47x stops strtol early and gives 0, as does an empty part.
  return (end != nullptr && *end == '\0' && pid > 0) ? static_cast<pid_t>(pid) : 0;
}

// Signal 0 only tests whether the process exists. EPERM means it is alive under another user, so
// just ESRCH counts as gone. The 0 that creatorPid returns for a foreign name gives false, which
// keeps such names from being removed.
bool processIsGone(pid_t pid) { return pid > 0 && ::kill(pid, 0) != 0 && errno == ESRCH; }

void addText(pugi::xml_node parent, const char* name, const std::string& text) {
  parent.append_child(name).text().set(text.c_str());
}

void addOs(pugi::xml_node domain, const TestDomainSpec& spec) {
  pugi::xml_node os = domain.append_child("os");
  pugi::xml_node type = os.append_child("type");
  type.append_attribute("arch") = "x86_64";
  type.append_attribute("machine") = "pc";
  type.text().set("hvm");
  if (spec.kernel) {
    addText(os, "kernel", spec.kernel->string());
    if (spec.initrd) addText(os, "initrd", spec.initrd->string());
    // Sends the kernel's output to the serial port that addDevices defines, where a console
    // session can read it.
    addText(os, "cmdline", "console=ttyS0,115200 quiet");
  } else {
    os.append_child("boot").append_attribute("dev") = "hd";
  }
}

void addFeatures(pugi::xml_node domain, const TestDomainSpec& spec) {
  pugi::xml_node features = domain.append_child("features");
  features.append_child("acpi");
  features.append_child("apic");
  if (spec.domain_type == "qemu") {
    pugi::xml_node cache = features.append_child("tcg").append_child("tb-cache");
    cache.append_attribute("unit") = "MiB";
    cache.text().set(kTranslationCacheMiB);
  }
}

void addDevices(pugi::xml_node domain, const TestDomainSpec& spec) {
  pugi::xml_node devices = domain.append_child("devices");
  pugi::xml_node disk = devices.append_child("disk");
  disk.append_attribute("type") = "file";
  disk.append_attribute("device") = "disk";
  pugi::xml_node driver = disk.append_child("driver");
  driver.append_attribute("name") = "qemu";
  driver.append_attribute("type") = "qcow2";
  disk.append_child("source").append_attribute("file") = spec.disk.c_str();
  pugi::xml_node target = disk.append_child("target");
  target.append_attribute("dev") = "vda";
  target.append_attribute("bus") = "virtio";
  if (spec.network) {
    pugi::xml_node interface = devices.append_child("interface");
    interface.append_attribute("type") = "network";
    interface.append_child("source").append_attribute("network") = spec.network->c_str();
    interface.append_child("model").append_attribute("type") = "virtio";
  }
  if (spec.graphics) {
    pugi::xml_node graphics = devices.append_child("graphics");
    graphics.append_attribute("type") = "vnc";
    graphics.append_attribute("port") = "-1";
    graphics.append_attribute("autoport") = "yes";
    devices.append_child("video").append_child("model").append_attribute("type") = "vga";
  }
  devices.append_child("serial").append_attribute("type") = "pty";
  pugi::xml_node console = devices.append_child("console");
  console.append_attribute("type") = "pty";
  console.append_child("target").append_attribute("type") = "serial";
  pugi::xml_node channel = devices.append_child("channel");
  channel.append_attribute("type") = "unix";
  pugi::xml_node channel_target = channel.append_child("target");
  channel_target.append_attribute("type") = "virtio";
  channel_target.append_attribute("name") = "org.qemu.guest_agent.0";
  devices.append_child("memballoon").append_attribute("model") = "none";
}

// A folder that QEMU (user libvirt-qemu) can enter, named after the domain.
core::Result<std::filesystem::path> makeDomainFolder(const std::string& name) {
  // RemoveLeftoverTestDomains searches this same temporary directory. mkdtemp replaces the X's in
  // place and creates the folder with mode 0700, which the chmod below widens.
  std::string pattern = (std::filesystem::temp_directory_path() / (name + "-XXXXXX")).string();
  if (::mkdtemp(pattern.data()) == nullptr) {
    return core::Error("create folder " + pattern + ": " + std::error_code(errno, std::generic_category()).message());
  }
  ::chmod(pattern.c_str(), 0755);
  return std::filesystem::path(pattern);
}

core::Result<libvirtclient::DomainPtr> defineDomain(virConnectPtr connection, const TestDomainSpec& spec) {
  std::string xml = BuildTestDomainXML(spec);
  libvirtclient::DomainPtr domain(virDomainDefineXML(connection, xml.c_str()));
  if (!domain) return libvirtclient::LastError().Wrap("define " + spec.name);
  return domain;
}

}  // namespace

std::string BuildTestDomainXML(const TestDomainSpec& spec) {
  pugi::xml_document document;
  pugi::xml_node domain = document.append_child("domain");
  domain.append_attribute("type") = spec.domain_type.c_str();
  addText(domain, "name", spec.name);
  pugi::xml_node memory = domain.append_child("memory");
  memory.append_attribute("unit") = "MiB";
  memory.text().set(spec.memory_mib);
  domain.append_child("vcpu").text().set(spec.vcpus);
  addOs(domain, spec);
  addFeatures(domain, spec);
  addText(domain, "on_poweroff", "destroy");
  addText(domain, "on_reboot", "restart");
  addText(domain, "on_crash", "destroy");
  addDevices(domain, spec);
  std::ostringstream text;
  document.save(text, "  ", pugi::format_indent | pugi::format_no_empty_element_tags | pugi::format_no_declaration);
  return text.str();
}

core::Result<TestDomain> TestDomain::Define(virConnectPtr connection, const TestDomainOptions& options) {
  TinyGuestFiles guest = TinyGuest();
  TestDomainSpec spec;
  spec.name = uniqueName(options.purpose);
  spec.domain_type = DetectDomainType();
  spec.network = options.network;
  spec.memory_mib = options.memory_mib;
  spec.vcpus = options.vcpus;
  spec.graphics = options.graphics;
  if (options.direct_kernel_boot) {
    spec.kernel = guest.kernel;
    spec.initrd = guest.initrd;
  }
  auto folder = makeDomainFolder(spec.name);
  if (!folder) return folder.error();
  spec.disk = folder.value() / "disk.qcow2";
  if (RunProgram({"qemu-img", "create", "-q", "-f", "qcow2", "-F", "qcow2", "-b", guest.disk.string(),
                  spec.disk.string()}) != 0) {
    std::filesystem::remove_all(folder.value());
    return core::Error("qemu-img create overlay " + spec.disk.string() + " failed");
  }
  auto domain = defineDomain(connection, spec);
  if (!domain) {
    std::filesystem::remove_all(folder.value());
    return domain.error();
  }
  return TestDomain(std::move(domain.value()), std::move(spec), std::move(folder.value()));
}

// A moved-from path has no guaranteed content, so exchange empties it; otherwise the source's
// destructor could delete the folder now owned here.
TestDomain::TestDomain(TestDomain&& other) noexcept
    : domain_(std::move(other.domain_)),
      spec_(std::move(other.spec_)),
      directory_(std::exchange(other.directory_, {})) {}

TestDomain& TestDomain::operator=(TestDomain&& other) noexcept {
  if (this != &other) {
    // `old` takes this object's present domain and removes it with its folder at the end of the
    // block. Without the self check, an object moved to itself would lose its own domain.
    TestDomain old(std::move(*this));
    domain_ = std::move(other.domain_);
    spec_ = std::move(other.spec_);
    directory_ = std::exchange(other.directory_, {});
  }
  return *this;
}

TestDomain::~TestDomain() {
  // The domain goes first, so QEMU is stopped before the folder with its disk is deleted.
  if (domain_) RemoveDomain(domain_.get());
  if (!directory_.empty()) {
    std::error_code ignored;
    std::filesystem::remove_all(directory_, ignored);
  }
}

core::Status TestDomain::Start(unsigned int flags) {
  if (virDomainCreateWithFlags(domain_.get(), flags) < 0) return libvirtclient::LastError().Wrap("start " + name());
  return {};
}

core::Result<ConsoleSession> TestDomain::StartWithConsole(virConnectPtr connection) {
  // If opening the console or resuming fails, the domain stays started until the destructor
  // removes it.
  if (auto started = Start(VIR_DOMAIN_START_PAUSED); !started) return started.error();
  auto console = ConsoleSession::Open(connection, domain_.get());
  if (!console) return console.error();
  if (virDomainResume(domain_.get()) < 0) return libvirtclient::LastError().Wrap("resume " + name());
  return console;
}

void RemoveDomain(virDomainPtr domain) {
  // Undefining a running domain would only make it transient, so it is stopped first. The flags
  // are needed because libvirt refuses to undefine a domain that still has a managed save,
  // snapshots or NVRAM.
  if (virDomainIsActive(domain) == 1) virDomainDestroy(domain);
  virDomainUndefineFlags(domain, VIR_DOMAIN_UNDEFINE_MANAGED_SAVE | VIR_DOMAIN_UNDEFINE_SNAPSHOTS_METADATA |
                                     VIR_DOMAIN_UNDEFINE_CHECKPOINTS_METADATA | VIR_DOMAIN_UNDEFINE_NVRAM);
  // Keeps an ignored failure from being reported as the error of a later call.
  virResetLastError();
}

void RemoveLeftoverTestDomains(virConnectPtr connection) {
  virDomainPtr* raw = nullptr;
  int count = virConnectListAllDomains(connection, &raw, 0);
  for (auto& domain : libvirtclient::AdoptList<libvirtclient::DomainPtr>(raw, count)) {
    const char* name = virDomainGetName(domain.get());
    if (name != nullptr && processIsGone(creatorPid(name, false))) RemoveDomain(domain.get());
  }
  // Folders come after the domains, so leftover guests are stopped before their disks are deleted.
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator(std::filesystem::temp_directory_path(), error)) {
    std::string folder = entry.path().filename().string();
    if (entry.is_directory(error) && processIsGone(creatorPid(folder, true))) {
      std::filesystem::remove_all(entry.path(), error);
    }
  }
  virResetLastError();
}

}  // namespace tovik::testsupport
