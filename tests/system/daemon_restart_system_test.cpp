// `tovik serve` over qemu:///system while the host's libvirt daemon restarts:
// the daemon is stopped by its pid and started again with the setup script's
// command, while a loop lists the VMs and a console session is open on a
// running tiny guest. The loop sees only 200s and 503 {"error": "hypervisor
// unavailable"}; the console session ends with "Error: hypervisor connection
// lost" and a close; the server answers 200 again within 5 s of the daemon
// answering. The figures are printed.
//
// The daemon is shared with other test runs: the test restarts it once, and
// its teardown starts it again whatever happened.

#include <curl/curl.h>
#include <gtest/gtest.h>
#include <libvirt/libvirt.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "cmd/support/serve_process.h"
#include "libvirtclient/handles.h"
#include "support/console_socket.h"
#include "support/run_tovik.h"
#include "support/slowdown.h"
#include "support/system_environment.h"
#include "support/test_domain.h"
#include "system/support/libvirt_daemon.h"

namespace tovik::testsupport {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;
using std::chrono::seconds;

constexpr const char* kAPIKey = "5e1f0c3a9b7d2e4f6a8c0b1d3e5f7a9c5e1f0c3a9b7d2e4f6a8c0b1d3e5f7a9c";
// Compared with whole reply bodies, so the closing newline counts.
constexpr const char* kUnavailableBody = "{\"error\":\"hypervisor unavailable\"}\n";
constexpr const char* kConnectionLost = "Error: hypervisor connection lost";

// A completed exchange sets status and leaves error empty; a failed transfer leaves status 0 and
// puts curl's text in error.
struct Answer {
  long status = 0;  // 0: no reply (refused, reset, timeout)
  std::string body;
  std::string error;
};

// One keep-alive HTTP client with a deadline per request.
class Http {
 public:
  explicit Http(int port) : port_(port), curl_(curl_easy_init()) {}
  ~Http() { curl_easy_cleanup(curl_); }
  Http(const Http&) = delete;
  Http& operator=(const Http&) = delete;

  // One handle serves all calls, which lets curl reuse the connection but also keeps options
  // between calls. The header list and the body pointer set here are valid only during this call;
  // the next Get replaces both before it performs.
  Answer Get(const std::string& path) {
    Answer answer;
    std::string url = "http://127.0.0.1:" + std::to_string(port_) + path;
    std::string bearer = std::string("Authorization: Bearer ") + kAPIKey;
    curl_slist* headers = curl_slist_append(nullptr, bearer.c_str());
    curl_easy_setopt(curl_, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl_, CURLOPT_HTTPHEADER, headers);
    curl_easy_setopt(curl_, CURLOPT_TIMEOUT, 60L);
    // The unary plus turns the lambda into a plain function pointer, which the variadic
    // curl_easy_setopt needs. Returning a count other than the bytes received would make curl
    // abort the transfer.
    curl_easy_setopt(
        curl_, CURLOPT_WRITEFUNCTION, +[](char* data, size_t size, size_t count, void* sink) {
          static_cast<std::string*>(sink)->append(data, size * count);
          return size * count;
        });
    curl_easy_setopt(curl_, CURLOPT_WRITEDATA, &answer.body);
    CURLcode code = curl_easy_perform(curl_);
    // An HTTP error status is still CURLE_OK here, so a 503 comes back with its status and body
    // and not as a transfer error.
    if (code == CURLE_OK) {
      curl_easy_getinfo(curl_, CURLINFO_RESPONSE_CODE, &answer.status);
    } else {
      answer.error = curl_easy_strerror(code);
    }
    curl_slist_free_all(headers);
    return answer;
  }

 private:
  int port_;
  CURL* curl_;
};

// GET /api/vms in a loop until stopped; every answer with its time.
class ListingLoop {
 public:
  struct Seen {
    Clock::time_point at;
    Answer answer;
  };

  // The thread begins inside the constructor, so run() may use the other members before the
  // constructor returns.
  explicit ListingLoop(int port) : thread_([this, port] { run(port); }) {}
  ~ListingLoop() { Stop(); }

