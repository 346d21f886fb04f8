#pragma once

// The activity log on disk: one JSON object a line, each line synced before
// Append returns. At the size limit (10 MiB) the file becomes "<path>.1" (the
// older "<path>.1" becomes "<path>.2"; older ones are dropped), so three files
// at most hold the history. Safe for concurrent use (one lock).

#include <cstddef>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/records.h"
#include "core/result.h"

namespace tovik::activity {

inline constexpr std::size_t kJournalRotateBytes = 10 * 1024 * 1024;
inline constexpr int kJournalFiles = 3;

struct JournalPage {
  std::size_t limit = 50;
  std::string before;  // an entry ID: only entries older than it; "" for the newest
  std::string actor;   // only entries of this actor; "" for all
};

class Journal {
 public:
  explicit Journal(std::string path, std::size_t rotate_bytes = kJournalRotateBytes);

  // Creates the folder when missing.
  core::Status Append(const core::ActivityEvent& entry);
  // Up to `limit` entries of the page, oldest first (lines that do not read
  // as entries are skipped).
  std::vector<core::ActivityEvent> Read(const JournalPage& page) const;

  const std::string& path() const { return path_; }

 private:
  core::Status rotateLocked();

  std::string path_;
  std::size_t rotate_bytes_;
  mutable std::mutex mu_;
};

}  // namespace tovik::activity
