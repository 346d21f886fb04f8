#pragma once

// A minimal VNC viewer over the display WebSocket bridge, for system tests:
// the RFB 3.8 handshake with security type None, a shared ClientInit, raw
// encoding, and whole-screen framebuffer updates.
//
//   RfbViewer viewer(port, "/api/vms/<uuid>/display/ws?token=<key>");
//   auto greeting = viewer.Read(12, seconds(10));     // "RFB 003.008\n"
//   auto screen = viewer.Handshake(seconds(10));       // after the greeting
//   auto frame = viewer.RequestFullUpdate(seconds(30));

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "support/console_socket.h"

namespace tovik::testsupport {

struct RfbScreen {
  unsigned width = 0;
  unsigned height = 0;
  unsigned bits_per_pixel = 0;
  std::string name;
};

// The pixels of one framebuffer update (raw rectangles, in arrival order).
struct RfbUpdate {
  unsigned rectangles = 0;
  std::uint64_t covered_pixels = 0;
  std::string pixels;  // every rectangle's raw bytes, one after another
};

// The RFB client steps over any byte stream.
class RfbClient {
 public:
  virtual ~RfbClient() = default;
  // The next `count` bytes of the display's stream.
  virtual std::optional<std::string> Read(std::size_t count, std::chrono::milliseconds timeout) = 0;
  virtual bool Send(std::string_view bytes) = 0;
  // After the server's version was read: our version, security None, the
  // shared ClientInit, ServerInit, then raw encoding only.
  std::optional<RfbScreen> Handshake(std::chrono::milliseconds timeout);
  // A non-incremental update request of the whole screen and the next
  // framebuffer update (other server messages are skipped).
  std::optional<RfbUpdate> RequestFullUpdate(std::chrono::milliseconds timeout);
  // The same for one rectangle of the screen.
  std::optional<RfbUpdate> RequestUpdate(unsigned x, unsigned y, unsigned width, unsigned height,
                                         std::chrono::milliseconds timeout);

 private:
  RfbScreen screen_;
};

// Over the display WebSocket bridge: the stream runs across binary messages;
// a text message is an error here (the bridge sends none).
class RfbViewer final : public RfbClient {
 public:
  RfbViewer(int port, const std::string& path) : socket_(port, path) {}

  int status() const { return socket_.status(); }
  std::optional<std::string> Read(std::size_t count, std::chrono::milliseconds timeout) override;
  bool Send(std::string_view bytes) override { return socket_.SendBinary(bytes); }
  // Bytes of text messages received (should stay 0).
  std::size_t text_bytes() const { return socket_.text().size(); }
  void Drop() { socket_.Drop(); }
  bool ServerClosed(std::chrono::milliseconds timeout) { return socket_.ServerClosed(timeout); }

 private:
  ConsoleSocket socket_;
  std::string stream_;
};

// Straight on a display socket (the benchmark's reference); does not own it.
class RfbSocketClient final : public RfbClient {
 public:
  explicit RfbSocketClient(int fd) : fd_(fd) {}
  std::optional<std::string> Read(std::size_t count, std::chrono::milliseconds timeout) override;
  bool Send(std::string_view bytes) override;

 private:
  int fd_;
  std::string stream_;
};

// True when the pixels (of `bytes_per_pixel` bytes each) are not all the same.
bool PixelsVary(const std::string& pixels, unsigned bytes_per_pixel);

}  // namespace tovik::testsupport