  // Can be called twice: the test stops the loop before it counts, and the destructor then finds
  // nothing to join. The call waits for the request in flight, which Get limits to 60 s.
  void Stop() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
  }
  std::vector<Seen> seen() const {
    std::lock_guard lock(mutex_);
    return seen_;
  }
  // True once an answer with `status` ended after `since`.
  bool Saw(long status, Clock::time_point since) const {
    // The time compared is when the answer ended, so a request sent before `since` but finished
    // after it counts too.
    std::lock_guard lock(mutex_);
    for (const Seen& entry : seen_) {
      if (entry.at >= since && entry.answer.status == status) return true;
    }
    return false;
  }

 private:
  void run(int port) {
    // The loop has its own client because a curl easy handle must not be used by two threads at
    // once, and the test sends requests of its own meanwhile.
    Http http(port);
    while (!stop_) {
      Answer answer = http.Get("/api/vms");
      {
        // The lock is taken after the request, so a slow answer does not block Saw() or seen() in
        // the test's thread.
        std::lock_guard lock(mutex_);
        seen_.push_back({Clock::now(), std::move(answer)});
      }
      std::this_thread::sleep_for(milliseconds(20));
    }
  }

  std::atomic<bool> stop_{false};
  mutable std::mutex mutex_;
  std::vector<Seen> seen_;
  // Declared last so that stop_, mutex_ and seen_ are initialised before the thread starts to use
  // them.
  std::thread thread_;
};

// The check runs before the clock is looked at, so it is tried at least once even with a limit of
// 0. A slow check can overrun the limit.
bool eventually(const std::function<bool()>& check, milliseconds limit) {
  auto deadline = Clock::now() + limit;
  while (!check()) {
    if (Clock::now() >= deadline) return false;
    std::this_thread::sleep_for(milliseconds(20));
  }
  return true;
}

long long millisecondsBetween(Clock::time_point from, Clock::time_point to) {
  return std::chrono::duration_cast<milliseconds>(to - from).count();
}

std::string uuidOf(virDomainPtr domain) {
  char uuid[VIR_UUID_STRING_BUFLEN] = {};
  // The buffer starts zeroed, so a failed call that writes nothing yields an empty string.
  virDomainGetUUIDString(domain, uuid);
  return uuid;
}

class DaemonRestartSystemTest : public SystemTest {
 protected:
  void SetUp() override {
    SystemTest::SetUp();
    // A skip or fatal failure in the base SetUp returns from that function alone, so it has to be
    // tested here before going on.
    if (IsSkipped() || HasFatalFailure()) return;
    auto daemon = LibvirtDaemon::Running();
    if (!daemon) {
      if (SystemEnvironmentRequired()) FAIL() << daemon.error().message();
      GTEST_SKIP() << daemon.error().message() << " (start it with scripts/setup.sh)";
    }
    daemon_ = std::move(*daemon);
    // mkdtemp replaces the X characters in place, hence a writable array and not a pointer to a
    // literal.
    char pattern[] = "/tmp/tovik-restart-home-XXXXXX";
    home_ = mkdtemp(pattern);
    fs::create_directories(home_ / ".tovik");
    // The temporary stream is closed at the end of this statement, so the config is on disk before
    // startServer() launches the child with this HOME.
    std::ofstream(home_ / ".tovik" / "config.json") << "{\"api_key\": \"" << kAPIKey << "\"}";
  }

  // Whatever happened, the shared daemon runs again, and the guest is removed
  // through a connection of the new daemon (the fixture's went with the old).
  void TearDown() override {
    // GoogleTest runs TearDown after a failed or skipped SetUp too, so daemon_, guest_ and home_
    // may still be empty. EXPECT instead of ASSERT lets the remaining cleanup go ahead when the
    // daemon does not come back.
    if (daemon_ && !LibvirtDaemon::IsRunning()) {
      EXPECT_TRUE(daemon_->Start());
      EXPECT_TRUE(daemon_->WaitUntilAnswering());
    }
    if (guest_) {
      libvirtclient::ConnectPtr connection(virConnectOpen("qemu:///system"));
      if (connection) {
        libvirtclient::DomainPtr domain(virDomainLookupByName(connection.get(), guest_->name().c_str()));
        if (domain) RemoveDomain(domain.get());
      }
      virResetLastError();
      guest_.reset();
    }
    // The server object goes before the directory that the child uses as HOME.
    serve_.reset();
    if (!home_.empty()) fs::remove_all(home_);
  }

