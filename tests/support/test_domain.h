#pragma once

// Throw-away domains of the tiny test guest on qemu:///system.
//
//   auto domain = TestDomain::Define(connection(), {.purpose = "smoke"});
//   ASSERT_TRUE(domain) << domain.error().message();
//   auto console = domain->StartWithConsole(connection());   // or domain->Start()
//
// Every domain is named tovik-test-<purpose>-<pid>-<n> and lives with its disk
// overlay in a folder of its own; the TestDomain destroys and undefines it
// (with snapshot metadata, managed save and NVRAM) and removes the folder when
// it goes out of scope, whether the test passed or not.

#include <libvirt/libvirt.h>

#include <filesystem>
#include <optional>
#include <string>

#include "core/result.h"
#include "libvirtclient/handles.h"
#include "support/console_session.h"

namespace tovik::testsupport {

struct TestDomainOptions {
  std::string purpose = "vm";          // part of the name: lower-case letters, digits, '-'
  bool direct_kernel_boot = false;     // boot vmlinuz + initrd.img instead of the disk's syslinux
  std::optional<std::string> network;  // add a virtio NIC on this libvirt network
  unsigned memory_mib = 256;
  unsigned vcpus = 1;
  bool graphics = false;  // a VNC display with a VGA card
};

// Everything the domain XML needs, resolved.
struct TestDomainSpec {
  std::string name;
  std::string domain_type;  // "kvm" or "qemu" (qemu adds a 128 MiB TCG translation cache)
  std::filesystem::path disk;
  std::optional<std::filesystem::path> kernel;  // direct kernel boot when set
  std::optional<std::filesystem::path> initrd;
  std::optional<std::string> network;
  unsigned memory_mib = 256;
  unsigned vcpus = 1;
  bool graphics = false;
};

// Domain XML: features acpi + apic, serial pty + console, guest-agent channel
// org.qemu.guest_agent.0, a virtio qcow2 disk, an optional virtio NIC, an
// optional VNC display (autoport) with a VGA card.
std::string BuildTestDomainXML(const TestDomainSpec& spec);

class TestDomain {
 public:
  // Makes the folder and a qcow2 overlay over the tiny guest's disk, and
  // defines the domain (not started).
  static core::Result<TestDomain> Define(virConnectPtr connection, const TestDomainOptions& options);

  TestDomain(TestDomain&& other) noexcept;
  TestDomain& operator=(TestDomain&& other) noexcept;
  TestDomain(const TestDomain&) = delete;
  TestDomain& operator=(const TestDomain&) = delete;
  ~TestDomain();

  core::Status Start(unsigned int flags = 0);
  // Starts paused, opens the serial console, resumes: nothing the guest prints is missed.
  // The connection must come from OpenSystemConnection.
  core::Result<ConsoleSession> StartWithConsole(virConnectPtr connection);

  virDomainPtr get() const { return domain_.get(); }
  const std::string& name() const { return spec_.name; }
  const TestDomainSpec& spec() const { return spec_; }
  const std::filesystem::path& directory() const { return directory_; }

 private:
  TestDomain(libvirtclient::DomainPtr domain, TestDomainSpec spec, std::filesystem::path directory)
      : domain_(std::move(domain)), spec_(std::move(spec)), directory_(std::move(directory)) {}

  libvirtclient::DomainPtr domain_;
  TestDomainSpec spec_;
  std::filesystem::path directory_;
};

// Destroys and undefines a domain with every undefine flag; errors are ignored.
void RemoveDomain(virDomainPtr domain);

// Removes tovik-test-* domains and folders made by TestDomain in processes
// that are no longer alive (other live test runs on this host are left alone).
void RemoveLeftoverTestDomains(virConnectPtr connection);

}  // namespace tovik::testsupport
