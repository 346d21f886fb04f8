#pragma once

// The records of the API's replies beyond those of core/records.h: each
// handler sends one of these through the record codec, and the route table
// names it, so the API document describes exactly what is sent.

#include <cstdint>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "core/json_codec.h"
#include "imagerepository/cloud_image_json.h"

namespace tovik::server {

// The body of every JSON error reply.
struct ErrorReply {
  std::string Error;
};

struct MessageReply {
  std::string Message;
};

struct StatusReply {
  std::string Status;
};

struct MessageStatusReply {
  std::string Message;
  std::string Status;
};

struct GuestAgentStatusReply {
  bool Available = false;
  std::string VMUUID;
};

struct ConsoleStreamReply {
  std::string WebSocketPath;
};

struct SerialConsoleReply {
  std::string Token;
  std::string WebSocketPath;
};

// A catalogue entry and whether its file is on the host.
struct RepositoryImage {
  imagerepository::CloudImage Image;
  bool Downloaded = false;
};

struct DownloadStartedReply {
  std::string ImageID;
  std::string Message;
  std::string Status;
};

// "error" only after a failed download, "progress" only while the total is known.
struct DownloadStatusReply {
  bool Downloaded = false;
  bool Downloading = false;
  std::string Error;
  std::string ImageID;
  std::string Path;
  std::optional<double> Progress;
};

struct VMTemplate {
  std::string CreatedAt;
  std::string Description;
  std::int64_t DiskSize = 0;
  std::string ID;
  std::uint64_t Memory = 0;
  std::string Name;
  std::string SourceVM;
  std::int64_t VCPUs = 0;
};

// null until a VM with snapshots is found.
using VMTemplateList = std::optional<std::vector<VMTemplate>>;

struct TemplateCreatedReply {
  std::string CreatedAt;
  std::string Description;
  std::string ID;
  std::string Message;
  std::string Name;
  std::string Snapshot;
};

struct VMFromTemplateReply {
  std::string Message;
  std::string Name;
  std::string UUID;
};

constexpr auto JSONFields(core::JSONTag<ErrorReply>) { return std::tuple{core::Field("error", &ErrorReply::Error)}; }

constexpr auto JSONFields(core::JSONTag<MessageReply>) {
  return std::tuple{core::Field("message", &MessageReply::Message)};
}

constexpr auto JSONFields(core::JSONTag<StatusReply>) {
  return std::tuple{core::Field("status", &StatusReply::Status)};
}

constexpr auto JSONFields(core::JSONTag<MessageStatusReply>) {
  using T = MessageStatusReply;
  return std::tuple{core::Field("message", &T::Message), core::Field("status", &T::Status)};
}

constexpr auto JSONFields(core::JSONTag<GuestAgentStatusReply>) {
  using T = GuestAgentStatusReply;
  return std::tuple{core::Field("available", &T::Available), core::Field("vm_uuid", &T::VMUUID)};
}

constexpr auto JSONFields(core::JSONTag<ConsoleStreamReply>) {
  return std::tuple{core::Field("websocket_path", &ConsoleStreamReply::WebSocketPath)};
}

constexpr auto JSONFields(core::JSONTag<SerialConsoleReply>) {
  using T = SerialConsoleReply;
  return std::tuple{core::Field("token", &T::Token), core::Field("websocket_path", &T::WebSocketPath)};
}

constexpr auto JSONFields(core::JSONTag<RepositoryImage>) {
  using T = RepositoryImage;
  return std::tuple{core::Embed(&T::Image), core::Field("downloaded", &T::Downloaded)};
}

constexpr auto JSONFields(core::JSONTag<DownloadStartedReply>) {
  using T = DownloadStartedReply;
  return std::tuple{core::Field("imageId", &T::ImageID), core::Field("message", &T::Message),
                    core::Field("status", &T::Status)};
}

constexpr auto JSONFields(core::JSONTag<DownloadStatusReply>) {
  using T = DownloadStatusReply;
  return std::tuple{core::Field("downloaded", &T::Downloaded),
                    core::Field("downloading", &T::Downloading),
                    core::OmitEmpty("error", &T::Error),
                    core::Field("imageId", &T::ImageID),
                    core::Field("path", &T::Path),
                    core::OmitEmpty("progress", &T::Progress)};
}

constexpr auto JSONFields(core::JSONTag<VMTemplate>) {
  using T = VMTemplate;
  return std::tuple{core::Field("createdAt", &T::CreatedAt), core::Field("description", &T::Description),
                    core::Field("diskSize", &T::DiskSize),   core::Field("id", &T::ID),
                    core::Field("memory", &T::Memory),       core::Field("name", &T::Name),
                    core::Field("sourceVM", &T::SourceVM),   core::Field("vcpus", &T::VCPUs)};
}

constexpr auto JSONFields(core::JSONTag<TemplateCreatedReply>) {
  using T = TemplateCreatedReply;
  return std::tuple{core::Field("createdAt", &T::CreatedAt),
                    core::Field("description", &T::Description),
                    core::Field("id", &T::ID),
                    core::Field("message", &T::Message),
                    core::Field("name", &T::Name),
                    core::Field("snapshot", &T::Snapshot)};
}

constexpr auto JSONFields(core::JSONTag<VMFromTemplateReply>) {
  using T = VMFromTemplateReply;
  return std::tuple{core::Field("message", &T::Message), core::Field("name", &T::Name), core::Field("uuid", &T::UUID)};
}

}  // namespace tovik::server
