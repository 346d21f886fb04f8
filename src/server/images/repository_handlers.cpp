#include <string>

#include "imagerepository/cloud_image_json.h"
#include "server/handlers.h"
#include "server/images/catalogue_download.h"
#include "server/reply.h"
#include "server/server.h"

namespace tovik::server {

namespace {

bool isInCatalogue(const imagerepository::ImageRepository& repository, const std::string& id) {
  for (const imagerepository::CloudImage& image : repository.GetImages()) {
    if (image.ID == id) return true;
  }
  return false;
}

// The status reply's keys in alphabetical order; "progress" only while the
// total is known, "error" only after a failed download.
nlohmann::ordered_json statusReply(const Server& server, const std::string& id) {
  const DownloadState state = server.downloads().State(id);
  nlohmann::ordered_json reply;
  reply["downloaded"] = server.image_repository().IsImageDownloaded(id);
  reply["downloading"] = state.downloading;
  if (!state.error.empty()) reply["error"] = state.error;
  reply["imageId"] = id;
  reply["path"] = server.image_repository().GetDownloadedImagePath(id);
  if (state.progress) reply["progress"] = *state.progress;
  return reply;
}

}  // namespace

void handleGetRepositoryImages(Server& server, http::Request&, http::Reply& reply) {
  const imagerepository::ImageRepository& repository = server.image_repository();
  nlohmann::ordered_json list = nlohmann::ordered_json::array();
  for (const imagerepository::CloudImage& image : repository.GetImages()) {
    nlohmann::ordered_json entry = core::ToJSONValue(image);
    entry["downloaded"] = repository.IsImageDownloaded(image.ID);
    list.push_back(std::move(entry));
  }
  SendJSON(reply, list);
}

void handleDownloadRepositoryImage(Server& server, http::Request& request, http::Reply& reply) {
  const std::string id = request.PathParam("imageId");
  if (!isInCatalogue(server.image_repository(), id)) return SendShapedError(reply, "Unknown image", 404);
  const bool started = server.downloads().Start(id, [&server, id](const std::atomic<bool>& cancelled) {
    return RunCatalogueDownload(id, server.image_repository(), server.client(), server.downloads(), cancelled);
  });
  if (!started) return SendShapedError(reply, "Download already in progress", 409);
  SendJSON(reply, nlohmann::ordered_json{
                      {"imageId", id}, {"message", "Download started in background"}, {"status", "started"}});
}

void handleGetDownloadStatus(Server& server, http::Request& request, http::Reply& reply) {
  const std::string id = request.PathParam("imageId");
  SendJSON(reply, statusReply(server, id));
}

}  // namespace tovik::server
