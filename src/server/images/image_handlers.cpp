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

Outcome handleGetImages(Server& server, http::Request& request) {
  auto images = server.client(request).GetImages();
  if (!images) return PlainError(images.error());
  return UntypedRecordReply(*images);
}

Outcome handleImportImageFromPath(Server& server, http::Request& request) {
  auto body = DecodeBody<ImportRequest>(request);
  if (!body) return ShapedError("Invalid JSON in request body", Refusal::kInvalid);
  if (auto valid = validateFilePath(body->Path); !valid) return ShapedError(valid.error().message(), Refusal::kInvalid);
  auto source = ResolveImportPath(body->Path, server.import_roots());
  if (!source) return ShapedError(source.error());
  auto image = server.client(request).ImportImageFromPath(*source);
  if (!image && image.error().kind() == core::ErrorKind::kInvalidArgument) {
    return ShapedError(image.error());
  }
  // A caller's mistake keeps the short text; an internal failure says its cause.
  if (!image && RefusalFor(image.error()) == Refusal::kInternal) {
    return ShapedError(image.error(), "Failed to import image: " + image.error().message());
  }
  if (!image) return ShapedError(image.error(), "Failed to import image");
  return RecordReply(*image);
}

Outcome handleDeleteImage(Server& server, http::Request& request) {
  const std::string id = request.PathParam("imageId");
  if (auto deleted = server.client(request).DeleteImage(id); !deleted) {
    return ShapedError(deleted.error(), "Failed to delete image: " + deleted.error().message());
  }
  return EmptyReply(204);
}

}  // namespace tovik::server
