#pragma once

// Stand-by mode: the client of `tovik serve` when libvirt cannot be reached at
// start. Its connection source has no connection, so most operations fail
// with "libvirt connection not available" (kind kUnavailable); a few give the
// fixed replies below instead, without touching libvirt.

#include "libvirtclient/client.h"

namespace tovik::libvirtclient {

inline constexpr const char* kNotAvailable = "libvirt connection not available";
inline constexpr const char* kNotImplementedInStandBy = "not implemented in dummy client";
inline constexpr const char* kPoolsRequired = "libvirt connection required for storage pool management";
inline constexpr const char* kVolumesRequired = "libvirt connection required for volume management";

// A source without a connection.
class StandBySource final : public ConnectionSource {
 public:
  Result<std::shared_ptr<ConnectionLink>> Acquire() override;
  std::shared_ptr<ConnectionLink> Current() const override { return nullptr; }
  core::Error Checked(ConnectionLink& /*link*/, const core::Error& error) override { return error; }
  std::unique_ptr<ConnectionWatch> Watch(std::function<void()> on_lost) override;
  Status Close() override { return {}; }
  bool HasHypervisor() const override { return false; }
};

// The client over a StandBySource.
class StandByClient final : public Client {
 public:
  StandByClient();
};

// The stand-by replies of the operations that do not simply fail.
namespace standby {
core::VM_Detailed SampleVM(const std::string& uuid);
core::HostResources ProcessResources();
core::HostStatus SampleHostStatus();
core::Error NotImplemented();
}  // namespace standby

}  // namespace tovik::libvirtclient
