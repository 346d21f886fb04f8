#include "server/prometheus/scrape.h"

#include <array>
#include <cctype>
#include <unordered_set>

#include "core/records.h"
#include "server/prometheus/prometheus_text.h"

namespace tovik::server::prometheus {

namespace {

constexpr int kShutOff = 5;     // virDomainState of a defined domain that is not running
constexpr int kStateCount = 8;  // VIR_DOMAIN_NOSTATE .. VIR_DOMAIN_PMSUSPENDED
constexpr double kNanosPerSecond = 1e9;

std::string stateLabel(int state) {
  std::string name = core::DomainStateName(state);
  for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return name;
}

void appendHost(std::string& out, const ScrapeInput& input) {
  const std::string_view host = input.host;
  AppendFamily(out, "tovik_host_up", "gauge", "1 when the hypervisor answered the sampler's newest pass.");
  AppendSample(out, "tovik_host_up", {{"host", host}}, std::uint64_t{input.up ? 1u : 0u});
  if (input.host_point) {
    const metrics::HostPoint& point = *input.host_point;
    AppendFamily(out, "tovik_host_cpu_busy_ratio", "gauge", "Share of the host's CPU time spent busy, 0 to 1.");
    AppendSample(out, "tovik_host_cpu_busy_ratio", {{"host", host}}, point.cpu_percent / 100.0);
    AppendFamily(out, "tovik_host_memory_used_bytes", "gauge", "Host memory in use.");
    AppendSample(out, "tovik_host_memory_used_bytes", {{"host", host}}, point.memory_used_bytes);
    AppendFamily(out, "tovik_host_memory_total_bytes", "gauge", "Host memory in all.");
    AppendSample(out, "tovik_host_memory_total_bytes", {{"host", host}}, point.memory_total_bytes);
  }
}

void appendStateCounts(std::string& out, const ScrapeInput& input) {
  if (input.vms == nullptr) return;
  std::array<std::uint64_t, kStateCount> counts{};
  for (const libvirtclient::DomainStats& vm : input.vms->active) {
    if (vm.state >= 0 && vm.state < kStateCount) ++counts[static_cast<std::size_t>(vm.state)];
  }
  std::unordered_set<std::string_view> active;
  for (const libvirtclient::DomainStats& vm : input.vms->active) active.insert(vm.uuid);
  for (const std::string& uuid : input.vms->defined_uuids) {
    if (!active.contains(uuid)) ++counts[kShutOff];
  }
  AppendFamily(out, "tovik_host_vms", "gauge", "VMs defined on the host, by state.");
  for (int state = 0; state < kStateCount; ++state) {
    const std::string label = stateLabel(state);
    AppendSample(out, "tovik_host_vms", {{"host", input.host}, {"state", label}},
                 counts[static_cast<std::size_t>(state)]);
  }
}

struct VMFamily {
  std::string_view name;
  std::string_view type;
  std::string_view help;
};

constexpr std::array<VMFamily, 7> kVMFamilies = {{
    {"tovik_vm_state", "gauge",
     "The VM's state: 0 no state, 1 running, 2 blocked, 3 paused, 4 shutting down, 5 shut off, 6 crashed, 7 "
     "suspended."},
    {"tovik_vm_cpu_seconds_total", "counter", "CPU time the VM used since it started."},
    {"tovik_vm_memory_bytes", "gauge", "Host memory the VM occupies."},
    {"tovik_vm_disk_read_bytes_total", "counter", "Bytes read from the VM's disks."},
    {"tovik_vm_disk_write_bytes_total", "counter", "Bytes written to the VM's disks."},
    {"tovik_vm_network_receive_bytes_total", "counter", "Bytes received on the VM's interfaces."},
    {"tovik_vm_network_transmit_bytes_total", "counter", "Bytes sent on the VM's interfaces."},
}};

// One family at a time, every VM under it (the format wants a family's samples together).
void appendVMs(std::string& out, const ScrapeInput& input) {
  if (input.vms == nullptr) return;
  const libvirtclient::DomainStatsSnapshot& vms = *input.vms;
  std::unordered_set<std::string_view> active;
  for (const libvirtclient::DomainStats& vm : vms.active) active.insert(vm.uuid);
  for (std::size_t family = 0; family < kVMFamilies.size(); ++family) {
    const VMFamily& f = kVMFamilies[family];
    AppendFamily(out, f.name, f.type, f.help);
    for (const libvirtclient::DomainStats& vm : vms.active) {
      const std::initializer_list<Label> labels = {{"host", input.host}, {"vm", vm.name}, {"uuid", vm.uuid}};
      switch (family) {
        case 0: AppendSample(out, f.name, labels, static_cast<std::uint64_t>(vm.state < 0 ? 0 : vm.state)); break;
        case 1: AppendSample(out, f.name, labels, static_cast<double>(vm.cpu_time_ns) / kNanosPerSecond); break;
        case 2: AppendSample(out, f.name, labels, vm.memory_bytes); break;
        case 3: AppendSample(out, f.name, labels, vm.block_read_bytes); break;
        case 4: AppendSample(out, f.name, labels, vm.block_write_bytes); break;
        case 5: AppendSample(out, f.name, labels, vm.net_rx_bytes); break;
        default: AppendSample(out, f.name, labels, vm.net_tx_bytes); break;
      }
    }
    if (family != 0) continue;
    for (std::size_t i = 0; i < vms.defined_uuids.size(); ++i) {
      if (active.contains(vms.defined_uuids[i])) continue;
      const std::string_view name = i < vms.defined_names.size() ? std::string_view(vms.defined_names[i]) : "";
      AppendSample(out, f.name, {{"host", input.host}, {"vm", name}, {"uuid", vms.defined_uuids[i]}},
                   static_cast<std::uint64_t>(kShutOff));
    }
  }
}

void appendServer(std::string& out, const ScrapeInput& input) {
  if (input.requests != nullptr) input.requests->AppendText(out);
  AppendFamily(out, "tovik_http_open_connections", "gauge", "Open HTTP connections.");
  AppendSample(out, "tovik_http_open_connections", {}, input.open_connections);
  AppendFamily(out, "tovik_console_websocket_sessions", "gauge", "Open serial-console WebSocket sessions.");
  AppendSample(out, "tovik_console_websocket_sessions", {}, input.console_sessions);
  AppendFamily(out, "tovik_event_stream_subscribers", "gauge", "Open subscriptions to the live event stream.");
  AppendSample(out, "tovik_event_stream_subscribers", {}, input.event_subscribers);
  AppendFamily(out, "tovik_libvirt_reconnects_total", "counter", "New hypervisor connections opened after a lost one.");
  AppendSample(out, "tovik_libvirt_reconnects_total", {}, input.libvirt_reconnects);
}

}  // namespace

std::string RenderScrape(const ScrapeInput& input) {
  std::string out;
  const std::size_t vm_count = input.vms != nullptr ? input.vms->defined_uuids.size() : 0;
  out.reserve(4096 + vm_count * 1024);
  appendHost(out, input);
  appendStateCounts(out, input);
  appendVMs(out, input);
  appendServer(out, input);
  return out;
}

}  // namespace tovik::server::prometheus
