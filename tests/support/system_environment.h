#pragma once

// The host side of system tests: where the tiny test guest is, which domain
// type this host runs, the qemu:///system connection, and the gate that skips
// (or, in CI, fails) a test when the host is not ready.
//
//   class MyTest : public tovik::testsupport::SystemTest {};
//   TEST_F(MyTest, Boots) { auto domain = TestDomain::Define(connection(), {...}); ... }

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/result.h"
#include "libvirtclient/client.h"
#include "libvirtclient/handles.h"

namespace tovik::testsupport {

// The files of scripts/build-tiny-guest.sh, under
// $TOVIK_TEST_CACHE (default /var/cache/tovik-test)/tiny-guest/.
struct TinyGuestFiles {
  std::filesystem::path kernel;  // vmlinuz (direct kernel boot)
  std::filesystem::path initrd;  // initrd.img
  std::filesystem::path disk;    // tiny-guest.qcow2 (boots by itself; use as a backing file)
};
TinyGuestFiles TinyGuest();

// The domain type the product itself chooses on this host ("kvm" or "qemu").
std::string DetectDomainType();

// Opens qemu:///system. The libvirt event loop is started first (once per
// process), so non-blocking streams such as ConsoleSession receive data:
// open connections for console tests through this function.
core::Result<libvirtclient::ConnectPtr> OpenSystemConnection();

// True when TOVIK_REQUIRE_SYSTEM=1: a missing system environment is a failure.
bool SystemEnvironmentRequired();

// Fixture of system tests. SetUp opens qemu:///system and checks the tiny
// guest files; when either is missing the test is skipped with a loud reason,
// or fails when TOVIK_REQUIRE_SYSTEM=1. Leftover tovik-test-* domains of
// earlier, dead test processes are removed once per process.
class SystemTest : public ::testing::Test {
 protected:
  void SetUp() override;
  virConnectPtr connection() const { return connection_.get(); }

 private:
  libvirtclient::ConnectPtr connection_;
};

// Opens the product's client on qemu:///system with the pools the commands
// use ("isos", "templates").
core::Result<std::unique_ptr<libvirtclient::Client>> OpenSystemClient();

// A SystemTest that also opens the product's client (OpenSystemClient) in
// SetUp; a client that does not open fails the test.
class SystemClientTest : public SystemTest {
 protected:
  void SetUp() override;
  libvirtclient::Client& client() { return *client_; }
  bool hasClient() const { return client_ != nullptr; }

 private:
  std::unique_ptr<libvirtclient::Client> client_;
};

}  // namespace tovik::testsupport
