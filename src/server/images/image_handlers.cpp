#include <string>
#include <tuple>

#include "core/records_json.h"
#include "server/handlers.h"
#include "server/images/import_roots.h"
#include "server/reply.h"
#include "server/server.h"
#include "server/vms/validation.h"

namespace tovik::server {

namespace {

struct ImportRequest {
  std::string Path;
};

constexpr auto JSONFields(core::JSONTag<ImportRequest>) {
  return std::tuple{core::Field("path", &ImportRequest::Path)};
}

}  // namespace

void handleGetImages(Server& server, http::Request&, http::Reply& reply) {
  auto images = server.client().GetImages();
  if (!images) return SendPlainError(reply, images.error(), 500);
  SendUntypedRecordJSON(reply, *images);
}

void handleImportImageFromPath(Server& server, http::Request& request, http::Reply& reply) {
  auto body = DecodeBody<ImportRequest>(request);
  if (!body) return SendShapedError(reply, "Invalid JSON in request body", 400);
  if (auto valid = validateFilePath(body->Path); !valid) return SendShapedError(reply, valid.error().message(), 400);
  auto source = ResolveImportPath(body->Path, server.import_roots());
  if (!source) return SendShapedError(reply, source.error(), 400);
  auto image = server.client().ImportImageFromPath(*source);
  if (!image && image.error().kind() == core::ErrorKind::kInvalidArgument) {
    return SendShapedError(reply, image.error(), 400);
  }
  if (!image) return SendShapedError(reply, image.error(), "Failed to import image", 500);
  SendRecordJSON(reply, *image);
}

void handleDeleteImage(Server& server, http::Request& request, http::Reply& reply) {
  const std::string id = request.PathParam("imageId");
  if (id.empty()) return SendShapedError(reply, "Image ID is required", 400);
  if (auto deleted = server.client().DeleteImage(id); !deleted) {
    return SendShapedError(reply, deleted.error(), "Failed to delete image: " + deleted.error().message(), 500);
  }
  SendEmpty(reply, 204);
}

}  // namespace tovik::server
