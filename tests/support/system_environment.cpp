/*
 * Decides whether this host can run system tests and opens the connections they use.
 * SystemTest::SetUp connects to libvirt, looks for the guest files, and then either keeps the
 * connection or ends the test with the reason; SystemClientTest::SetUp builds on it and adds a
 * client. The event loop and the removal of leftovers are started once per process, by whichever
 * test gets there first.
 */
#include "support/system_environment.h"

#include <libvirt/libvirt.h>

#include <cstdlib>
#include <mutex>
#include <thread>

#include "host/domain_type.h"
#include "libvirtclient/errors.h"
#include "support/test_domain.h"

namespace tovik::testsupport {

namespace {

std::string environmentValue(const char* name) {
  const char* value = std::getenv(name);
  return value == nullptr ? std::string() : std::string(value);
}

void startEventLoop() {
  static std::once_flag once;
  // libvirt needs the event implementation registered before a connection is opened. call_once
  // makes other threads wait until that is done; the detached thread then serves events for as
  // long as the process lives.
  std::call_once(once, [] {
    libvirtclient::InitializeLibvirt();
    virEventRegisterDefaultImpl();
    std::thread([] {
      for (;;) virEventRunDefaultImpl();
    }).detach();
  });
}

std::optional<std::string> missingGuestFile() {
  TinyGuestFiles files = TinyGuest();
  for (const auto& path : {files.disk, files.kernel, files.initrd}) {
    if (!std::filesystem::exists(path)) return path.string();
  }
  return std::nullopt;
}

}  // namespace

TinyGuestFiles TinyGuest() {
  std::string cache = environmentValue("TOVIK_TEST_CACHE");
  // An empty variable counts as unset. With /tmp/c the kernel is /tmp/c/tiny-guest/vmlinuz.
  std::filesystem::path directory =
      std::filesystem::path(cache.empty() ? "/var/cache/tovik-test" : cache) / "tiny-guest";
  return {directory / "vmlinuz", directory / "initrd.img", directory / "tiny-guest.qcow2"};
}

std::string DetectDomainType() { return host::DetectDomainType().type; }

core::Result<libvirtclient::ConnectPtr> OpenSystemConnection() {
  startEventLoop();
  libvirtclient::ConnectPtr connection(virConnectOpen("qemu:///system"));
  if (!connection) return libvirtclient::LastError().Wrap("open qemu:///system");
  return connection;
}

bool SystemEnvironmentRequired() { return environmentValue("TOVIK_REQUIRE_SYSTEM") == "1"; }

void SystemTest::SetUp() {
  std::string problem;
  auto connection = OpenSystemConnection();
  if (!connection) {
    problem = connection.error().message() + " (run scripts/setup.sh as root)";
  } else if (auto missing = missingGuestFile()) {
    problem = "tiny test guest missing: " + *missing + " (run scripts/build-tiny-guest.sh)";
  }
  if (!problem.empty()) {
    // FAIL and GTEST_SKIP both return from SetUp, so value() below is reached only with an open
    // connection.
    if (SystemEnvironmentRequired()) FAIL() << "SYSTEM ENVIRONMENT MISSING (TOVIK_REQUIRE_SYSTEM=1): " << problem;
    GTEST_SKIP() << "*** SYSTEM TEST SKIPPED: " << problem << " ***";
  }
  connection_ = std::move(connection.value());
  static std::once_flag cleaned;
  std::call_once(cleaned, [this] { RemoveLeftoverTestDomains(connection_.get()); });
}

core::Result<std::unique_ptr<libvirtclient::Client>> OpenSystemClient() {
  return libvirtclient::NewClient("qemu:///system", "isos", "templates");
}

void SystemClientTest::SetUp() {
  SystemTest::SetUp();
  // A skip or failure in the base SetUp returns only from that function, so its outcome is checked
  // before going on.
  if (IsSkipped() || HasFatalFailure()) return;
  auto client = OpenSystemClient();
  ASSERT_TRUE(client) << client.error().message();
  client_ = std::move(client).value();
}

}  // namespace tovik::testsupport
