// Open streaming sessions hold no worker thread: with a pool of 4 workers,
// 12 event streams, 12 console WebSockets and 12 display WebSockets stay open
// and live while a request that needs a worker is answered, and the thread
// count does not grow with the sessions. The consoles are pseudo-terminals
// and the displays socket pairs held by the test (the test driver has
// neither), over the real test-driver client otherwise.

#include <gtest/gtest.h>
#include <pty.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "core/unique_fd.h"
#include "libvirtclient/client.h"
#include "server/events/event_hub.h"
#include "support/event_stream_reader.h"
#include "support/http_client.h"
#include "support/running_server.h"

namespace tovik::server {
namespace {

using namespace std::chrono_literals;
using testsupport::CurlClient;
using testsupport::EventStreamReader;
using testsupport::HttpResult;
using testsupport::kTestAPIKey;
using testsupport::RawConnection;
using testsupport::RunningServer;
using testsupport::RunningServerOptions;

constexpr const char* kTestDomainUUID = "6695eb01-f6a4-8304-79aa-97f2502e193f";  // "test" of test:///default
const std::string kBearer = std::string("Authorization: Bearer ") + kTestAPIKey;
constexpr int kSessions = 12;
constexpr std::size_t kWorkers = 4;

std::size_t threadCount() {
  std::size_t count = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/task")) ++count;
  return count;
}

// The test driver's client, with one pseudo-terminal as every VM's serial
// console and a fresh socket pair as each display opening.
class HeldDevicesClient : public libvirtclient::Client {
 public:
  explicit HeldDevicesClient(const libvirtclient::Client& base) : libvirtclient::Client(base) {
    int terminal = -1;
    char name[256] = {};
    termios raw{};
    ::cfmakeraw(&raw);  // bytes pass as they come, with no echo
    EXPECT_EQ(::openpty(&console_.fd, &terminal, name, &raw, nullptr), 0);
    console_path_ = name;
    console_device_.reset(terminal);  // kept open so that the device stays
  }
  core::Result<std::string> GetVMSerialConsolePath(const std::string& /*uuid*/) override { return console_path_; }
  core::Result<core::UniqueFd> OpenVMDisplay(const std::string& /*uuid*/) override {
    int ends[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) return core::Error("socketpair failed");
    displays_.emplace_back(ends[1]);
    return core::UniqueFd(ends[0]);
  }
  int console_master() const { return console_.fd; }
  int display(std::size_t i) const { return displays_.at(i).get(); }

 private:
  struct Master {
    int fd = -1;
    ~Master() {
      if (fd >= 0) ::close(fd);
    }
  } console_;
  core::UniqueFd console_device_;
  std::string console_path_;
  std::vector<core::UniqueFd> displays_;  // the test's ends
};

// A WebSocket client whose reads end after 5 s (a session that never
// starts fails the test instead of hanging it).
class Socket {
 public:
  Socket(int port, const std::string& path) : connection_(port) {
    timeval limit{.tv_sec = 5, .tv_usec = 0};
    ::setsockopt(connection_.fd(), SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    connection_.Send("GET " + path +
                     " HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                     "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n");
    status_ = testsupport::StatusOf(connection_.ReadReply());
  }
  int status() const { return status_; }
  bool Send(int opcode, const std::string& payload) {
    return connection_.Send(testsupport::MaskedClientFrame(opcode, payload));
  }
  // The payload of the next frame ("" when none came).
  std::string Next() {
    std::string head = connection_.ReadExactly(2);
    if (head.size() < 2) return {};
    std::size_t length = static_cast<unsigned char>(head[1]) & 0x7f;
    if (length >= 126) {
      std::string bytes = connection_.ReadExactly(length == 126 ? 2 : 8);
      length = 0;
      for (unsigned char c : bytes) length = (length << 8) | c;
    }
    return connection_.ReadExactly(length);
  }

 private:
  RawConnection connection_;
  int status_ = 0;
};

std::string readSome(int fd) {
  timeval limit{.tv_sec = 5, .tv_usec = 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  char bytes[256];
  ssize_t got = ::read(fd, bytes, sizeof bytes);
  return got > 0 ? std::string(bytes, static_cast<std::size_t>(got)) : std::string();
}

TEST(StreamingSessionsTest, OpenSessionsHoldNoWorkerAndStayLive) {
  auto base = libvirtclient::NewClient("test:///default", "isos", "templates");
  ASSERT_TRUE(base) << base.error().message();
  HeldDevicesClient client(**base);
  RunningServerOptions options;
  options.http.max_workers = kWorkers;
  RunningServer server(client, options);
  CurlClient curl;
  ASSERT_EQ(curl.Request("GET", server.URL("/api/vms"), {kBearer}).status, 200);
  const std::size_t threads_before = threadCount();

  std::vector<std::unique_ptr<EventStreamReader>> streams;
  std::vector<std::unique_ptr<Socket>> consoles;
  std::vector<std::unique_ptr<Socket>> displays;
  const std::string vm = std::string("/api/vms/") + kTestDomainUUID;
  const std::string token = std::string("?token=") + kTestAPIKey;
  for (int i = 0; i < kSessions; ++i) {
    streams.push_back(std::make_unique<EventStreamReader>(server.port(), "/api/events", std::vector{kBearer}));
    streams.back()->ReadHead();
    ASSERT_EQ(streams.back()->status(), 200) << "event stream " << i;
    consoles.push_back(std::make_unique<Socket>(server.port(), vm + "/serial-console/ws" + token));
    ASSERT_EQ(consoles.back()->status(), 101) << "console " << i;
    EXPECT_EQ(consoles.back()->Next(), "Serial console connected\r\n") << "console " << i;
    displays.push_back(std::make_unique<Socket>(server.port(), vm + "/display/ws" + token));
    ASSERT_EQ(displays.back()->status(), 101) << "display " << i;
  }

  // A request that needs a worker is answered beside them all.
  HttpResult listing = curl.Request("GET", server.URL("/api/vms"), {kBearer});
  EXPECT_EQ(listing.status, 200) << listing.error;
  EXPECT_LE(threadCount(), threads_before + kWorkers + 2) << "threads grew with the open sessions";

  // Every session is still live, both ways.
  server.server().events().hub()->Publish(events::EventFields{.kind = "vm", .type = "state", .uuid = kTestDomainUUID});
  for (int i = 0; i < kSessions; ++i) {
    auto event = streams[static_cast<std::size_t>(i)]->NextEvent();
    EXPECT_TRUE(event.has_value()) << "event stream " << i;
  }
  ASSERT_EQ(::write(client.console_master(), "hello", 5), 5);
  for (auto& console : consoles) EXPECT_EQ(console->Next(), "hello");
  ASSERT_TRUE(consoles.back()->Send(1, "typed"));
  std::string typed;
  for (int tries = 0; tries < 5 && typed.find("typed") == std::string::npos; ++tries)
    typed += readSome(client.console_master());
  EXPECT_NE(typed.find("typed"), std::string::npos) << typed;
  for (std::size_t i = 0; i < displays.size(); ++i) {
    ASSERT_EQ(::write(client.display(i), "RFB 003.008\n", 12), 12);
    EXPECT_EQ(displays[i]->Next(), "RFB 003.008\n") << "display " << i;
    ASSERT_TRUE(displays[i]->Send(2, "input"));
    EXPECT_EQ(readSome(client.display(i)), "input") << "display " << i;
  }
}

}  // namespace
}  // namespace tovik::server
