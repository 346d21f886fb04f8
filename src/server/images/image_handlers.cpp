#include <string>
#include <tuple>

#include "core/records_json.h"
#include "server/handlers.h"
#include "server/images/import_roots.h"
#include "server/reply.h"
#include "server/request_records.h"
#include "server/server.h"
#include "server/vms/validation.h"

namespace tovik::server {

void handleGetImages(Server& server, http::Request& request, http::Reply& reply) {
  auto images = server.client(request).GetImages();
  if (!images) return SendPlainError(reply, images.error());
  SendUntypedRecordJSON(reply, *images);
}

void handleImportImageFromPath(Server& server, http::Request& request, http::Reply& reply) {
  auto body = DecodeBody<ImportRequest>(request);
  if (!body) return SendShapedError(reply, "Invalid JSON in request body", Refusal::kInvalid);
  if (auto valid = validateFilePath(body->Path); !valid)
    return SendShapedError(reply, valid.error().message(), Refusal::kInvalid);
  auto source = ResolveImportPath(body->Path, server.import_roots());
  if (!source) return SendShapedError(reply, source.error());
  auto image = server.client(request).ImportImageFromPath(*source);
  if (!image && image.error().kind() == core::ErrorKind::kInvalidArgument) {
    return SendShapedError(reply, image.error());
  }
  // A caller's mistake keeps the short text; an internal failure says its cause.
  if (!image && RefusalFor(image.error()) == Refusal::kInternal) {
    return SendShapedError(reply, image.error(), "Failed to import image: " + image.error().message());
  }
  if (!image) return SendShapedError(reply, image.error(), "Failed to import image");
  SendRecordJSON(reply, *image);
}

void handleDeleteImage(Server& server, http::Request& request, http::Reply& reply) {
  const std::string id = request.PathParam("imageId");
  if (auto deleted = server.client(request).DeleteImage(id); !deleted) {
    return SendShapedError(reply, deleted.error(), "Failed to delete image: " + deleted.error().message());
  }
  SendEmpty(reply, 204);
}

}  // namespace tovik::server
