// The server under hostile input: limits, deadlines, connection caps, the
// login rate limit, the cross-origin check and logout, on a real server on
// 127.0.0.1 with the stand-by client.

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <memory>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "libvirtclient/standby_client.h"
#include "support/http_client.h"
#include "support/running_server.h"

namespace tovik::server {
namespace {

using namespace std::chrono_literals;
using testsupport::BodyOf;
using testsupport::CurlClient;
using testsupport::HttpResult;
using testsupport::kTestAPIKey;
using testsupport::RawConnection;
using testsupport::RunningServer;
using testsupport::RunningServerOptions;
using testsupport::StatusOf;

// Holds the header line without its line end, so the same string serves as a curl header and, with
// "\r\n" appended by the caller, inside a raw request.
const std::string kBearer = std::string("Authorization: Bearer ") + kTestAPIKey;
const std::string kForm = "Content-Type: application/x-www-form-urlencoded";

// Resident memory of this process (the server runs in it), in KiB.
long residentKiB() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    // "VmRSS:" is six characters long, so substr(6) leaves the padding, the number and the unit.
    // stol skips the leading blanks and stops at the unit: "VmRSS:   12345 kB" gives 12345.
    if (line.starts_with("VmRSS:")) return std::stol(line.substr(6));
  }
  // Without a VmRSS line (or without /proc) the result is 0, not an error.
  return 0;
}

// Whether the connection has been closed by the server within the wait.
bool closedWithin(RawConnection& connection, std::chrono::milliseconds wait) {
  pollfd wanted{connection.fd(), POLLIN, 0};
  // A timeout (0) and a poll error (-1) both count as not closed. POLLIN is raised for arriving
  // data as well as for the end of the stream, so ServerClosed has to tell the two apart.
  if (::poll(&wanted, 1, static_cast<int>(wait.count())) <= 0) return false;
  return connection.ServerClosed();
}

// Takes the session id out of the Set-Cookie header. It must start with 64 lowercase hex digits,
// otherwise the result is empty; callers check for a size of 64 before they use it.
std::string sessionOf(const HttpResult& login) {
  std::smatch match;
  std::string cookie = login.Header("set-cookie");
  if (!std::regex_search(cookie, match, std::regex("tovik_session=([0-9a-f]{64})"))) return "";
  return match[1];
}

class HardeningTest : public ::testing::Test {
 protected:
  // Each test calls this itself, because the options differ from test to test. Until then server_
  // is null, and raw, alive and login dereference it.
  void start(RunningServerOptions options = {}) { server_ = std::make_unique<RunningServer>(client_, options); }

  // Returns what the server sent up to the end of the connection. It suits requests after which
  // the server hangs up; on a connection that is kept alive it would go on waiting.
  std::string raw(const std::string& bytes) {
    RawConnection connection(server_->port());
    connection.Send(bytes);
    return connection.ReadUntilClose();
  }
  // The status of an authenticated GET that the server always answers.
  int alive(CurlClient& curl) {
    return static_cast<int>(curl.Request("GET", server_->URL("/api/api-key"), {kBearer}).status);
  }
  // The passphrase goes into the form body as given, so the caller has to pass it form-encoded: in
  // "correct+horse" the plus sign stands for a space.
  HttpResult login(CurlClient& curl, const std::string& passphrase) {
    return curl.Request("POST", server_->URL("/login"), {kForm}, "passphrase=" + passphrase);
  }

  libvirtclient::StandByClient client_;
  std::unique_ptr<RunningServer> server_;
  CurlClient curl_;
};

