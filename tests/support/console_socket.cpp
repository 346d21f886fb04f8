#include "support/console_socket.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>

#include "support/http_client.h"

namespace tovik::testsupport {

using Clock = std::chrono::steady_clock;

ConsoleSocket::ConsoleSocket(int port, const std::string& path) {
  fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    // With fd_ back at -1 the object stays usable: status_ remains 0 and later sends return false.
    Drop();
    return;
  }
  std::string request = "GET " + path +
                        " HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                        "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n"
                        "Origin: http://anywhere.example\r\n\r\n";
  if (::send(fd_, request.data(), request.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(request.size())) return;
  auto deadline = Clock::now() + std::chrono::seconds(10);
  while (pending_.find("\r\n\r\n") == std::string::npos) {
    if (!fill(deadline)) return;
  }
  // Whatever follows the blank line already belongs to the first frame, so only the head is cut
  // from pending_.
  std::size_t end = pending_.find("\r\n\r\n") + 4;
  std::string head = pending_.substr(0, end);
  pending_.erase(0, end);
  // In "HTTP/1.1 101 Switching Protocols" the code starts at offset 9 and is three characters
  // long.
  if (head.size() > 12) status_ = std::atoi(head.substr(9, 3).c_str());
}

ConsoleSocket::~ConsoleSocket() { Drop(); }

void ConsoleSocket::Drop() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

bool ConsoleSocket::sendFrame(int opcode, std::string_view payload) {
  if (fd_ < 0) return false;
  const std::string frame = MaskedClientFrame(opcode, payload);
  return ::send(fd_, frame.data(), frame.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(frame.size());
}

bool ConsoleSocket::fill(Clock::time_point deadline) {
  if (fd_ < 0) return false;
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
  pollfd entry{.fd = fd_, .events = POLLIN};
  // A deadline that has passed becomes a timeout of 0, which still picks up bytes already
  // received; a negative value would make poll wait without limit.
  if (::poll(&entry, 1, static_cast<int>(std::max<long>(left, 0))) <= 0) return false;
  char buffer[8192];
  ssize_t count = ::recv(fd_, buffer, sizeof buffer, 0);
  if (count <= 0) return false;
  pending_.append(buffer, static_cast<std::size_t>(count));
  return true;
}

std::optional<std::string> ConsoleSocket::take(std::size_t count, Clock::time_point deadline) {
  while (pending_.size() < count) {
    if (!fill(deadline)) return std::nullopt;
  }
  std::string bytes = pending_.substr(0, count);
  pending_.erase(0, count);
  return bytes;
}

std::optional<SocketMessage> ConsoleSocket::Next(std::chrono::milliseconds timeout) {
  auto deadline = Clock::now() + timeout;
  auto head = take(2, deadline);
  if (!head) return std::nullopt;
  SocketMessage message{.opcode = (*head)[0] & 0x0f};
  // The low seven bits are the length itself up to 125; 126 and 127 announce two or eight more
  // bytes, highest first. The bytes 0x01 0x2c give 1 * 256 + 44 = 300.
  std::uint64_t length = static_cast<unsigned char>((*head)[1]) & 0x7f;
  if (length >= 126) {
    auto extended = take(length == 126 ? 2 : 8, deadline);
    if (!extended) return std::nullopt;
    length = 0;
    for (unsigned char c : *extended) length = (length << 8) | c;
  }
  auto payload = take(length, deadline);
  if (!payload) return std::nullopt;
  message.payload = std::move(*payload);
  if (message.opcode == 1) text_ += message.payload;
  messages_.push_back(message);
  return message;
}

bool ConsoleSocket::WaitFor(std::string_view text, std::chrono::milliseconds timeout) {
  auto deadline = Clock::now() + timeout;
  // The search runs over the joined text, so a phrase split between two messages is found as well.
  while (text_.find(text, matched_) == std::string::npos) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    // Next gets only the time that remains, which keeps the whole wait within one deadline however
    // many messages arrive.
    if (left.count() <= 0 || !Next(left)) return false;
  }
  matched_ = text_.find(text, matched_) + text.size();
  return true;
}

bool ConsoleSocket::ServerClosed(std::chrono::milliseconds timeout) {
  auto deadline = Clock::now() + timeout;
  while (fd_ >= 0) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    pollfd entry{.fd = fd_, .events = POLLIN};
    if (::poll(&entry, 1, static_cast<int>(std::max<long>(left, 0))) <= 0) return false;
    char buffer[4096];
    ssize_t count = ::recv(fd_, buffer, sizeof buffer, 0);
    if (count <= 0) return true;
    // Data that comes before the close is kept in pending_, and the loop goes on waiting for the
    // end of the connection.
    pending_.append(buffer, static_cast<std::size_t>(count));
  }
  return true;
}

}  // namespace tovik::testsupport
