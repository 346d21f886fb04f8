#include <libvirt/libvirt.h>

#include <array>

#include "libvirtclient/client.h"
#include "libvirtclient/errors.h"
#include "libvirtclient/handles.h"
#include "libvirtclient/name_checks.h"
#include "libvirtclient/standby_client.h"
#include "libvirtclient/xml/network_xml.h"

namespace tovik::libvirtclient {

namespace {

core::Network networkRecord(virNetworkPtr network) {
  const char* name = virNetworkGetName(network);
  std::array<char, VIR_UUID_STRING_BUFLEN> uuid{};
  core::Network record{.Name = name != nullptr ? name : ""};
  if (virNetworkGetUUIDString(network, uuid.data()) == 0) record.UUID = uuid.data();
  // libvirt answers 1, 0 or -1; comparing with 1 makes a failed query read as false, so one bad
  // network does not end the listing.
  record.IsActive = virNetworkIsActive(network) == 1;
  record.IsPersistent = virNetworkIsPersistent(network) == 1;
  record.Bridge = TakeString(virNetworkGetBridgeName(network));
  virResetLastError();  // a missing bridge name is not a failure of the listing
  return record;
}

Result<std::vector<NetworkPtr>> listNetworks(virConnectPtr connection) {
  virNetworkPtr* raw = nullptr;
  int count = virConnectListAllNetworks(connection, &raw, 0);
  // Returned without context, since each caller adds its own wording.
  if (count < 0) return LastError();
  return AdoptList<NetworkPtr>(raw, count);
}

Result<int> generateNetworkID(virConnectPtr connection) {
  auto networks = listNetworks(connection);
  if (!networks) return networks.error().Wrap("failed to list networks");
  std::vector<std::string> documents;
  for (const NetworkPtr& network : *networks) {
    char* xml = virNetworkGetXMLDesc(network.get(), 0);
    // A network without a readable description, for example one undefined since the listing, is
    // passed over and does not stop the creation.
    if (xml != nullptr) documents.push_back(TakeString(xml));
  }
  return chooseNetworkNumber(documents);
}

Result<NetworkPtr> lookupNetwork(virConnectPtr connection, const std::string& name) {
  NetworkPtr network(virNetworkLookupByName(connection, name.c_str()));
  if (!network) return LastError().Wrap("failed to lookup network '" + name + "'");
  return network;
}

Result<bool> isActive(virNetworkPtr network) {
  int active = virNetworkIsActive(network);
  // Unlike in the listing, a failed query is an error here: the caller decides from this answer
  // whether to stop or start the network.
  if (active < 0) return LastError().Wrap("failed to check network status");
  return active == 1;
}

// The libvirt call is evaluated as the argument just before this body runs, so LastError still
// belongs to it.
Status runStep(int outcome, const char* context) {
  if (outcome < 0) return LastError().Wrap(context);
  return {};
}

Status changeRunState(virNetworkPtr network, NetworkAction action, bool active) {
  if (action == NetworkAction::kStart)
    return active ? Status{} : runStep(virNetworkCreate(network), "failed to start network");
  if (active) {
    if (Status stopped = runStep(virNetworkDestroy(network), "failed to stop network"); !stopped) return stopped;
  }
  if (action == NetworkAction::kStop) return {};
  return runStep(virNetworkCreate(network), "failed to start network");
}

}  // namespace

std::optional<NetworkAction> ParseNetworkAction(std::string_view name) {
  if (name == "start") return NetworkAction::kStart;
  if (name == "stop") return NetworkAction::kStop;
  if (name == "restart") return NetworkAction::kRestart;
  return std::nullopt;
}

Result<std::vector<core::Network>> Client::GetNetworks() {
  if (standBy()) return std::vector<core::Network>{};
  return run([&]() -> Result<std::vector<core::Network>> {
    auto networks = listNetworks(connection());
    if (!networks) return networks.error().Wrap("list networks");
    std::vector<core::Network> records;
    for (const NetworkPtr& network : *networks) records.push_back(networkRecord(network.get()));
    return records;
  });
}

Status Client::CreateNetwork(const std::string& network_name, const std::string& bridge_name,
                             const NetworkAddressing& addressing) {
  std::optional<NetworkAddresses> chosen;
  if (!addressing.subnet.empty()) {
    auto parsed = parseSubnet(addressing.subnet);
    if (!parsed) return parsed.error();
    chosen = *parsed;
  }
  return run([&]() -> Status {
    if (Status free = CheckNetworkNameFree(connection(), network_name); !free) return free;
    if (!chosen) {
      auto number = generateNetworkID(connection());
      if (!number) return number.error().Wrap("failed to generate network ID");
      chosen = defaultNetworkAddresses(*number);
    }
    std::string xml = buildNetworkXML(network_name, bridge_name, *chosen, addressing.dhcp);
    NetworkPtr network(virNetworkDefineXML(connection(), xml.c_str()));
    if (!network) {
      core::Error failure = LastError().Wrap("failed to define network");
      // libvirt reports a name already taken as a plain operation failure.
      if (NetworkPtr(virNetworkLookupByName(connection(), network_name.c_str()))) {
        return failure.WithKind(core::ErrorKind::kConflict);
      }
      virResetLastError();
      return failure;
    }
    if (Status autostart = runStep(virNetworkSetAutostart(network.get(), 1), "failed to set network autostart");
        !autostart) {
      return autostart;
    }
    return runStep(virNetworkCreate(network.get()), "failed to create network");
  });
}

Status Client::UpdateNetwork(const std::string& network_name, NetworkAction action) {
  if (standBy()) return standby::NotImplemented();
  return run([&]() -> Status {
    auto network = lookupNetwork(connection(), network_name);
    if (!network) return network.error();
    auto active = isActive(network->get());
    if (!active) return active.error();
    return changeRunState(network->get(), action, *active);
  });
}

Status Client::DeleteNetwork(const std::string& network_name) {
  return run([&]() -> Status {
    auto network = lookupNetwork(connection(), network_name);
    if (!network) return network.error();
    auto active = isActive(network->get());
    if (!active) return active.error();
    if (*active) {
      if (Status stopped = runStep(virNetworkDestroy(network->get()), "failed to destroy network"); !stopped) {
        return stopped;
      }
    }
    return runStep(virNetworkUndefine(network->get()), "failed to undefine network");
  });
}

}  // namespace tovik::libvirtclient