TEST_F(HardeningTest, RequestsThatUsedToEndTheProcessGetAnAnswerAndServingGoesOn) {
  start();
  struct Case {
    std::string name;
    std::string bytes;
    int status;
  };
  // Announces 10^15 bytes of which none are sent. An answer therefore has to come from the header
  // alone, and a server that set aside memory for the announced length would fail here.
  const std::string huge_length = "Content-Length: 1000000000000000\r\n";
  // The same length gets a different status by route and credentials: 405 for a wrong method and
  // 401 without a key come before the size is judged, and 413 is left for requests that pass those
  // checks.
  const Case cases[] = {
      {"70000-byte header", "GET / HTTP/1.1\r\nHost: x\r\nX-A: " + std::string(70000, 'a') + "\r\n\r\n", 431},
      {"65 KiB of small headers",
       "GET / HTTP/1.1\r\nHost: x\r\n" +
           [] {
             std::string many;
             // Each line stays under 100 bytes, but 700 of them add up to 69190, so it is the sum
             // of the headers that is refused and not a single long one.
             for (int i = 0; i < 700; ++i) many += "X-" + std::to_string(i) + ": " + std::string(90, 'b') + "\r\n";
             return many;
           }() +
           "\r\n",
       431},
      {"huge length on an open route", "POST /api/health HTTP/1.1\r\nHost: x\r\n" + huge_length + "\r\n", 405},
      {"huge length on a GET route", "GET /api/health HTTP/1.1\r\nHost: x\r\n" + huge_length + "\r\n", 413},
      {"huge length unauthenticated", "POST /api/vms HTTP/1.1\r\nHost: x\r\n" + huge_length + "\r\n", 401},
      {"huge length on the web group", "POST /x HTTP/1.1\r\nHost: x\r\n" + huge_length + "\r\n", 200},
      {"huge length authenticated", "POST /api/vms HTTP/1.1\r\nHost: x\r\n" + kBearer + "\r\n" + huge_length + "\r\n",
       413},
  };
  for (const Case& c : cases) {
    std::string reply = raw(c.bytes);
    EXPECT_EQ(StatusOf(reply), c.status) << c.name << ": " << reply.substr(0, 300);
    // Asked on a different connection after each case. The server runs inside the test process, so
    // a crash would take the test down with it.
    EXPECT_EQ(alive(curl_), 200) << "after " << c.name;
  }
  std::string too_large = raw("POST /api/vms HTTP/1.1\r\nHost: x\r\n" + kBearer + "\r\n" + huge_length + "\r\n");
  EXPECT_EQ(BodyOf(too_large), "{\"error\": \"request body too large\"}\n");
  // The announced body was never read, so the connection can't be used again: bytes that followed
  // would be taken for the next request.
  EXPECT_NE(too_large.find("Connection: close"), std::string::npos);
}

TEST_F(HardeningTest, BodiesOverEightMiBAre413WhetherSizedOrChunked) {
  start();
  // One byte over the limit: 8388609 against 8388608.
  const std::string big(8 * 1024 * 1024 + 1, 'x');
  HttpResult sized = curl_.Request("POST", server_->URL("/api/vms"), {kBearer}, big);
  EXPECT_EQ(sized.status, 413);
  EXPECT_EQ(sized.body, "{\"error\": \"request body too large\"}\n");
  // A chunked body announces no total, so the excess can only be found by counting while the body
  // is read.
  HttpResult chunked = curl_.Request("POST", server_->URL("/api/vms"), {kBearer, "Transfer-Encoding: chunked"}, big);
  EXPECT_EQ(chunked.status, 413);
  // Just under the limit the handler gets the body (and answers for itself).
  HttpResult fits = curl_.Request("POST", server_->URL("/api/vms"), {kBearer}, std::string(8 * 1024 * 1024, ' '));
  // Only the absence of 413 is checked, since the handler's own verdict on a body of blanks isn't
  // the subject. At exactly 8388608 bytes the body still passes.
  EXPECT_NE(fits.status, 413);
  EXPECT_EQ(alive(curl_), 200);
}

