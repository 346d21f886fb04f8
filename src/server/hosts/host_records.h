#pragma once

// The records of the host routes: the registry with each host's state, a new
// entry, and the fleet's VM list.

#include <cstdint>
#include <string>
#include <tuple>

#include "core/json_codec.h"
#include "core/records.h"
#include "core/records_json.h"

namespace tovik::server::hosts {

// "state" is "up" or "down"; "error" the reason of a down host ("" when up).
struct HostReply {
  std::string Name;
  std::string URI;
  std::string State;
  std::string Version;
  std::int64_t VMs = 0;
  std::int64_t Running = 0;
  std::string Error;
};

struct AddHostRequest {
  std::string Name;
  std::string URI;
};

// One VM of the fleet list: the listing's record and its host.
struct FleetVM {
  core::VM_Summary Summary;
  std::string Host;
};

// The fleet list's entry of a host that did not answer.
struct FleetHostError {
  std::string Host;
  std::string Error;
};

constexpr auto JSONFields(core::JSONTag<HostReply>) {
  using T = HostReply;
  return std::tuple{core::Field("name", &T::Name),   core::Field("uri", &T::URI),
                    core::Field("state", &T::State), core::Field("version", &T::Version),
                    core::Field("vms", &T::VMs),     core::Field("running", &T::Running),
                    core::Field("error", &T::Error)};
}

constexpr auto JSONFields(core::JSONTag<AddHostRequest>) {
  using T = AddHostRequest;
  return std::tuple{core::Field("name", &T::Name), core::Field("uri", &T::URI)};
}

constexpr auto JSONFields(core::JSONTag<FleetVM>) {
  using T = FleetVM;
  return std::tuple{core::Embed(&T::Summary), core::Field("host", &T::Host)};
}

constexpr auto JSONFields(core::JSONTag<FleetHostError>) {
  using T = FleetHostError;
  return std::tuple{core::Field("host", &T::Host), core::Field("error", &T::Error)};
}

}  // namespace tovik::server::hosts
