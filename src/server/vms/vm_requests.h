#pragma once

// The request bodies of the VM endpoints beyond the creation record.

#include <string>
#include <tuple>

#include "core/json_codec.h"

namespace tovik::server {

struct VMActionRequest {
  std::string Action;
};

struct AttachDiskRequest {
  std::string VolumePath;
  std::string TargetDev;
};

struct AttachNetworkRequest {
  std::string NetworkName;
  std::string Model;
  std::string InterfaceType;
  std::string Source;
  std::string MacAddress;  // accepted, not used
};

constexpr auto JSONFields(core::JSONTag<VMActionRequest>) {
  return std::tuple{core::Field("action", &VMActionRequest::Action)};
}

constexpr auto JSONFields(core::JSONTag<AttachDiskRequest>) {
  using T = AttachDiskRequest;
  return std::tuple{core::Field("volumePath", &T::VolumePath), core::Field("targetDev", &T::TargetDev)};
}

constexpr auto JSONFields(core::JSONTag<AttachNetworkRequest>) {
  using T = AttachNetworkRequest;
  return std::tuple{core::Field("networkName", &T::NetworkName), core::Field("model", &T::Model),
                    core::Field("interfaceType", &T::InterfaceType), core::Field("source", &T::Source),
                    core::Field("macAddress", &T::MacAddress)};
}

// The source an interface attaches to: "source" when both it and
// "interfaceType" are given, else "networkName".
inline const std::string& chosenNetworkSource(const AttachNetworkRequest& request) {
  return !request.InterfaceType.empty() && !request.Source.empty() ? request.Source : request.NetworkName;
}

}  // namespace tovik::server