// Ten clients each start a 1 GiB upload without credentials: every one gets
// 401 right after its header, and the server's memory stays flat.
TEST_F(HardeningTest, UnauthenticatedUploadsAreRefusedWithoutReadingThem) {
  start();
  // Taken before the clients start. They share the process with the server, so their own buffers,
  // 1 MiB each, also count towards the growth measured below.
  long before = residentKiB();
  std::atomic<int> refused{0};
  std::vector<std::thread> clients;
  for (int i = 0; i < 10; ++i) {
    clients.emplace_back([this, &refused] {
      RawConnection connection(server_->port());
      // 1073741824 bytes are 1024 pieces of 1 MiB, the number the loop below is ready to send.
      connection.Send("POST /api/vms HTTP/1.1\r\nHost: x\r\nContent-Length: 1073741824\r\n\r\n");
      const std::string piece(1024 * 1024, 'z');
      std::string reply;
      pollfd wanted{connection.fd(), POLLIN, 0};
      for (int sent = 0; sent < 1024; ++sent) {
        // A poll with no wait looks for the answer before each piece, so the client stops sending
        // as soon as the refusal arrives.
        if (::poll(&wanted, 1, 0) > 0) {
          reply = connection.ReadReply();
          break;
        }
        // The server may hang up in the middle of a piece. MSG_NOSIGNAL turns that into an error
        // return; otherwise SIGPIPE would end the whole test process.
        if (::send(connection.fd(), piece.data(), piece.size(), MSG_NOSIGNAL) <= 0) break;
      }
      // When the loop ended on a failed send, the refusal may still be waiting in the socket, so
      // it is read here.
      if (reply.empty()) reply = connection.ReadReply();
      if (StatusOf(reply) == 401) ++refused;
    });
  }
  for (std::thread& client : clients) client.join();
  EXPECT_EQ(refused.load(), 10);
  // The limit is 64 MiB of growth, while the ten clients together announced 10 GiB.
  EXPECT_LT(residentKiB() - before, 64 * 1024) << "KiB more resident memory";
}

TEST_F(HardeningTest, AHeaderSentSlowlyIsCutAtTheReadDeadline) {
  RunningServerOptions options;
  // The request below has 37 bytes. At one byte per 250 ms it would take over 9 s, far past this
  // deadline, so the server has to cut it partway.
  options.http.read_timeout = 1500ms;
  start(options);
  RawConnection slow(server_->port());
  const std::string request = "GET /api/health HTTP/1.1\r\nHost: x\r\n\r\n";
  auto began = std::chrono::steady_clock::now();
  bool closed = false;
  for (char byte : request) {
    // The wait doubles as the pause between bytes. Since a byte arrives every 250 ms, a limit on
    // silence alone would not trigger; the deadline has to cover the header as a whole.
    if (!slow.Send(std::string(1, byte)) || closedWithin(slow, 250ms)) {
      closed = true;
      break;
    }
  }
  auto elapsed = std::chrono::steady_clock::now() - began;
  EXPECT_TRUE(closed) << "the whole header went through";
  // The clock starts only after the connection is made, so a little less than the full 1500 ms is
  // accepted.
  EXPECT_GE(elapsed, 1400ms);
  EXPECT_LT(elapsed, 4s);
}

TEST_F(HardeningTest, AnIdleKeepAliveConnectionIsClosedAfterTheIdleLimit) {
  RunningServerOptions options;
  options.http.idle_timeout = 1s;
  start(options);
  RawConnection connection(server_->port());
  connection.Send("GET /api/api-key HTTP/1.1\r\nHost: x\r\n" + kBearer + "\r\n\r\n");
  // ReadReply takes one reply and leaves the connection open, which raw would not do.
  EXPECT_EQ(StatusOf(connection.ReadReply()), 200);
  auto began = std::chrono::steady_clock::now();
  EXPECT_FALSE(closedWithin(connection, 500ms)) << "closed before the idle limit";
  EXPECT_TRUE(closedWithin(connection, 3s));
  // The server's idle time starts before the client has finished reading the reply, so slightly
  // less than one second is allowed.
  EXPECT_GE(std::chrono::steady_clock::now() - began, 900ms);
}

