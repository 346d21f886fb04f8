#include "libvirtclient/domain_stats.h"

#include <libvirt/libvirt.h>
#include <libvirt/virterror.h>

#include <string>

#include "libvirtclient/client.h"
#include "libvirtclient/errors.h"
#include "libvirtclient/handles.h"

namespace tovik::libvirtclient {

namespace {

// A group has to be requested for its parameters to be present: without VIR_DOMAIN_STATS_BLOCK,
// for instance, the block sums would read 0 with no error.
constexpr unsigned int kStatGroups = VIR_DOMAIN_STATS_STATE | VIR_DOMAIN_STATS_CPU_TOTAL | VIR_DOMAIN_STATS_BALLOON |
                                     VIR_DOMAIN_STATS_VCPU | VIR_DOMAIN_STATS_INTERFACE | VIR_DOMAIN_STATS_BLOCK;
constexpr std::uint64_t kBytesPerKiB = 1024;

// One typed parameter of a record by name, read as an unsigned number
// whatever its width; 0 when absent.
std::uint64_t number(const virDomainStatsRecord& record, const std::string& name) {
  virTypedParameterPtr parameter = virTypedParamsGet(record.params, record.nparams, name.c_str());
  if (parameter == nullptr) return 0;
  switch (parameter->type) {
    // A negative value becomes 0, since a plain cast would turn -1 into 18446744073709551615.
    case VIR_TYPED_PARAM_INT: return parameter->value.i < 0 ? 0 : static_cast<std::uint64_t>(parameter->value.i);
    case VIR_TYPED_PARAM_UINT: return parameter->value.ui;
    case VIR_TYPED_PARAM_LLONG: return parameter->value.l < 0 ? 0 : static_cast<std::uint64_t>(parameter->value.l);
    case VIR_TYPED_PARAM_ULLONG: return parameter->value.ul;
    default: return 0;
  }
}

// The sum of "<group>.<i>.<field>" over i < "<group>.count".
std::uint64_t summed(const virDomainStatsRecord& record, const std::string& group, const std::string& field) {
  // For group net with a count of 2 and rx.bytes of 1000 and 500, the loop reads net.0.rx.bytes
  // and net.1.rx.bytes and gives 1500. A missing count reads 0, which leaves the sum at 0.
  const std::uint64_t count = number(record, group + ".count");
  std::uint64_t sum = 0;
  for (std::uint64_t i = 0; i < count; ++i) {
    std::string name = group;
    name += '.';
    name += std::to_string(i);
    name += '.';
    name += field;
    sum += number(record, name);
  }
  return sum;
}

DomainStats statsOf(const virDomainStatsRecord& record) {
  DomainStats stats;
  if (const char* name = virDomainGetName(record.dom)) stats.name = name;
  char uuid[VIR_UUID_STRING_BUFLEN] = {};
  if (virDomainGetUUIDString(record.dom, uuid) == 0) stats.uuid = uuid;
  stats.cpu_time_ns = number(record, "cpu.time");
  stats.state = static_cast<int>(number(record, "state.state"));
  stats.vcpus = static_cast<std::uint32_t>(number(record, "vcpu.current"));
  const std::uint64_t resident_kib = number(record, "balloon.rss");
  stats.memory_bytes = (resident_kib != 0 ? resident_kib : number(record, "balloon.current")) * kBytesPerKiB;
  stats.block_read_bytes = summed(record, "block", "rd.bytes");
  stats.block_write_bytes = summed(record, "block", "wr.bytes");
  stats.net_rx_bytes = summed(record, "net", "rx.bytes");
  stats.net_tx_bytes = summed(record, "net", "tx.bytes");
  return stats;
}

struct DefinedDomains {
  std::vector<std::string> uuids;
  std::vector<std::string> names;
};

Result<DefinedDomains> definedDomains(virConnectPtr connection) {
  virDomainPtr* raw = nullptr;
  int count = virConnectListAllDomains(connection, &raw, 0);
  if (count < 0) return LastError().Wrap("list domains");
  DefinedDomains defined;
  defined.uuids.reserve(static_cast<std::size_t>(count));
  defined.names.reserve(static_cast<std::size_t>(count));
  for (const DomainPtr& domain : AdoptList<DomainPtr>(raw, count)) {
    char uuid[VIR_UUID_STRING_BUFLEN] = {};
    if (virDomainGetUUIDString(domain.get(), uuid) != 0) continue;
    const char* name = virDomainGetName(domain.get());  // held by the handle: no call to the daemon
    defined.uuids.emplace_back(uuid);
    defined.names.emplace_back(name != nullptr ? name : "");
  }
  return defined;
}

}  // namespace

Result<DomainStatsSnapshot> Client::GetAllDomainStats() {
  return run([&]() -> Result<DomainStatsSnapshot> {
    virConnectPtr connection = this->connection();
    if (connection == nullptr) return core::Error("libvirt connection not available", core::ErrorKind::kUnavailable);
    auto defined = definedDomains(connection);
    if (!defined) return defined.error();
    virDomainStatsRecordPtr* raw = nullptr;
    int count = virConnectGetAllDomainStats(connection, kStatGroups, &raw, VIR_CONNECT_GET_ALL_DOMAINS_STATS_ACTIVE);
    if (count < 0) return LastError().Wrap("get all domain stats");
    DomainStatsListPtr records(raw);
    DomainStatsSnapshot snapshot{.defined_uuids = std::move(defined->uuids),
                                 .defined_names = std::move(defined->names)};
    snapshot.active.reserve(static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i) snapshot.active.push_back(statsOf(*raw[i]));
    return snapshot;
  });
}

}  // namespace tovik::libvirtclient
