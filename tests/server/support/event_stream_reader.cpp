/*
 * Speaks just enough HTTP over a blocking socket to read an event stream piece by piece. The
 * constructor sends the request, fill() appends whatever arrives to pending_, and the readers cut
 * complete pieces off its front. ReadHead has to come first, since otherwise the reply's header
 * lines would end up in the first block.
 */
#include "server/support/event_stream_reader.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>

namespace tovik::testsupport {

namespace {

using Clock = std::chrono::steady_clock;

int millisLeft(Clock::time_point deadline) {
  // Clamped to zero because poll() takes a negative timeout as no timeout and would wait forever
  // once the deadline has passed.
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
  return static_cast<int>(std::max<long long>(left, 0));
}

// Returns the rest of the first line that starts with the name, a colon and a space: for "id:
// 7\nevent: x" the field "id" gives "7". A field that is missing and one that is empty both give
// "".
std::string fieldOf(const std::string& block, const std::string& name) {
  std::string prefix = name + ": ";
  std::size_t at = 0;
  while (at <= block.size()) {
    std::size_t end = block.find('\n', at);
    std::string line = block.substr(at, end == std::string::npos ? std::string::npos : end - at);
    if (line.rfind(prefix, 0) == 0) return line.substr(prefix.size());
    if (end == std::string::npos) break;
    at = end + 1;
  }
  return "";
}

}  // namespace

EventStreamReader::EventStreamReader(int port, const std::string& path, const std::vector<std::string>& headers,
                                     int receive_buffer) {
  fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd_ < 0) return;
  // Must happen before connect(), because the window the client offers is settled while the
  // connection is set up.
  if (receive_buffer > 0) ::setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &receive_buffer, sizeof receive_buffer);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    Close();
    return;
  }
  std::string request = "GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nAccept: text/event-stream\r\n";
  for (const std::string& header : headers) request += header + "\r\n";
  request += "\r\n";
  (void)::send(fd_, request.data(), request.size(), MSG_NOSIGNAL);
}

EventStreamReader::~EventStreamReader() { Close(); }

void EventStreamReader::Close() {
  if (fd_ >= 0) ::close(fd_);
  // Marks the socket as closed, so a later Close() or the destructor does not close a descriptor
  // number that may be in use again.
  fd_ = -1;
}

bool EventStreamReader::fill(Clock::time_point deadline) {
  if (fd_ < 0 || eof_) return false;
  pollfd watched{fd_, POLLIN, 0};
  // A timeout or poll error leaves eof_ clear, so a later call can try again; only recv()
  // returning zero or an error ends the stream for good.
  if (::poll(&watched, 1, millisLeft(deadline)) <= 0) return false;
  char buffer[16384];
  ssize_t got = ::recv(fd_, buffer, sizeof buffer, 0);
  if (got <= 0) {
    eof_ = true;
    return false;
  }
  pending_.append(buffer, static_cast<std::size_t>(got));
  return true;
}

std::string EventStreamReader::ReadHead(std::chrono::milliseconds limit) {
  Clock::time_point deadline = Clock::now() + limit;
  std::size_t end;
  while ((end = pending_.find("\r\n\r\n")) == std::string::npos) {
    if (!fill(deadline)) return "";
  }
  // Keeps the last header's line ending but drops the blank line; erasing end + 4 leaves pending_
  // at the first byte of the body.
  std::string head = pending_.substr(0, end + 2);
  pending_.erase(0, end + 4);
  // In "HTTP/1.1 200 OK" the code takes up indexes 9 to 11.
  if (head.size() > 12) status_ = std::atoi(head.substr(9, 3).c_str());
  return head;
}

std::string EventStreamReader::ReadRest(std::chrono::milliseconds limit) {
  Clock::time_point deadline = Clock::now() + limit;
  // Stops only at end of stream, an error or the deadline, so a connection the server keeps open
  // uses up the whole limit.
  while (fill(deadline)) {
  }
  return std::exchange(pending_, std::string());
}

std::optional<StreamEvent> EventStreamReader::NextBlock(std::chrono::milliseconds limit) {
  Clock::time_point deadline = Clock::now() + limit;
  std::size_t end;
  // The buffer is searched before reading, so blocks that have already arrived are still returned
  // after the deadline or the end of the stream.
  while ((end = pending_.find("\n\n")) == std::string::npos) {
    if (!fill(deadline)) return std::nullopt;
  }
  StreamEvent event;
  event.block = pending_.substr(0, end);
  pending_.erase(0, end + 2);
  event.id = fieldOf(event.block, "id");
  event.event = fieldOf(event.block, "event");
  event.data = fieldOf(event.block, "data");
  return event;
}

std::optional<StreamEvent> EventStreamReader::NextEvent(std::chrono::milliseconds limit) {
  Clock::time_point deadline = Clock::now() + limit;
  // Passes on only the time that is left, so skipped blocks do not extend the caller's limit.
  while (auto block = NextBlock(std::chrono::milliseconds(millisLeft(deadline)))) {
    if (!block->event.empty()) return block;
  }
  return std::nullopt;
}

std::optional<StreamEvent> EventStreamReader::NextOfKind(const std::string& kind, std::chrono::milliseconds limit) {
  Clock::time_point deadline = Clock::now() + limit;
  while (auto event = NextEvent(std::chrono::milliseconds(millisLeft(deadline)))) {
    // Events of other kinds have already been taken off the buffer and are lost to later calls.
    if (event->event == kind) return event;
  }
  return std::nullopt;
}

bool EventStreamReader::ClosedWithin(std::chrono::milliseconds limit) {
  Clock::time_point deadline = Clock::now() + limit;
  while (!eof_ && Clock::now() < deadline) fill(deadline);
  return eof_;
}

}  // namespace tovik::testsupport
