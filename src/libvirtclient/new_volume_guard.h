#pragma once

#include <string>

#include "libvirtclient/client.h"

namespace tovik::libvirtclient {

// Deletes a new volume of the managed pool on every way out until Keep (the
// VM that uses it is defined).
class NewVolumeGuard {
 public:
  NewVolumeGuard(Client& client, std::string volume) : client_(client), volume_(std::move(volume)) {}
  NewVolumeGuard(const NewVolumeGuard&) = delete;
  NewVolumeGuard& operator=(const NewVolumeGuard&) = delete;
  ~NewVolumeGuard() {
    if (!volume_.empty()) (void)client_.DeleteVolume(kManagedPoolName, volume_);
  }
  void Keep() { volume_.clear(); }

 private:
  Client& client_;
  std::string volume_;
};

}  // namespace tovik::libvirtclient
