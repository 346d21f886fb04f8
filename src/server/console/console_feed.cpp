/*
 * Reads one console device on a background thread and hands its output to the subscribed sinks,
 * while callers write keystrokes straight to the device. The first Subscribe starts the reader;
 * the destructor signals the eventfd and joins it. mutex_ guards the sinks and the alive flag, and
 * write_mutex_ orders the writes.
 */
#include "server/console/console_feed.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>

#include "core/system_error_text.h"
#include "server/console/utf8_pieces.h"

namespace tovik::server {

core::Result<std::unique_ptr<ConsoleFeed>> ConsoleFeed::Open(const std::string& path) {
  // O_NOCTTY keeps the terminal from becoming the process's controlling terminal.
  int device = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (device < 0) return core::PathError("open", path, errno);
  int wake = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (wake < 0) {
    // The error is built before close, which may overwrite errno.
    core::Error error = core::PathError("eventfd", path, errno);
    ::close(device);
    return error;
  }
  return std::unique_ptr<ConsoleFeed>(new ConsoleFeed(path, device, wake));
}

ConsoleFeed::ConsoleFeed(std::string path, int device, int wake)
    : path_(std::move(path)), device_(device), wake_(wake) {}

ConsoleFeed::~ConsoleFeed() {
  std::uint64_t one = 1;
  ssize_t ignored = ::write(wake_, &one, sizeof one);
  (void)ignored;
  // The descriptors are closed only after the join, so the reader cannot poll a closed or reused
  // number. The feed must not be destroyed from a sink, as the thread would then join itself.
  if (reader_.joinable()) reader_.join();
  ::close(device_);
  ::close(wake_);
}

int ConsoleFeed::Subscribe(ConsoleSink sink) {
  std::lock_guard lock(mutex_);
  int id = next_id_++;
  sinks_.emplace(id, std::move(sink));
  // A reader that has finished stays joinable, so a feed at its end is not restarted.
  if (!reader_.joinable()) reader_ = std::thread([this] { readLoop(); });
  return id;
}

bool ConsoleFeed::Unsubscribe(int id) {
  // deliver holds the same mutex while it calls the sinks, so once this returns the removed sink
  // is not running and will not be called again. A sink must not call back into Subscribe or
  // Unsubscribe.
  std::lock_guard lock(mutex_);
  sinks_.erase(id);
  return sinks_.empty();
}

core::Status ConsoleFeed::Write(std::string_view bytes) {
  // A lock of its own, so a blocked write does not hold up delivery.
  std::lock_guard lock(write_mutex_);
  ssize_t written = ::write(device_, bytes.data(), bytes.size());
  if (written < 0) return core::PathError("write", path_, errno);
  return {};
}

bool ConsoleFeed::alive() const {
  std::lock_guard lock(mutex_);
  return alive_;
}

void ConsoleFeed::deliver(std::string_view message) {
  std::lock_guard lock(mutex_);
  for (auto& [id, sink] : sinks_) sink(message);
}

// Waits for output or the stop event; ends at the device's end, at a read
// failure (announced to every subscriber) or when the feed goes. Output goes
// out as valid UTF-8 of at most kConsoleChunkBytes a message: a character cut
// by a read waits for its end, which the next, shorter read brings.
void ConsoleFeed::readLoop() {
  char chunk[kConsoleChunkBytes];
  Utf8Pieces text;
  pollfd waits[2] = {{.fd = device_, .events = POLLIN}, {.fd = wake_, .events = POLLIN}};
  for (;;) {
    int ready = ::poll(waits, 2, -1);
    if (ready < 0 && errno == EINTR) continue;
    if (ready < 0 || (waits[1].revents & POLLIN) != 0) return;
    ssize_t count = ::read(device_, chunk, sizeof chunk - text.held());
    if (count < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (count <= 0) {
      core::Error failure = core::PathError("read", path_, errno);
      {
        // Released before deliver, which locks the same mutex.
        std::lock_guard lock(mutex_);
        alive_ = false;
      }
      if (count < 0) deliver("Error reading from PTY: " + failure.message());
      return;
    }
    const std::string output = text.Take(std::string_view(chunk, static_cast<std::size_t>(count)));
    // Replacement can lengthen the text: 1024 invalid bytes become 3072, sent as three pieces of
    // 1023 bytes and one of 3.
    for (std::string_view piece : SplitText(output, kConsoleChunkBytes)) deliver(piece);
  }
}

}  // namespace tovik::server
