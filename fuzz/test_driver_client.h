#pragma once

// The client the HTTP fuzz target serves from: the real client over libvirt's
// test driver, with two changes. The VM listing skips its one-second pause
// between the two CPU readings, and the calls that would write or read files
// of this host (new VMs and their seed images, disk deletion, image import
// and removal, the guest-agent install, consoles) are refused with an error,
// as a hypervisor that cannot do them would answer.

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "libvirtclient/client.h"
#include "libvirtclient/vm_listing.h"

namespace tovik::fuzz {

using core::Result;
using core::Status;

class TestDriverClient final : public libvirtclient::Client {
 public:
  explicit TestDriverClient(libvirtclient::ConnectPtr connection)
      : Client(std::make_shared<libvirtclient::SingleConnection>(std::move(connection)), "isos", "templates") {}

  Result<core::VM_Detailed> CreateVM(const core::VMCreationConfig&) override { return refused(); }
  Result<std::string> CreateVMFromTemplate(const std::string&, const std::string&, const std::string&) override {
    return refused();
  }
  Status DeleteImage(const std::string&) override { return refused(); }
  Status DeleteVM(const std::string& uuid, bool delete_disks) override {
    if (delete_disks) return refused();
    return Client::DeleteVM(uuid, false);
  }
  Result<std::vector<core::VM_Summary>> GetVMSummaries() override {
    return libvirtclient::listVMSummaries(connection(), [] {});
  }
  Result<std::vector<core::VM_Summary>> GetVMSummariesWithCPU(const libvirtclient::CPUFigures& known) override {
    return libvirtclient::listVMSummaries(
        connection(), [] {}, known);
  }
  Result<core::Image> ImportImageFromPath(const std::string&) override { return refused(); }
  Result<core::Image> ImportImageByMoving(const std::string&) override { return refused(); }
  Status InstallGuestAgent(const std::string&) override { return refused(); }
  Result<std::unique_ptr<libvirtclient::ByteChannel>> OpenConsole(const std::string&) override { return refused(); }

 private:
  // Returns a plain Error, which converts to Status and to every Result type used above, so one
  // helper serves all the refused calls.
  static core::Error refused() {
    return core::Error("not done under the fuzzer: it would touch the host's files", core::ErrorKind::kUnavailable);
  }
};

}  // namespace tovik::fuzz
