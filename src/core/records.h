#pragma once

// The plain value records that cross subsystem borders. Their JSON codec is in
// records_json.h; field order here is the order of their JSON keys.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tovik::core {

// std::nullopt for a list that was never filled (written as null).
template <typename T>
using OptionalList = std::optional<std::vector<T>>;

// An IPAddresses of nullopt and an engaged but empty vector are different states; check has_value
// before iterating.
struct VM_Summary {
  std::string Name;
  std::string UUID;
  std::string State;
  std::uint64_t MemoryKB = 0;
  std::int64_t VCPUs = 0;
  double CPUPercent = 0;
  std::uint64_t UptimeSec = 0;
  std::string OSInfo;
  OptionalList<std::string> IPAddresses;
};

struct Disk {
  std::string SourcePath;
  std::string TargetDev;
  std::string Device;
};

struct NIC {
  std::string MAC;
  std::string Source;
  std::string Model;
};

struct VM_Detailed {
  VM_Summary Summary;
  std::uint64_t MaxMemoryKB = 0;
  std::string XML;
  OptionalList<Disk> Disks;
  OptionalList<NIC> Nics;
  std::string OS;
};

// Prefix has no separate unset state: 0 is both its default and its empty value.
struct CloudInitNetworkConfig {
  bool UseDHCP = false;
  std::string IPAddress;
  std::int64_t Prefix = 0;
  std::string Gateway;
  OptionalList<std::string> DNSServers;
};

// NetworkConfig is nullopt when no network settings were given, which differs from a present
// config whose members all have their defaults.
struct CloudInitCommonFields {
  std::string Hostname;
  std::string Username;
  std::string Password;
  OptionalList<std::string> Packages;
  std::string SSHKeys;
  std::optional<CloudInitNetworkConfig> NetworkConfig;
};

struct CloudInitConfig {
  CloudInitCommonFields CommonFields;
  std::string RawUserData;
};

// Memory is counted in MB here but in KB in VM_Summary, so scale one before comparing or copying.
// CloudInit and EnableCloudInit are independent members: nothing in the type makes one follow the
// other.
struct VMCreationConfig {
  std::string Name;
  std::uint64_t MemoryMB = 0;
  std::int64_t VCPUs = 0;
  std::string ImageName;
  std::string ImageType;
  bool StartOnCreate = false;
  std::string NetworkName;
  std::optional<CloudInitConfig> CloudInit;
  std::string DiskPool;
  std::uint64_t DiskSizeGB = 0;
  bool EnableCloudInit = false;
};

struct Image {
  std::string ID;
  std::string Name;
  std::string Pool;
  std::string Path;
  std::uint64_t SizeB = 0;
  std::string Type;
};

struct StoragePool {
  std::string Name;
  std::string State;
  std::uint64_t CapacityB = 0;
  std::uint64_t AllocationB = 0;
};

// Capacity is in bytes, as its JSON key capacity_b states, whereas VolumeConfig asks for a size in
// GB.
struct Volume {
  std::string Name;
  std::string Path;
  std::uint64_t Capacity = 0;
};

struct VolumeConfig {
  std::string Name;
  std::uint64_t SizeGB = 0;
};

struct Network {
  std::string Name;
  std::string UUID;
  bool IsActive = false;
  bool IsPersistent = false;
  std::string Bridge;
};

struct SystemInterface {
  std::string Name;
  std::string Type;
  std::string State;
  OptionalList<std::string> IPAddresses;
  std::string MACAddress;
  std::int64_t MTU = 0;
  std::string Speed;
  std::uint64_t RxBytes = 0;
  std::uint64_t TxBytes = 0;
  std::uint64_t RxPackets = 0;
  std::uint64_t TxPackets = 0;
};

struct HealthCheck {
  std::string Type;
  std::string Message;
};

// HealthChecks is a plain vector, unlike the OptionalList members elsewhere, so it can be empty
// but never null.
struct HostStatus {
  std::string Hostname;
  std::string HypervisorVersion;
  std::int64_t TotalVMs = 0;
  std::int64_t RunningVMs = 0;
  std::int64_t PausedVMs = 0;
  std::int64_t ShutOffVMs = 0;
  std::vector<HealthCheck> HealthChecks;
};

struct HostResources {
  std::uint64_t TotalMemoryKB = 0;
  std::uint64_t FreeMemoryKB = 0;
  std::int64_t CPUCores = 0;
  std::uint64_t StorageTotalB = 0;
  std::uint64_t StorageUsedB = 0;
  std::int64_t ActiveInterfaces = 0;
};

// The counters are unsigned, so subtracting a larger value from a smaller one wraps: 5 - 7 becomes
// 2^64 - 2. Compare two samples before taking their difference.
struct PerformanceSample {
  std::uint64_t CPUNanoSecs = 0;
  std::uint64_t MemoryUsedKB = 0;
  std::uint64_t DiskReadBytes = 0;
  std::uint64_t DiskWriteBytes = 0;
  std::uint64_t NetRxBytes = 0;
  std::uint64_t NetTxBytes = 0;
};

struct Snapshot {
  std::string Name;
  std::string State;
  std::int64_t CreationTS = 0;
  std::string Description;
};

struct CreateSnapshotRequest {
  std::string Name;
  std::string Description;
};

struct ActivityEvent {
  std::string ID;
  std::int64_t Timestamp = 0;
  std::string Action;
  std::string Target;
  std::string Status;
  std::string Message;
  std::string Actor;   // "session", "api-key", "token:NAME"; "" outside a request
  std::string Source;  // the client's address; "" outside a request
};

// Domain state names by libvirt's virDomainState value ("Unknown" otherwise).
const char* DomainStateName(int state);
// Storage pool state names by virStoragePoolState value ("Unknown" otherwise).
const char* PoolStateName(int state);

}  // namespace tovik::core