  // A failed ASSERT leaves just this function, so the caller wraps it in ASSERT_NO_FATAL_FAILURE
  // to end the test as well.
  void startServer() {
    port_ = cmd::testing::FreePort();
    serve_ = std::make_unique<cmd::testing::TovikChild>(
        cmd::testing::ChildOptions{{"serve"},
                                   {{"HOME", home_.string()},
                                    {"TOVIK_PASSPHRASE", "tovik-test-restart"},
                                    {"TOVIK_SERVER_HOST", "127.0.0.1"},
                                    {"TOVIK_SERVER_PORT", std::to_string(port_)},
                                    {"TOVIK_LIBVIRT_URI", "qemu:///system"}},
                                   false});
    ASSERT_TRUE(serve_->WaitForOut("\"Server is listening\"")) << serve_->Out() << serve_->Err();
    ASSERT_TRUE(cmd::testing::WaitForHttp(port_));
    ASSERT_EQ(serve_->Out().find("limited mode"), std::string::npos) << serve_->Out();
  }

  std::optional<LibvirtDaemon> daemon_;
  // Kept in the fixture, not in the test body, so that TearDown can still find the guest by name
  // after an assertion has ended the test early.
  std::optional<TestDomain> guest_;
  std::unique_ptr<cmd::testing::TovikChild> serve_;
  fs::path home_;
  int port_ = 0;
};

