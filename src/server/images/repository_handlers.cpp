#include <string>

#include "imagerepository/cloud_image_json.h"
#include "server/handlers.h"
#include "server/images/catalogue_download.h"
#include "server/reply.h"
#include "server/reply_records.h"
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
DownloadStatusReply statusReply(const Server& server, const std::string& id) {
  const DownloadState state = server.downloads().State(id);
  return {.Downloaded = server.image_repository().IsImageDownloaded(id),
          .Downloading = state.downloading,
          .Error = state.error,
          .ImageID = id,
          .Path = server.image_repository().GetDownloadedImagePath(id),
          .Progress = state.progress};
}

}  // namespace

void handleGetRepositoryImages(Server& server, http::Request&, http::Reply& reply) {
  const imagerepository::ImageRepository& repository = server.image_repository();
  std::vector<RepositoryImage> list;
  for (const imagerepository::CloudImage& image : repository.GetImages()) {
    list.push_back({image, repository.IsImageDownloaded(image.ID)});
  }
  SendRecordJSON(reply, list);
}

void handleDownloadRepositoryImage(Server& server, http::Request& request, http::Reply& reply) {
  const std::string id = request.PathParam("imageId");
  if (!isInCatalogue(server.image_repository(), id)) return SendShapedError(reply, "Unknown image", Refusal::kNotFound);
  const bool started =
      server.downloads().Start(id, [&server, &client = server.client(request), id](const std::atomic<bool>& cancelled) {
        return RunCatalogueDownload(id, server.image_repository(), client, server.downloads(), cancelled);
      });
  if (!started) return SendShapedError(reply, "Download already in progress", Refusal::kConflict);
  SendRecordJSON(reply, DownloadStartedReply{id, "Download started in background", "started"});
}

void handleGetDownloadStatus(Server& server, http::Request& request, http::Reply& reply) {
  const std::string id = request.PathParam("imageId");
  SendRecordJSON(reply, statusReply(server, id));
}

}  // namespace tovik::server