// 2000 connections from one address hold unfinished headers; a client from
// another address is still answered at once, and the extra connections of
// the first address were turned away with 503.
TEST_F(HardeningTest, UnfinishedHeadersFromOneAddressDoNotStarveAnother) {
  start();
  // Keeps the connections open for the whole test; destroying one would free its place under the
  // cap.
  std::vector<std::unique_ptr<RawConnection>> holders;
  for (int i = 0; i < 2000; ++i) {
    holders.push_back(std::make_unique<RawConnection>(server_->port()));
    // Connecting succeeds even for those refused later: the kernel completes the TCP handshake
    // before the server accepts.
    ASSERT_TRUE(holders.back()->connected()) << i;
    holders.back()->Send("GET /api/health HTTP/1.1\r\nHost: x\r\nX-Slow: ");
  }
  // Once the listener has dealt with all of them (the last ones were turned
  // away), a request from another address is answered at once.
  int busy = 0;
  // Reading the last hundred, 1900 to 1999, up to their end also makes the test wait until the
  // listener has worked through the queue.
  for (std::size_t i = holders.size() - 100; i < holders.size(); ++i) {
    std::string turned_away = holders[i]->ReadUntilClose();
    if (StatusOf(turned_away) == 503) ++busy;
  }
  CurlClient other;
  other.SetLocalAddress("127.0.0.2");
  auto began = std::chrono::steady_clock::now();
  HttpResult answer = other.Request("GET", server_->URL("/api/api-key"), {kBearer});
  auto took = std::chrono::steady_clock::now() - began;
  EXPECT_EQ(answer.status, 200) << answer.error;
  EXPECT_LT(took, 100ms);
  EXPECT_GT(busy, 0) << "connections over the cap are turned away with 503";
}

TEST_F(HardeningTest, FailedLoginsAreRateLimitedPerAddress) {
  start();
  // Twenty failures are answered normally, with status 200 and the login page's message; the 21st
  // attempt, below, is the first to be limited.
  for (int attempt = 1; attempt <= 20; ++attempt) {
    HttpResult wrong = login(curl_, "wrong");
    ASSERT_EQ(wrong.status, 200) << attempt;
    ASSERT_NE(wrong.body.find("Invalid passphrase"), std::string::npos) << attempt;
  }
  HttpResult limited = login(curl_, "wrong");
  EXPECT_EQ(limited.status, 429);
  EXPECT_NE(limited.body.find("Too many attempts; try again later"), std::string::npos);
  EXPECT_NE(limited.body.find("<form method=\"POST\" action=\"/login\">"), std::string::npos) << "the login page";
  // Even the right passphrase is refused now, so the limit is applied before the passphrase can
  // let anyone in.
  EXPECT_EQ(login(curl_, "correct+horse").status, 429) << "the budget of this address is spent";
  CurlClient other;
  other.SetLocalAddress("127.0.0.2");
  HttpResult right = login(other, "correct+horse");
  EXPECT_EQ(right.status, 303);
  EXPECT_EQ(sessionOf(right).size(), 64u);
  EXPECT_EQ(alive(curl_), 200) << "bearer requests are not limited";
}

TEST_F(HardeningTest, LoginFormsPostedFromAnotherSiteAreRefusedWithoutSpendingAttempts) {
  RunningServerOptions options;
  options.auth.rate_limit_burst = 1;
  start(options);
  const std::string own = "Origin: http://127.0.0.1:" + std::to_string(server_->port());
  for (const std::string& origin : {std::string("Origin: http://evil.example"), std::string("Origin: null"),
                                    "Origin: https://127.0.0.1:" + std::to_string(server_->port())}) {
    HttpResult forged = curl_.Request("POST", server_->URL("/login"), {kForm, origin}, "passphrase=wrong");
    EXPECT_EQ(forged.status, 403) << origin;
    EXPECT_EQ(forged.body, "{\"error\": \"cross-origin request refused\"}\n") << origin;
    EXPECT_EQ(forged.Header("set-cookie"), "") << origin;
  }
  HttpResult own_form = curl_.Request("POST", server_->URL("/login"), {kForm, own}, "passphrase=correct+horse");
  EXPECT_EQ(own_form.status, 303) << "the budget of one attempt was not spent: " << own_form.body;
  EXPECT_EQ(login(curl_, "correct+horse").status, 303) << "no Origin at all (scripts)";
}

TEST_F(HardeningTest, SuccessfulLoginsDoNotCount) {
  RunningServerOptions options;
  options.auth.rate_limit_burst = 2;
  start(options);
  // Five successes against a budget of two: if they counted, the third would already get 429. The
  // two wrong attempts below then still find the full budget, and the third is refused.
  for (int i = 0; i < 5; ++i) EXPECT_EQ(login(curl_, "correct+horse").status, 303) << i;
  EXPECT_EQ(login(curl_, "wrong").status, 200);
  EXPECT_EQ(login(curl_, "wrong").status, 200);
  EXPECT_EQ(login(curl_, "wrong").status, 429);
}

