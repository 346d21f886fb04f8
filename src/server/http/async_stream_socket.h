#pragma once

// A connection taken from the HTTP layer for a reply its handler streams
// itself (an event stream), driven asynchronously on the connection's I/O
// thread: no thread waits while it is open. Every call must be made on that
// thread (Post gets there) and every completion runs there.

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>

#include "server/http/request.h"

namespace tovik::server::http {

class AsyncStreamSocket {
 public:
  // Takes the stream; `watched` is a descriptor the owner waits on (kept
  // open by the owner, never closed here).
  AsyncStreamSocket(std::shared_ptr<TakenStream> taken, int watched);
  ~AsyncStreamSocket();
  AsyncStreamSocket(const AsyncStreamSocket&) = delete;
  AsyncStreamSocket& operator=(const AsyncStreamSocket&) = delete;

  // Runs work on the socket's I/O thread.
  void Post(std::function<void()> work);
  // Writes all of data (one write at a time); done(false) when the client is
  // gone or did not take it within the limit.
  void Write(std::string data, std::chrono::milliseconds limit, std::function<void(bool)> done);
  // done(bytes) when the client sent some (read and dropped), done(0) when
  // it closed its side or the socket failed.
  void ReadSome(std::function<void(std::size_t)> done);
  // done() once the watched descriptor is readable (not after Close).
  void WaitWatched(std::function<void()> done);
  // done() after the delay (a later call replaces an earlier one; not after Close).
  void After(std::chrono::milliseconds delay, std::function<void()> done);
  // Closes the socket; pending operations end (their completions see failure).
  void Close();
  bool closed() const;

  struct Impl;

 private:
  std::shared_ptr<Impl> impl_;
};

}  // namespace tovik::server::http
