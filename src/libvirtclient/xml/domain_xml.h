#pragma once

// The domain definition written for a new VM: a record whose fields give the
// document in order, its builder from a creation request, and its serialiser.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/records.h"
#include "core/result.h"

namespace tovik::libvirtclient {

inline constexpr const char* kEmulatorPath = "/usr/bin/qemu-system-x86_64";
inline constexpr const char* kGuestAgentChannel = "org.qemu.guest_agent.0";
inline constexpr int kTCGCacheMiB = 128;

// One disk element; empty source attributes are left out.
struct DomainDisk {
  std::string type;    // "volume" or "file"
  std::string device;  // "disk" or "cdrom"
  std::string driver_name;
  std::string driver_type;
  std::string source_pool;
  std::string source_volume;
  std::string source_file;
  std::string target_dev;
  std::string target_bus;
};

struct DomainInterface {
  std::string type;  // "bridge" or "network"
  std::string source_bridge;
  std::string source_network;
  std::string model_type = "virtio";
};

// Graphics (VNC), serial and console (pty) and the guest-agent channel are
// fixed and not part of the record.
struct DomainXML {
  std::string type = "kvm";
  std::string name;
  std::uint64_t memory_mib = 0;
  std::int64_t vcpus = 0;
  std::string os_arch = "x86_64";
  std::string os_machine = "pc";
  std::string os_type = "hvm";
  std::string boot_dev;
  bool tcg_cache = false;  // a 128 MiB translation cache under software emulation
  std::string emulator = kEmulatorPath;
  std::vector<DomainDisk> disks;
  std::optional<DomainInterface> interface;
};

// The interface for a network name: type "bridge" for names of two or more
// characters beginning with "br", else type "network".
DomainInterface interfaceForNetwork(const std::string& network_name);

// The record for a VM. `disk_volume` is the VM's disk volume name in the
// managed pool ("" when none was made), `image_path` the image's path ("" when
// none), `domain_type` "kvm" or "qemu" (the latter adds the TCG cache).
DomainXML buildDomainXML(const std::string& disk_volume, const std::string& image_path,
                         const core::VMCreationConfig& config, const std::string& domain_type);

// The document: no declaration, two spaces per level, no self-closing tags,
// no line feed after the closing domain tag.
core::Result<std::string> marshalDomainXML(const DomainXML& domain);

}  // namespace tovik::libvirtclient
