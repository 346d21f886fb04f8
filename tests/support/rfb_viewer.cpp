#include "support/rfb_viewer.h"

#include <poll.h>
#include <sys/socket.h>

#include <algorithm>

namespace tovik::testsupport {

namespace {

using Clock = std::chrono::steady_clock;

unsigned be16(std::string_view bytes, std::size_t at) {
  return (static_cast<unsigned char>(bytes[at]) << 8) | static_cast<unsigned char>(bytes[at + 1]);
}
std::uint32_t be32(std::string_view bytes, std::size_t at) {
  return (std::uint32_t{be16(bytes, at)} << 16) | be16(bytes, at + 2);
}
void put16(std::string& out, unsigned value) {
  out.push_back(static_cast<char>((value >> 8) & 0xff));
  out.push_back(static_cast<char>(value & 0xff));
}

std::chrono::milliseconds left(Clock::time_point deadline) {
  return std::max(std::chrono::milliseconds(0),
                  std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()));
}

}  // namespace

std::optional<std::string> RfbViewer::Read(std::size_t count, std::chrono::milliseconds timeout) {
  auto deadline = Clock::now() + timeout;
  while (stream_.size() < count) {
    auto message = socket_.Next(left(deadline));
    if (!message) return std::nullopt;
    if (message->opcode == 1 || message->opcode == 8) return std::nullopt;
    if (message->opcode == 2) stream_ += message->payload;
  }
  std::string bytes = stream_.substr(0, count);
  stream_.erase(0, count);
  return bytes;
}

std::optional<std::string> RfbSocketClient::Read(std::size_t count, std::chrono::milliseconds timeout) {
  auto deadline = Clock::now() + timeout;
  char buffer[64 * 1024];
  while (stream_.size() < count) {
    pollfd entry{.fd = fd_, .events = POLLIN};
    if (::poll(&entry, 1, static_cast<int>(left(deadline).count())) <= 0) return std::nullopt;
    ssize_t got = ::recv(fd_, buffer, sizeof buffer, 0);
    if (got <= 0) return std::nullopt;
    stream_.append(buffer, static_cast<std::size_t>(got));
  }
  std::string bytes = stream_.substr(0, count);
  stream_.erase(0, count);
  return bytes;
}

bool RfbSocketClient::Send(std::string_view bytes) {
  return ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(bytes.size());
}

std::optional<RfbScreen> RfbClient::Handshake(std::chrono::milliseconds timeout) {
  auto deadline = Clock::now() + timeout;
  if (!Send("RFB 003.008\n")) return std::nullopt;
  auto count = Read(1, left(deadline));
  if (!count || (*count)[0] == 0) return std::nullopt;
  auto types = Read(static_cast<unsigned char>((*count)[0]), left(deadline));
  if (!types || types->find('\x01') == std::string::npos) return std::nullopt;
  if (!Send(std::string(1, '\x01'))) return std::nullopt;
  auto result = Read(4, left(deadline));
  if (!result || be32(*result, 0) != 0) return std::nullopt;
  if (!Send(std::string(1, '\x01'))) return std::nullopt;  // shared
  auto init = Read(24, left(deadline));
  if (!init) return std::nullopt;
  auto name = Read(be32(*init, 20), left(deadline));
  if (!name) return std::nullopt;
  screen_ = RfbScreen{.width = be16(*init, 0),
                      .height = be16(*init, 2),
                      .bits_per_pixel = static_cast<unsigned char>((*init)[4]),
                      .name = *name};
  std::string encodings = {'\x02', '\x00'};
  put16(encodings, 1);
  encodings += std::string(4, '\0');  // raw
  if (!Send(encodings)) return std::nullopt;
  return screen_;
}

std::optional<RfbUpdate> RfbClient::RequestFullUpdate(std::chrono::milliseconds timeout) {
  return RequestUpdate(0, 0, screen_.width, screen_.height, timeout);
}

std::optional<RfbUpdate> RfbClient::RequestUpdate(unsigned x, unsigned y, unsigned width, unsigned height,
                                                  std::chrono::milliseconds timeout) {
  auto deadline = Clock::now() + timeout;
  std::string request = {'\x03', '\x00'};
  put16(request, x);
  put16(request, y);
  put16(request, width);
  put16(request, height);
  if (!Send(request)) return std::nullopt;
  const unsigned bytes_per_pixel = screen_.bits_per_pixel / 8;
  for (;;) {
    auto type = Read(1, left(deadline));
    if (!type) return std::nullopt;
    if ((*type)[0] == 2) continue;  // bell
    if ((*type)[0] != 0) return std::nullopt;
    auto head = Read(3, left(deadline));
    if (!head) return std::nullopt;
    RfbUpdate update{.rectangles = be16(*head, 1)};
    for (unsigned i = 0; i < update.rectangles; ++i) {
      auto rectangle = Read(12, left(deadline));
      if (!rectangle || be32(*rectangle, 8) != 0) return std::nullopt;  // raw only
      const std::uint64_t pixels = std::uint64_t{be16(*rectangle, 4)} * be16(*rectangle, 6);
      auto bytes = Read(pixels * bytes_per_pixel, left(deadline));
      if (!bytes) return std::nullopt;
      update.covered_pixels += pixels;
      update.pixels += *bytes;
    }
    return update;
  }
}

bool PixelsVary(const std::string& pixels, unsigned bytes_per_pixel) {
  if (bytes_per_pixel == 0 || pixels.size() < std::size_t{2} * bytes_per_pixel) return false;
  const std::string_view first(pixels.data(), bytes_per_pixel);
  for (std::size_t at = bytes_per_pixel; at + bytes_per_pixel <= pixels.size(); at += bytes_per_pixel) {
    if (std::string_view(pixels.data() + at, bytes_per_pixel) != first) return true;
  }
  return false;
}

}  // namespace tovik::testsupport
