#pragma once

// Field lists of the records in records.h (JSON keys in write order, which
// fields are omitted when empty). EncodeJSON, DecodeJSON, ToJSONValue and
// FromJSONValue (json_codec.h) work on every one of them.

#include <string>
#include <string_view>
#include <tuple>

#include "core/json_codec.h"
#include "core/records.h"

namespace tovik::core {

// The tag parameter is unnamed because only its type matters: it selects this overload without
// needing a VM_Summary object. Member pointers name the fields independently of any object, so one
// list can serve both encoding and decoding. ip_addresses uses Field, so an unfilled list still
// appears, as null.
constexpr auto JSONFields(JSONTag<VM_Summary>) {
  using T = VM_Summary;
  return std::tuple{Field("name", &T::Name),
                    Field("uuid", &T::UUID),
                    Field("state", &T::State),
                    Field("memory_kb", &T::MemoryKB),
                    Field("vcpus", &T::VCPUs),
                    Field("cpu_percent", &T::CPUPercent),
                    Field("uptime_sec", &T::UptimeSec),
                    Field("os_info", &T::OSInfo),
                    Field("ip_addresses", &T::IPAddresses)};
}

// Every key is written even when its string is empty, so an encoded disk has the same three keys
// each time.
constexpr auto JSONFields(JSONTag<Disk>) {
  using T = Disk;
  return std::tuple{Field("source_path", &T::SourcePath), Field("target_dev", &T::TargetDev),
                    Field("device", &T::Device)};
}

constexpr auto JSONFields(JSONTag<NIC>) {
  using T = NIC;
  return std::tuple{Field("mac", &T::MAC), Field("source", &T::Source), Field("model", &T::Model)};
}

// Embed takes no key: the fields of VM_Summary go directly into this object, ahead of
// max_memory_kb. A new key in either list must therefore not repeat one from the other. The disks
// and nics lists are written as null while unfilled.
constexpr auto JSONFields(JSONTag<VM_Detailed>) {
  using T = VM_Detailed;
  return std::tuple{Embed(&T::Summary),      Field("max_memory_kb", &T::MaxMemoryKB),
                    Field("xml", &T::XML),   Field("disks", &T::Disks),
                    Field("nics", &T::Nics), Field("os", &T::OS)};
}

// useDHCP is written even when false, and the other keys only when they hold something. A config
// with just UseDHCP set encodes as {"useDHCP":true}. An explicit prefix of 0 is left out too, so a
// reader can't tell it from a missing one.
constexpr auto JSONFields(JSONTag<CloudInitNetworkConfig>) {
  using T = CloudInitNetworkConfig;
  return std::tuple{Field("useDHCP", &T::UseDHCP), OmitEmpty("ipAddress", &T::IPAddress),
                    OmitEmpty("prefix", &T::Prefix), OmitEmpty("gateway", &T::Gateway),
                    OmitEmpty("dnsServers", &T::DNSServers)};
}

// Unlike the lists in VM_Summary, an unfilled packages list is left out rather than written as
// null, and so is a missing networkConfig. The four strings are present even when empty.
constexpr auto JSONFields(JSONTag<CloudInitCommonFields>) {
  using T = CloudInitCommonFields;
  return std::tuple{Field("hostname", &T::Hostname), Field("username", &T::Username),
                    Field("password", &T::Password), OmitEmpty("packages", &T::Packages),
                    Field("sshKeys", &T::SSHKeys),   OmitEmpty("networkConfig", &T::NetworkConfig)};
}

// The common fields sit under their own commonFields key, in contrast to the embedded summary of
// VM_Detailed, so they can't clash with rawUserData.
constexpr auto JSONFields(JSONTag<CloudInitConfig>) {
  using T = CloudInitConfig;
  return std::tuple{Field("commonFields", &T::CommonFields), Field("rawUserData", &T::RawUserData)};
}

// The keys match the C++ member names, capitals included, except for cloudInit, which starts in
// lower case and is left out when there is no config. Callers depend on this spelling, so making
// it uniform with the snake_case records would change the format.
constexpr auto JSONFields(JSONTag<VMCreationConfig>) {
  using T = VMCreationConfig;
  return std::tuple{Field("Name", &T::Name),
                    Field("MemoryMB", &T::MemoryMB),
                    Field("VCPUs", &T::VCPUs),
                    Field("ImageName", &T::ImageName),
                    Field("ImageType", &T::ImageType),
                    Field("StartOnCreate", &T::StartOnCreate),
                    Field("NetworkName", &T::NetworkName),
                    OmitEmpty("cloudInit", &T::CloudInit),
                    Field("DiskPool", &T::DiskPool),
                    Field("DiskSizeGB", &T::DiskSizeGB),
                    Field("EnableCloudInit", &T::EnableCloudInit)};
}

// The key size_b carries the unit, as capacity_b and allocation_b do in StoragePool.
constexpr auto JSONFields(JSONTag<Image>) {
  using T = Image;
  return std::tuple{Field("id", &T::ID),     Field("name", &T::Name),    Field("pool", &T::Pool),
                    Field("path", &T::Path), Field("size_b", &T::SizeB), Field("type", &T::Type)};
}

constexpr auto JSONFields(JSONTag<StoragePool>) {
  using T = StoragePool;
  return std::tuple{Field("name", &T::Name), Field("state", &T::State), Field("capacity_b", &T::CapacityB),
                    Field("allocation_b", &T::AllocationB)};
}

// The key capacity_b adds the unit that the member name Capacity lacks; renaming the member leaves
// the JSON unchanged, since the key is a separate literal.
constexpr auto JSONFields(JSONTag<Volume>) {
  using T = Volume;
  return std::tuple{Field("name", &T::Name), Field("path", &T::Path), Field("capacity_b", &T::Capacity)};
}

// Uses capitalised keys like VMCreationConfig, not the lower-case ones of Volume, so the encoded
// form of one can't stand in for the other.
constexpr auto JSONFields(JSONTag<VolumeConfig>) {
  using T = VolumeConfig;
  return std::tuple{Field("Name", &T::Name), Field("SizeGB", &T::SizeGB)};
}

constexpr auto JSONFields(JSONTag<Network>) {
  using T = Network;
  return std::tuple{Field("name", &T::Name), Field("uuid", &T::UUID), Field("is_active", &T::IsActive),
                    Field("is_persistent", &T::IsPersistent), Field("bridge", &T::Bridge)};
}

// ip_addresses is null for an interface whose list was never filled, while the counters and mtu
// are written as numbers even when 0.
constexpr auto JSONFields(JSONTag<SystemInterface>) {
  using T = SystemInterface;
  return std::tuple{Field("name", &T::Name),
                    Field("type", &T::Type),
                    Field("state", &T::State),
                    Field("ip_addresses", &T::IPAddresses),
                    Field("mac_address", &T::MACAddress),
                    Field("mtu", &T::MTU),
                    Field("speed", &T::Speed),
                    Field("rx_bytes", &T::RxBytes),
                    Field("tx_bytes", &T::TxBytes),
                    Field("rx_packets", &T::RxPackets),
                    Field("tx_packets", &T::TxPackets)};
}

constexpr auto JSONFields(JSONTag<HealthCheck>) {
  using T = HealthCheck;
  return std::tuple{Field("type", &T::Type), Field("message", &T::Message)};
}

// The key is shutoff_vms, without an underscore between "shut" and "off", although the member is
// ShutOffVMs. health_checks comes from a plain vector and so has no null form.
constexpr auto JSONFields(JSONTag<HostStatus>) {
  using T = HostStatus;
  return std::tuple{Field("hostname", &T::Hostname),         Field("hypervisor_version", &T::HypervisorVersion),
                    Field("total_vms", &T::TotalVMs),        Field("running_vms", &T::RunningVMs),
                    Field("paused_vms", &T::PausedVMs),      Field("shutoff_vms", &T::ShutOffVMs),
                    Field("health_checks", &T::HealthChecks)};
}

constexpr auto JSONFields(JSONTag<HostResources>) {
  using T = HostResources;
  return std::tuple{Field("total_memory_kb", &T::TotalMemoryKB),
                    Field("free_memory_kb", &T::FreeMemoryKB),
                    Field("cpu_cores", &T::CPUCores),
                    Field("storage_total_b", &T::StorageTotalB),
                    Field("storage_used_b", &T::StorageUsedB),
                    Field("active_interfaces", &T::ActiveInterfaces)};
}

// All six counters are written even when 0, so a zero reading is distinct from a missing key.
constexpr auto JSONFields(JSONTag<PerformanceSample>) {
  using T = PerformanceSample;
  return std::tuple{Field("cpu_nanosecs", &T::CPUNanoSecs),      Field("memory_used_kb", &T::MemoryUsedKB),
                    Field("disk_read_bytes", &T::DiskReadBytes), Field("disk_write_bytes", &T::DiskWriteBytes),
                    Field("net_rx_bytes", &T::NetRxBytes),       Field("net_tx_bytes", &T::NetTxBytes)};
}

constexpr auto JSONFields(JSONTag<Snapshot>) {
  using T = Snapshot;
  return std::tuple{Field("name", &T::Name), Field("state", &T::State), Field("creation_ts", &T::CreationTS),
                    Field("description", &T::Description)};
}

// An empty description is left out, so a request with only a name encodes as {"name":"s1"}.
// Snapshot differs: it writes its description even when empty.
constexpr auto JSONFields(JSONTag<CreateSnapshotRequest>) {
  using T = CreateSnapshotRequest;
  return std::tuple{Field("name", &T::Name), OmitEmpty("description", &T::Description)};
}

constexpr auto JSONFields(JSONTag<ActivityEvent>) {
  using T = ActivityEvent;
  return std::tuple{Field("id", &T::ID),         Field("timestamp", &T::Timestamp), Field("action", &T::Action),
                    Field("target", &T::Target), Field("status", &T::Status),       Field("message", &T::Message),
                    Field("actor", &T::Actor),   Field("source", &T::Source)};
}

// Compiled once in records_json.cpp.
#define TOVIK_CORE_RECORD_CODEC(Record, Storage)                                                           \
  Storage template nlohmann::ordered_json ToJSONValue<Record>(const Record&);                              \
  Storage template Status FromJSONValue<Record>(const nlohmann::ordered_json&, Record&, std::string_view); \
  Storage template nlohmann::ordered_json ToJSONValue<std::vector<Record>>(const std::vector<Record>&);    \
  Storage template std::string EncodeJSON<Record>(const Record&, int);                                     \
  Storage template std::string EncodeJSON<std::vector<Record>>(const std::vector<Record>&, int);           \
  Storage template Result<Record> DecodeJSON<Record>(std::string_view, JSONInput);                         \
  Storage template Status DecodeJSONInto<Record>(std::string_view, Record&, JSONInput);

#define TOVIK_CORE_ALL_RECORD_CODECS(Storage)              \
  TOVIK_CORE_RECORD_CODEC(VM_Summary, Storage)             \
  TOVIK_CORE_RECORD_CODEC(VM_Detailed, Storage)            \
  TOVIK_CORE_RECORD_CODEC(Disk, Storage)                   \
  TOVIK_CORE_RECORD_CODEC(NIC, Storage)                    \
  TOVIK_CORE_RECORD_CODEC(VMCreationConfig, Storage)       \
  TOVIK_CORE_RECORD_CODEC(CloudInitConfig, Storage)        \
  TOVIK_CORE_RECORD_CODEC(CloudInitCommonFields, Storage)  \
  TOVIK_CORE_RECORD_CODEC(CloudInitNetworkConfig, Storage) \
  TOVIK_CORE_RECORD_CODEC(Image, Storage)                  \
  TOVIK_CORE_RECORD_CODEC(StoragePool, Storage)            \
  TOVIK_CORE_RECORD_CODEC(Volume, Storage)                 \
  TOVIK_CORE_RECORD_CODEC(VolumeConfig, Storage)           \
  TOVIK_CORE_RECORD_CODEC(Network, Storage)                \
  TOVIK_CORE_RECORD_CODEC(SystemInterface, Storage)        \
  TOVIK_CORE_RECORD_CODEC(HealthCheck, Storage)            \
  TOVIK_CORE_RECORD_CODEC(HostStatus, Storage)             \
  TOVIK_CORE_RECORD_CODEC(HostResources, Storage)          \
  TOVIK_CORE_RECORD_CODEC(PerformanceSample, Storage)      \
  TOVIK_CORE_RECORD_CODEC(Snapshot, Storage)               \
  TOVIK_CORE_RECORD_CODEC(CreateSnapshotRequest, Storage)  \
  TOVIK_CORE_RECORD_CODEC(ActivityEvent, Storage)

// Includers get declarations only, so a program that calls these functions must link
// records_json.cpp, where they are defined.
TOVIK_CORE_ALL_RECORD_CODECS(extern)

}  // namespace tovik::core
