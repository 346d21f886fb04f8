#pragma once

// The background task of a catalogue download: fetch the entry with
// progress lines on standard output, then import the file into the image
// library. Lines (plain text, not the structured logger):
//   "Download progress for <id>: <p>%"   at >= 10-point steps and at 100.0%
//   "Download failed for <id>: <error>"
//   "Download completed for <id>"
//   "Importing downloaded image <id> from <path>"
//   "Failed to import downloaded image <id>: <error>"
//   "Successfully imported downloaded image <id>"

#include <atomic>
#include <string>

#include "imagerepository/image_repository.h"
#include "libvirtclient/client_interface.h"
#include "server/images/download_tracker.h"

namespace tovik::server {

// Runs the whole task; returns the failure for the tracker ("" on success).
std::string RunCatalogueDownload(const std::string& id, const imagerepository::ImageRepository& repository,
                                 libvirtclient::ClientInterface& client, DownloadTracker& tracker,
                                 const std::atomic<bool>& cancelled);

// The progress-line rule: a line when the percentage is at least 10 points
// above the last printed one, or exactly 100.
bool ShouldPrintProgress(double percentage, double last_printed);

}  // namespace tovik::server
