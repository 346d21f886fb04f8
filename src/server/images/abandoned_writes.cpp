/*
 * Three removals run one after another, and the names each one returns are logged together with
 * the folder it cleaned.
 */
#include "server/images/abandoned_writes.h"

#include <cstdlib>
#include <string>
#include <vector>

#include "logger/logger.h"
#include "server/images/download_target.h"
#include "server/images/upload_staging.h"

namespace tovik::server {

namespace {

void logRemoved(const std::vector<std::string>& names, const std::string& folder) {
  for (const std::string& name : names) {
    logger::Info("Removed the leftover of an interrupted write", {{"folder", folder}, {"name", name}});
  }
}

}  // namespace

void RemoveAbandonedWrites(const imagerepository::ImageRepository& repository) {
  logRemoved(repository.RemoveAbandonedDownloads(), repository.StoragePath());
  logRemoved(RemoveAbandonedUploads(), kUploadStagingRoot);
  // An unset or empty TMPDIR means /tmp, the same choice temporaryFolder() makes for the files
  // themselves, so the log names the folder that was searched.
  const char* tmpdir = std::getenv("TMPDIR");
  logRemoved(RemoveAbandonedDownloadFiles(), tmpdir != nullptr && *tmpdir != '\0' ? tmpdir : "/tmp");
}

}  // namespace tovik::server