TEST_F(DaemonRestartSystemTest, ServerAnswers503WhileTheDaemonIsDownAndRecoversWithinFiveSeconds) {
  auto guest = TestDomain::Define(connection(), {.purpose = "restart"});
  ASSERT_TRUE(guest) << guest.error().message();
  guest_ = std::move(*guest);
  ASSERT_TRUE(guest_->Start());
  const std::string uuid = uuidOf(guest_->get());
  ASSERT_NO_FATAL_FAILURE(startServer());

  Http http(port_);
  Answer listed = http.Get("/api/vms");
  ASSERT_EQ(listed.status, 200) << listed.body << listed.error;
  EXPECT_NE(listed.body.find(uuid), std::string::npos);

  ConsoleSocket console(port_, "/api/vms/" + uuid + "/serial-console/ws?token=" + kAPIKey);
  ASSERT_EQ(console.status(), 101);
  ASSERT_TRUE(console.WaitFor("Serial console connected\r\n", seconds(10)));
  bool prompted = false;
  for (auto deadline = Clock::now() + GuestDeadline(seconds(120)); !prompted && Clock::now() < deadline;) {
    console.SendText("\n");
    prompted = console.WaitFor("login:", seconds(5));
  }
  ASSERT_TRUE(prompted) << "the guest's console is live before the restart: " << console.text();

  ListingLoop loop(port_);
  ASSERT_TRUE(eventually([&] { return loop.Saw(200, Clock::now() - seconds(60)); }, seconds(30)));

  // Down.
  Clock::time_point stopping = Clock::now();
  ASSERT_TRUE(daemon_->Stop());
  Clock::time_point down = Clock::now();
  std::printf("libvirtd stopped in %lld ms\n", millisecondsBetween(stopping, down));

  EXPECT_TRUE(console.WaitFor(kConnectionLost, seconds(10)))
      << console.text() << "\nserver " << (serve_->Running() ? "running" : "ended") << ", its log:\n"
      << serve_->Out() << serve_->Err();
  if (!console.messages().empty()) {
    EXPECT_EQ(console.messages().back().payload, kConnectionLost) << "the last text message";
  }
  auto close = console.Next(seconds(10));
  ASSERT_TRUE(close) << "a close follows";
  EXPECT_EQ(close->opcode, 8);
  EXPECT_TRUE(console.ServerClosed(seconds(10)));
  ASSERT_TRUE(serve_->Running()) << "the server outlives the daemon:\n" << serve_->Err();

  Answer health = http.Get("/api/health");
  EXPECT_EQ(health.status, 503) << health.body;
  Answer host = http.Get("/api/host/status");
  EXPECT_EQ(host.status, 503);
  EXPECT_EQ(host.body, kUnavailableBody);
  EXPECT_TRUE(eventually([&] { return loop.Saw(503, down); }, seconds(10))) << "the loop met the outage";
  RunResult listing = RunTovik({"vm", "list"});
  EXPECT_EQ(listing.exit_status, 1) << "the CLI fails while the daemon is down: " << listing.out << listing.err;

  // Back.
  Clock::time_point starting = Clock::now();
  ASSERT_TRUE(daemon_->Start());
  ASSERT_TRUE(daemon_->WaitUntilAnswering());
  Clock::time_point back = Clock::now();
  Answer first;
  for (Clock::time_point deadline = back + seconds(30); Clock::now() < deadline;) {
    first = http.Get("/api/host/status");
    if (first.status == 200) break;
    std::this_thread::sleep_for(milliseconds(20));
  }
  Clock::time_point answered = Clock::now();
  ASSERT_TRUE(eventually([&] { return loop.Saw(200, back); }, seconds(30)));
  Clock::time_point listing_answered = Clock::now();
  loop.Stop();
  for (const auto& entry : loop.seen()) {
    if (entry.answer.status == 200 && entry.at >= back) {
      listing_answered = entry.at;
      break;
    }
  }

  long long back_after = millisecondsBetween(starting, back);
  long long first_200 = millisecondsBetween(back, answered);
  long long first_listing = millisecondsBetween(back, listing_answered);
  std::printf(
      "libvirtd answering %lld ms after its start; first 200 (GET /api/host/status) %lld ms after that; "
      "first listing 200 (GET /api/vms, one-second sampling inside) %lld ms after that\n",
      back_after, first_200, first_listing);
  EXPECT_EQ(first.status, 200) << first.body << first.error;
  EXPECT_LT(first_200, 5000);
  EXPECT_LT(first_listing, 5000);

  // The scrape counts the new connection.
  Answer scraped = http.Get("/metrics");
  ASSERT_EQ(scraped.status, 200) << scraped.body;
  const std::string reconnects = "\ntovik_libvirt_reconnects_total ";
  const std::size_t at = scraped.body.find(reconnects);
  ASSERT_NE(at, std::string::npos) << scraped.body;
  EXPECT_GE(std::stoll(scraped.body.substr(at + reconnects.size())), 1) << "reconnects after the restart";

  int ok = 0;
  int unavailable = 0;
  for (const auto& entry : loop.seen()) {
    const Answer& answer = entry.answer;
    if (answer.status == 200) {
      ++ok;
    } else {
      ++unavailable;
      EXPECT_EQ(answer.status, 503) << answer.body << answer.error;
      EXPECT_EQ(answer.body, kUnavailableBody);
    }
  }
  std::printf("listing loop: %d answers 200, %d answers 503\n", ok, unavailable);
  EXPECT_GT(unavailable, 0);

  // The guest survived; the server lists it and its console opens again.
  Answer after = http.Get("/api/vms");
  ASSERT_EQ(after.status, 200);
  EXPECT_NE(after.body.find(uuid), std::string::npos);
  EXPECT_NE(after.body.find("\"Running\""), std::string::npos) << after.body;
  EXPECT_EQ(http.Get("/api/health").status, 200);
  ConsoleSocket reopened(port_, "/api/vms/" + uuid + "/serial-console/ws?token=" + kAPIKey);
  ASSERT_EQ(reopened.status(), 101);
  EXPECT_TRUE(reopened.WaitFor("Serial console connected\r\n", seconds(10))) << reopened.text();
}

}  // namespace
}  // namespace tovik::testsupport
