#pragma once

// One VM console's pseudo-terminal, shared by every session attached to it.
//
// A feed holds the open device and the one thread that reads it; each output
// chunk (1 to 1024 bytes of valid UTF-8) goes to every subscriber. Keystrokes of all
// sessions are written to the same device, one write at a time. The device
// is closed as soon as the last subscriber leaves.

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

#include "core/result.h"

namespace tovik::server {

inline constexpr std::size_t kConsoleChunkBytes = 1024;

// Receives the feed's messages: output chunks and the read-error line. Called
// on the feed's reader thread; it must not block for long.
using ConsoleSink = std::function<void(std::string_view message)>;

class ConsoleFeed {
 public:
  ~ConsoleFeed();
  ConsoleFeed(const ConsoleFeed&) = delete;
  ConsoleFeed& operator=(const ConsoleFeed&) = delete;

  // Opens the device for reading and writing (never creating it).
  static core::Result<std::unique_ptr<ConsoleFeed>> Open(const std::string& path);

  // Adds a subscriber; its id for Unsubscribe. The reader starts with the first.
  int Subscribe(ConsoleSink sink);
  // Removes the subscriber; true when it was the last one (the caller then
  // destroys the feed, which stops the reader and closes the device).
  bool Unsubscribe(int id);

  // Writes all the bytes in one write.
  core::Status Write(std::string_view bytes);

  // False once the device reached its end or failed to read.
  bool alive() const;
  const std::string& path() const { return path_; }

 private:
  ConsoleFeed(std::string path, int device, int wake);
  void readLoop();
  void deliver(std::string_view message);

  std::string path_;
  int device_ = -1;
  int wake_ = -1;  // eventfd that stops the reader
  std::mutex write_mutex_;
  mutable std::mutex mutex_;
  std::map<int, ConsoleSink> sinks_;
  int next_id_ = 0;
  bool alive_ = true;
  std::thread reader_;
};

}  // namespace tovik::server