TEST_F(HardeningTest, CookieRequestsFromAnotherOriginAreRefused) {
  start();
  std::string session = sessionOf(login(curl_, "correct+horse"));
  ASSERT_EQ(session.size(), 64u);
  const std::string cookie = "Cookie: tovik_session=" + session;
  const std::string own = "http://127.0.0.1:" + std::to_string(server_->port());
  struct Case {
    std::string name;
    std::string method;
    std::vector<std::string> headers;
    bool refused;
  };
  // An Origin passes only when scheme, host and port all match, with letter case ignored. A
  // missing Origin, a GET, or a bearer key instead of the cookie is let through; browsers attach
  // cookies by themselves, but not a bearer key.
  const Case cases[] = {
      {"no Origin", "DELETE", {cookie}, false},
      {"same origin", "DELETE", {cookie, "Origin: " + own}, false},
      {"same origin, other letter case",
       "DELETE",
       {cookie, "Origin: HTTP://127.0.0.1:" + std::to_string(server_->port())},
       false},
      {"other port", "DELETE", {cookie, "Origin: http://127.0.0.1:1"}, true},
      {"other host", "DELETE", {cookie, "Origin: http://evil.example:" + std::to_string(server_->port())}, true},
      {"other scheme", "DELETE", {cookie, "Origin: https://127.0.0.1:" + std::to_string(server_->port())}, true},
      {"opaque origin", "DELETE", {cookie, "Origin: null"}, true},
      {"GET from another origin", "GET", {cookie, "Origin: http://evil.example"}, false},
      {"bearer with a foreign Origin", "DELETE", {kBearer, "Origin: http://evil.example"}, false},
  };
  for (const Case& c : cases) {
    HttpResult answer = curl_.Request(c.method, server_->URL("/api/vms/x"), c.headers);
    if (c.refused) {
      EXPECT_EQ(answer.status, 403) << c.name;
      EXPECT_EQ(answer.body, "{\"error\": \"cross-origin request refused\"}\n") << c.name;
    } else {
      EXPECT_NE(answer.status, 403) << c.name;
      // Ruling out 401 shows that the credentials were accepted. What the handler says about the
      // machine "x" is left open.
      EXPECT_NE(answer.status, 401) << c.name;
    }
  }
}

TEST_F(HardeningTest, LogoutEndsTheSession) {
  start();
  std::string session = sessionOf(login(curl_, "correct+horse"));
  ASSERT_EQ(session.size(), 64u);
  const std::string cookie = "Cookie: tovik_session=" + session;
  EXPECT_EQ(curl_.Request("GET", server_->URL("/api/api-key"), {cookie}).status, 200);
  HttpResult foreign =
      curl_.Request("POST", server_->URL("/logout"), {cookie, "Origin: http://evil.example"}, std::string());
  // The refusal must also leave the session alone.
  EXPECT_EQ(foreign.status, 403) << "a forged logout is refused";
  HttpResult out = curl_.Request("POST", server_->URL("/logout"), {cookie}, std::string());
  EXPECT_EQ(out.status, 303);
  EXPECT_EQ(out.Header("location"), "/");
  // Max-Age=0 makes the browser drop the cookie.
  EXPECT_EQ(out.Header("set-cookie"), "tovik_session=; Path=/; Max-Age=0; HttpOnly; SameSite=Lax");
  // A logout without a session gets 303 as well, so the status proves little. The session has to
  // be gone from the store, and the old cookie has to stop working.
  EXPECT_FALSE(server_->server().sessions().Contains(session));
  EXPECT_EQ(curl_.Request("GET", server_->URL("/api/api-key"), {cookie}).status, 401);
  EXPECT_EQ(curl_.Request("POST", server_->URL("/logout"), {}, std::string()).status, 303) << "without a session";
}

}  // namespace
}  // namespace tovik::server
