// Connections that never send a byte cost no thread: 2000 of them from 20
// loopback addresses are each closed at the read deadline (counted from the
// connection's start, not the idle limit), while a fresh client is answered
// at once.

#include <gtest/gtest.h>
#include <poll.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "libvirtclient/standby_client.h"
#include "support/http_client.h"
#include "support/running_server.h"

namespace tovik::server {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using testsupport::CurlClient;
using testsupport::HttpResult;
using testsupport::RawConnection;
using testsupport::RunningServer;
using testsupport::RunningServerOptions;

std::size_t threadCount() {
  std::size_t count = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/task")) ++count;
  return count;
}

TEST(SilentConnectionsTest, AreClosedAtTheReadDeadlineWithoutAThreadEach) {
  RunningServerOptions options;
  options.http.read_timeout = 2s;
  libvirtclient::StandByClient client;
  RunningServer server(client, options);
  const std::string bearer = std::string("Authorization: Bearer ") + testsupport::kTestAPIKey;
  CurlClient warm;
  ASSERT_EQ(warm.Request("GET", server.URL("/api/api-key"), {bearer}).status, 200);
  const std::size_t threads_before = threadCount();

  constexpr int kAddresses = 20;
  constexpr int kPerAddress = 100;
  std::vector<std::unique_ptr<RawConnection>> silent;
  std::vector<Clock::time_point> opened;
  for (int i = 0; i < kAddresses * kPerAddress; ++i) {
    silent.push_back(std::make_unique<RawConnection>(server.port(), "127.0.0." + std::to_string(1 + i % kAddresses)));
    ASSERT_TRUE(silent.back()->connected()) << i;
    opened.push_back(Clock::now());
  }
  const auto last_opened = Clock::now();

  CurlClient fresh;
  fresh.SetLocalAddress("127.0.0.99");
  const auto asked = Clock::now();
  HttpResult answer = fresh.Request("GET", server.URL("/api/api-key"), {bearer});
  EXPECT_EQ(answer.status, 200) << answer.error;
  EXPECT_LT(Clock::now() - asked, 500ms) << "a fresh client waits behind the silent ones";
  EXPECT_LE(threadCount(), threads_before + 4) << "threads grew with the silent connections";

  // Each connection ends at about its read deadline: not before it, and not
  // much after it (a late one would mean the idle limit or a backlog).
  std::vector<Clock::duration> lived(silent.size(), Clock::duration::zero());
  std::size_t open = silent.size();
  while (open > 0 && Clock::now() < last_opened + 8s) {
    std::vector<pollfd> waiting;
    std::vector<std::size_t> index;
    for (std::size_t i = 0; i < silent.size(); ++i) {
      if (lived[i] != Clock::duration::zero()) continue;
      waiting.push_back(pollfd{silent[i]->fd(), POLLIN, 0});
      index.push_back(i);
    }
    if (::poll(waiting.data(), waiting.size(), 200) <= 0) continue;
    const auto now = Clock::now();
    for (std::size_t k = 0; k < waiting.size(); ++k) {
      if (waiting[k].revents == 0) continue;
      EXPECT_TRUE(silent[index[k]]->ServerClosed()) << "a silent connection got bytes";
      lived[index[k]] = now - opened[index[k]];
      --open;
    }
  }
  EXPECT_EQ(open, 0u) << "connections still open 8 s after the last one opened";
  Clock::duration shortest = Clock::duration::max();
  Clock::duration longest = Clock::duration::zero();
  for (Clock::duration life : lived) {
    if (life == Clock::duration::zero()) continue;
    shortest = std::min(shortest, life);
    longest = std::max(longest, life);
  }
  EXPECT_GE(shortest, 1900ms);
  EXPECT_LT(longest, 3500ms);
}

}  // namespace
}  // namespace tovik::server
