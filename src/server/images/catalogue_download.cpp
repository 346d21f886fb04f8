/*
 * Fetches a catalogue image and then imports the fetched file, in one blocking call. While the
 * transfer runs, a callback passes each report to the tracker and prints some of them. A failed
 * step ends the task, and its text is both printed and returned.
 */
#include "server/images/catalogue_download.h"

#include <cstdio>
#include <mutex>

namespace tovik::server {

namespace {

void printLine(const std::string& line) {
  // One mutex shared by all calls keeps the lines of parallel downloads from mixing.
  static std::mutex print_mutex;
  std::lock_guard lock(print_mutex);
  std::fputs((line + "\n").c_str(), stdout);
  std::fflush(stdout);
}

std::string percentText(double percentage) {
  char text[32];
  std::snprintf(text, sizeof text, "%.1f%%", percentage);
  return text;
}

}  // namespace

// After a line at 95, 99 prints nothing, but 100 passes although it is only 5 points higher.
bool ShouldPrintProgress(double percentage, double last_printed) {
  return percentage - last_printed >= 10 || percentage == 100;
}

std::string RunCatalogueDownload(const std::string& id, const imagerepository::ImageRepository& repository,
                                 libvirtclient::ClientInterface& client, DownloadTracker& tracker,
                                 const std::atomic<bool>& cancelled) {
  // Starting at -1 puts the first line at 9% or above, and a start at 0% prints nothing.
  double last_printed = -1;
  auto progress = [&](std::int64_t received, std::int64_t total) {
    tracker.ReportProgress(id, received, total);
    const double percentage = static_cast<double>(received) / static_cast<double>(total) * 100;
    // The percentage means nothing without a positive total, so total is tested before it is used.
    if (total > 0 && ShouldPrintProgress(percentage, last_printed)) {
      printLine("Download progress for " + id + ": " + percentText(percentage));
      last_printed = percentage;
    }
  };
  if (auto downloaded = repository.DownloadImage(id, progress, &cancelled); !downloaded) {
    printLine("Download failed for " + id + ": " + downloaded.error().message());
    return downloaded.error().message();
  }
  printLine("Download completed for " + id);
  const std::string path = repository.GetDownloadedImagePath(id);
  printLine("Importing downloaded image " + id + " from " + path);
  if (auto imported = client.ImportImageFromPath(path); !imported) {
    printLine("Failed to import downloaded image " + id + ": " + imported.error().message());
    return "failed to import downloaded image: " + imported.error().message();
  }
  printLine("Successfully imported downloaded image " + id);
  return "";
}

}  // namespace tovik::server
