#pragma once

// The request bodies of the API beyond those of core/records.h and
// vms/vm_requests.h, with their field lists; the route table names them.

#include <cstdint>
#include <string>
#include <tuple>

#include "core/json_codec.h"
#include "server/resources/bridge_setup.h"

namespace tovik::server {

struct DownloadRequest {
  std::string URL;
  std::string Name;
};

struct ImportRequest {
  std::string Path;
};

// The body of a volume update: the new size, signed so that a negative
// number is seen and refused instead of wrapping round.
struct VolumeUpdateRequest {
  std::int64_t SizeGB = 0;
};

struct CreateNetworkRequest {
  std::string Name;
  std::string BridgeName;
};

struct UpdateNetworkRequest {
  std::string Action;
};

struct CreateTemplateRequest {
  std::string VMID;
  std::string Name;
  std::string Description;
};

struct FromTemplateRequest {
  std::string TemplateID;
  std::string Name;
};

constexpr auto JSONFields(core::JSONTag<DownloadRequest>) {
  return std::tuple{core::Field("url", &DownloadRequest::URL), core::Field("name", &DownloadRequest::Name)};
}

constexpr auto JSONFields(core::JSONTag<ImportRequest>) {
  return std::tuple{core::Field("path", &ImportRequest::Path)};
}

constexpr auto JSONFields(core::JSONTag<VolumeUpdateRequest>) {
  return std::tuple{core::Field("size_gb", &VolumeUpdateRequest::SizeGB)};
}

constexpr auto JSONFields(core::JSONTag<CreateNetworkRequest>) {
  using T = CreateNetworkRequest;
  return std::tuple{core::Field("name", &T::Name), core::Field("bridgeName", &T::BridgeName)};
}

constexpr auto JSONFields(core::JSONTag<UpdateNetworkRequest>) {
  return std::tuple{core::Field("action", &UpdateNetworkRequest::Action)};
}

constexpr auto JSONFields(core::JSONTag<CreateTemplateRequest>) {
  using T = CreateTemplateRequest;
  return std::tuple{core::Field("vmId", &T::VMID), core::Field("name", &T::Name),
                    core::Field("description", &T::Description)};
}

constexpr auto JSONFields(core::JSONTag<FromTemplateRequest>) {
  using T = FromTemplateRequest;
  return std::tuple{core::Field("templateId", &T::TemplateID), core::Field("name", &T::Name)};
}

constexpr auto JSONFields(core::JSONTag<BridgeRequest>) {
  using T = BridgeRequest;
  return std::tuple{core::Field("name", &T::Name), core::Field("ports", &T::Ports), core::Field("stp", &T::STP)};
}

}  // namespace tovik::server
