#pragma once

// A client of GET /api/events over a raw TCP connection: the reply head,
// then one Server-Sent Events block at a time, each read with a deadline.

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace tovik::testsupport {

struct StreamEvent {
  std::string id;     // the "id:" field ("" when the block had none)
  std::string event;  // the "event:" field
  std::string data;   // the "data:" field, as sent
  std::string block;  // the whole block as sent, without its closing blank line
  nlohmann::ordered_json json() const { return nlohmann::ordered_json::parse(data); }
};

class EventStreamReader {
 public:
  // Connects to 127.0.0.1:port and sends GET path with these header lines.
  // A small receive buffer makes a client that stops reading fill up soon.
  EventStreamReader(int port, const std::string& path, const std::vector<std::string>& headers, int receive_buffer = 0);
  ~EventStreamReader();
  EventStreamReader(const EventStreamReader&) = delete;
  EventStreamReader& operator=(const EventStreamReader&) = delete;

  // The reply's status line and headers (up to the blank line); "" when the
  // server sent none in time.
  std::string ReadHead(std::chrono::milliseconds limit = std::chrono::seconds(5));
  int status() const { return status_; }
  // The body after the head when the reply was not a stream.
  std::string ReadRest(std::chrono::milliseconds limit = std::chrono::seconds(5));

  // The next block (comments included, as blocks whose lines start with
  // ':'); nothing at the deadline or when the server closed.
  std::optional<StreamEvent> NextBlock(std::chrono::milliseconds limit = std::chrono::seconds(5));
  // The next block that is an event (comments and "retry:" skipped).
  std::optional<StreamEvent> NextEvent(std::chrono::milliseconds limit = std::chrono::seconds(5));
  // The next event of this kind, skipping others.
  std::optional<StreamEvent> NextOfKind(const std::string& kind,
                                        std::chrono::milliseconds limit = std::chrono::seconds(5));

  // True when the server has closed the stream within the limit (what
  // arrives meanwhile is kept for NextBlock).
  bool ClosedWithin(std::chrono::milliseconds limit);
  void Close();

 private:
  // Reads more until the deadline; false on end of stream or timeout.
  bool fill(std::chrono::steady_clock::time_point deadline);

  int fd_ = -1;
  int status_ = 0;
  bool eof_ = false;
  std::string pending_;
};

}  // namespace tovik::testsupport
