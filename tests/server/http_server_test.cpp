// The HTTP layer on a real socket: a server on 127.0.0.1 (port 0) and real
// clients (libcurl, raw TCP, a minimal WebSocket client).

#include "server/http/http_server.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "server/http/websocket.h"
#include "server/outcome.h"
#include "server/reply.h"
#include "support/http_client.h"

namespace tovik::server::http {
namespace {

using testsupport::BodyOf;
using testsupport::CurlClient;
using testsupport::HttpResult;
using testsupport::RawConnection;
using testsupport::StatusOf;
using testsupport::WebSocketClient;

// An hour is far more than any test needs, so a true result from Shutdown means that the work
// ended and not that time was nearly up.
std::chrono::steady_clock::time_point farDeadline() { return std::chrono::steady_clock::now() + std::chrono::hours(1); }

// A handler that waits until released, telling when it has started.
class Gate {
 public:
  // The handler keeps a pointer to this gate, so the gate must outlive the router that holds it.
  // It serves one request only: a second set_value or get_future on the same promise throws.
  Handler Wait(std::string answer) {
    return [this, answer](Request&, Reply& reply) {
      entered_.set_value();
      released_.get_future().wait();
      // Set before the answer is written, on the server's thread, and read from the test's
      // threads, hence the atomic. ShutdownWaitsForRequestsInProgress uses it to see whether the
      // handler got past its wait.
      finished_ = true;
      reply.Write(answer);
    };
  }
  void WaitEntered() { entered_.get_future().wait(); }
  // May be called once only, as a second call throws. The fixture's released_ flag guards against
  // that.
  void Release() { released_.set_value(); }
  bool finished() const { return finished_; }

 private:
  std::promise<void> entered_;
  std::promise<void> released_;
  std::atomic<bool> finished_{false};
};

void echoWebSocket(Request& request, Reply& reply) {
  auto socket = WebSocket::Accept(request);
  if (!socket) {
    SendPlainError(reply, "Bad Request\nFailed to upgrade to WebSocket", Refusal::kInvalid);
    return;
  }
  (void)(*socket)->WriteText("greeting");
  while (true) {
    auto message = (*socket)->Read();
    if (!message) break;
    std::string echo = (message->text ? "text:" : "binary:") + message->data;
    if (!(*socket)->WriteText(echo)) break;
  }
}

class HttpServerTest : public testing::Test {
 protected:
  void SetUp() override {
    router_ = std::make_shared<Router>();
    Router& root = *router_;
    root.Handle("GET", "/hello", [](Request&, Reply& reply) { reply.Write("hello"); });
    root.Handle("POST", "/hello", [](Request&, Reply& reply) { reply.Write("posted"); });
    root.Handle("GET", "/json", [](Request&, Reply& reply) {
      UntypedJSONTextReply(ReplyJSONText({{"a", 1}})).WriteTo(reply);
    });
    root.Handle("GET", "/typed", [](Request&, Reply& reply) { JSONReply({{"a", 1}}).WriteTo(reply); });
    root.Handle("GET", "/page", [](Request&, Reply& reply) { reply.Write("<!DOCTYPE html><html></html>"); });
    root.Handle("GET", "/empty", [](Request&, Reply& reply) { EmptyReply(204).WriteTo(reply); });
    root.Handle("GET", "/vms/{uuid}", [](Request& request, Reply& reply) { reply.Write(request.PathParam("uuid")); });
    root.Handle("POST", "/size",
                [](Request& request, Reply& reply) { reply.Write(std::to_string(request.body().size())); });
    // A streaming route: counts the body's bytes in small pieces.
    root.HandleStreaming("POST", "/stream-size", [](Request& request, Reply& reply) {
      char piece[1000];
      std::size_t total = 0;
      for (;;) {
        auto got = request.ReadBodySome(piece, sizeof piece);
        if (!got) return WriteError(reply, got.error().message(), 400);
        if (*got == 0) break;
        total += *got;
      }
      reply.Write(std::to_string(total));
    });
    root.Handle("POST", "/login", handleLogin);
    root.Handle("GET", "/header", [](Request& request, Reply& reply) { reply.Write(request.Header("X-Probe")); });
    root.Handle("GET", "/slow", gate_.Wait("slow done"));
    root.Handle("GET", "/throws", [](Request&, Reply&) { throw std::runtime_error("boom"); });
    root.Handle("GET", "/ws", echoWebSocket);
    root.Handle("GET", "/ws-ping", [](Request& request, Reply& reply) {
      auto socket = WebSocket::Accept(request, WebSocketOptions{.ping_interval = std::chrono::milliseconds(200)});
      if (!socket) return SendPlainError(reply, "no upgrade", Refusal::kInvalid);
      while ((*socket)->Read()) {
      }
    });
    server_ = std::make_unique<HttpServer>([router = router_](Request& q, Reply& r) { router->Serve(q, r); });
    auto port = server_->Start("127.0.0.1", 0);
    ASSERT_TRUE(port) << port.error().message();
    port_ = *port;
  }

  void TearDown() override {
    // Comes before the server is destroyed: a test that failed early may have left a handler
    // waiting at the gate. The flag keeps a gate that is already open from being released twice.
    if (!released_) gate_.Release();
    server_.reset();
  }

  static void handleLogin(Request& request, Reply& reply) {
    auto form = request.Form();
    if (!form) {
      SendPlainError(reply, "Invalid form data", Refusal::kInvalid);
      return;
    }
    reply.AddHeader("Set-Cookie", "tovik_session=" + form->Get("passphrase") + "; Path=/; Max-Age=86400; HttpOnly");
    reply.AddHeader("Set-Cookie", "other=1");
    reply.Redirect("/");
  }

  std::string url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port_) + path; }

  HttpResult get(const std::string& path) { return client_.Request("GET", url(path)); }

  // Reads until the server hangs up, so the request must either ask for "Connection: close" or be
  // one after which the server closes anyway.
  std::string raw(const std::string& bytes) {
    RawConnection connection(port_);
    connection.Send(bytes);
    return connection.ReadUntilClose();
  }

  void releaseGate() {
    // Recorded so that TearDown doesn't release the gate a second time.
    released_ = true;
    gate_.Release();
  }

  std::shared_ptr<Router> router_;
  // Declared before server_ and so destroyed after it, because the /slow handler points into it.
  Gate gate_;
  bool released_ = false;
  std::unique_ptr<HttpServer> server_;
  int port_ = 0;
  CurlClient client_;
};

TEST_F(HttpServerTest, KeepsConnectionsAlive) {
  HttpResult first = get("/hello");
  ASSERT_EQ(first.error, "");
  EXPECT_EQ(first.status, 200);
  EXPECT_EQ(first.body, "hello");
  // Counts the connections curl had to open for this request: 1 for the first, and 0 below when
  // the same one is used again.
  EXPECT_EQ(first.new_connections, 1);
  EXPECT_EQ(first.Header("content-length"), "5");
  EXPECT_FALSE(first.Header("date").empty());
  // The handler ignores the body "x", and the request still gets its normal answer on the old
  // connection.
  HttpResult second = client_.Request("POST", url("/hello"), {}, std::string("x"));
  EXPECT_EQ(second.body, "posted");
  EXPECT_EQ(second.new_connections, 0);
}

TEST_F(HttpServerTest, ContentTypes) {
  struct Case {
    std::string path;
    std::string type;
    std::string body;
  };
  // The /page handler sets no type, so text/html has to come from the content itself, which begins
  // with a doctype. The 204 answer has neither a type nor a body.
  const Case cases[] = {
      {"/json", "text/plain; charset=utf-8", "{\"a\":1}\n"},
      {"/typed", "application/json", "{\"a\":1}\n"},
      {"/page", "text/html; charset=utf-8", "<!DOCTYPE html><html></html>"},
      {"/empty", "", ""},
  };
  for (const Case& c : cases) {
    HttpResult result = get(c.path);
    EXPECT_EQ(result.Header("content-type"), c.type) << c.path;
    EXPECT_EQ(result.body, c.body) << c.path;
  }
}

TEST_F(HttpServerTest, NotFoundAndMethodNotAllowed) {
  HttpResult missing = get("/nothing");
  EXPECT_EQ(missing.status, 404);
  EXPECT_EQ(missing.body, "404 page not found\n");
  EXPECT_EQ(missing.Header("content-type"), "text/plain; charset=utf-8");
  EXPECT_EQ(missing.Header("x-content-type-options"), "nosniff");

  HttpResult wrong_method = client_.Request("DELETE", url("/hello"));
  EXPECT_EQ(wrong_method.status, 405);
  // Each allowed method comes in its own Allow header, not in one list separated by commas.
  EXPECT_EQ(wrong_method.Headers("allow"), (std::vector<std::string>{"GET", "POST"}));
  EXPECT_EQ(wrong_method.body, "");
  EXPECT_EQ(wrong_method.Header("content-length"), "0");

  // HEAD isn't served by the GET route; it is refused like any other method without a handler.
  HttpResult head = client_.Request("HEAD", url("/hello"));
  EXPECT_EQ(head.status, 405);
  EXPECT_EQ(head.Headers("allow"), (std::vector<std::string>{"GET", "POST"}));
  EXPECT_EQ(get("/hello").new_connections, 0) << "the connection survives 404 and 405";
}

TEST_F(HttpServerTest, PathParametersAreDecoded) {
  EXPECT_EQ(get("/vms/abc").body, "abc");
  EXPECT_EQ(get("/vms/a%20b").body, "a b");
  // The path is split into segments before it is decoded, so an escaped slash stays inside the
  // parameter. The plain slash below makes another segment, which no route matches.
  EXPECT_EQ(get("/vms/a%2Fb").body, "a/b");
  EXPECT_EQ(get("/vms/a/b").status, 404);
}

TEST_F(HttpServerTest, FormCookiesAndRedirect) {
  HttpResult result = client_.Request("POST", url("/login"), {"Content-Type: application/x-www-form-urlencoded"},
                                      std::string("passphrase=s%20ecret"));
  EXPECT_EQ(result.status, 303);
  EXPECT_EQ(result.Header("location"), "/");
  // Both cookies arrive as separate headers, in the order they were added, and "%20" has become a
  // space.
  EXPECT_EQ(result.Headers("set-cookie"),
            (std::vector<std::string>{"tovik_session=s ecret; Path=/; Max-Age=86400; HttpOnly", "other=1"}));
  // "zz" is not a pair of hex digits, so Form fails and the handler answers 400 itself.
  HttpResult bad = client_.Request("POST", url("/login"), {"Content-Type: application/x-www-form-urlencoded"},
                                   std::string("passphrase=%zz"));
  EXPECT_EQ(bad.status, 400);
  EXPECT_EQ(bad.body, "Invalid form data\n");
}

TEST_F(HttpServerTest, LargeBodiesWithExpectContinueAndChunks) {
  // 6 MiB stays below the 8 MiB limit for routes that take the body whole.
  std::string big(6 * 1024 * 1024, 'x');
  HttpResult plain = client_.Request("POST", url("/size"), {}, big);
  EXPECT_EQ(plain.body, std::to_string(big.size()));
  // With this header the client waits for the server's interim "100 Continue" before it sends the
  // body.
  HttpResult expect = client_.Request("POST", url("/size"), {"Expect: 100-continue"}, std::string(5000, 'y'));
  EXPECT_EQ(expect.body, "5000");
  // Chunk sizes are hexadecimal and the chunk of size 0 ends the body: 3 + 4 gives the 7 bytes the
  // handler reports.
  std::string chunked =
      raw("POST /size HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\nConnection: close\r\n\r\n"
          "3\r\nabc\r\n4\r\ndefg\r\n0\r\n\r\n");
  EXPECT_EQ(BodyOf(chunked), "7");
}

// Over the 8 MiB limit only streaming routes take a body: sized, chunked or
// after "100 Continue", read in pieces by the handler.
TEST_F(HttpServerTest, StreamingRoutesTakeBodiesOverTheLimit) {
  std::string big(16 * 1024 * 1024, 'x');
  // Twice the limit, sent first to a route that isn't streaming, so that the cases below differ
  // from it only in the kind of route.
  HttpResult refused = client_.Request("POST", url("/size"), {}, big);
  EXPECT_EQ(refused.status, 413);
  EXPECT_EQ(refused.body, "{\"error\": \"request body too large\"}\n");
  EXPECT_EQ(client_.Request("POST", url("/stream-size"), {}, big).body, std::to_string(big.size()));
  EXPECT_EQ(client_.Request("POST", url("/stream-size"), {"Transfer-Encoding: chunked"}, big).body,
            std::to_string(big.size()));
  EXPECT_EQ(client_.Request("POST", url("/stream-size"), {"Expect: 100-continue"}, big).body,
            std::to_string(big.size()));
  std::string chunked =
      raw("POST /stream-size HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\nConnection: close\r\n\r\n"
          "3\r\nabc\r\n4\r\ndefg\r\n0\r\n\r\n");
  EXPECT_EQ(BodyOf(chunked), "7");
  // "zz" is no chunk size. The error reaches the handler through ReadBodySome, and its own
  // WriteError call produces the 400.
  std::string broken = raw("POST /stream-size HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\n");
  EXPECT_EQ(StatusOf(broken), 400);
  EXPECT_EQ(get("/hello").body, "hello");
}

TEST_F(HttpServerTest, BlockedHandlerDoesNotStallOthers) {
  auto slow = std::async(std::launch::async, [this] {
    // The request runs on another thread and so gets a client of its own; client_ is in use by the
    // test's thread meanwhile.
    CurlClient own;
    return own.Request("GET", url("/slow"));
  });
  // Without this wait "/hello" could be answered before the slow handler had even started, and the
  // test would prove nothing.
  gate_.WaitEntered();
  EXPECT_EQ(get("/hello").body, "hello");
  // Has to come before slow.get(), which would otherwise wait forever for a handler that is still
  // held at the gate.
  releaseGate();
  EXPECT_EQ(slow.get().body, "slow done");
}

TEST_F(HttpServerTest, PipelinedRequestsAnswerInOrder) {
  RawConnection connection(port_);
  // Both requests leave in a single write, so the second one is already in the server's hands
  // while the first is handled and must be kept for later.
  connection.Send("GET /vms/1 HTTP/1.1\r\nHost: x\r\n\r\nGET /vms/2 HTTP/1.1\r\nHost: x\r\n\r\n");
  EXPECT_EQ(BodyOf(connection.ReadReply()), "1");
  EXPECT_EQ(BodyOf(connection.ReadReply()), "2");
}

TEST_F(HttpServerTest, HTTP10ClosesUnlessKeepAlive) {
  // HTTP/1.0 needs no Host header and closes after the reply by default; raw returns because of
  // that close.
  std::string closed = raw("GET /hello HTTP/1.0\r\n\r\n");
  EXPECT_EQ(StatusOf(closed), 200);
  EXPECT_EQ(BodyOf(closed), "hello");
  RawConnection connection(port_);
  connection.Send("GET /hello HTTP/1.0\r\nConnection: keep-alive\r\n\r\n");
  EXPECT_EQ(BodyOf(connection.ReadReply()), "hello");
  // Sent on the same connection, so an answer proves that "keep-alive" was honoured.
  connection.Send("GET /vms/again HTTP/1.0\r\n\r\n");
  EXPECT_EQ(BodyOf(connection.ReadReply()), "again");
}

TEST_F(HttpServerTest, BadInputGetsAClearRefusalAndServingGoesOn) {
  struct Case {
    std::string name;
    std::string bytes;
    int status;
  };
  // Raw bytes above ASCII are refused in a target even when they form valid UTF-8; they would have
  // to be escaped. A missing Host is an error here because the version is 1.1.
  const Case cases[] = {
      {"garbage request line", "GARBAGE\r\n\r\n", 400},
      {"missing version", "GET /hello\r\n\r\n", 400},
      {"bad version", "GET /hello HTTP/9.9x\r\nHost: x\r\n\r\n", 400},
      {"space in target", "GET /a b HTTP/1.1\r\nHost: x\r\n\r\n", 400},
      {"bad escape", "GET /vms/%zz HTTP/1.1\r\nHost: x\r\n\r\n", 400},
      {"cut escape", "GET /vms/abc% HTTP/1.1\r\nHost: x\r\n\r\n", 400},
      {"raw UTF-8 bytes", "GET /vms/caf\xC3\xA9 HTTP/1.1\r\nHost: x\r\n\r\n", 400},
      {"raw invalid bytes", "GET /vms/\xFF\xFE HTTP/1.1\r\nHost: x\r\n\r\n", 400},
      {"no host", "GET /hello HTTP/1.1\r\n\r\n", 400},
      {"bad header line", "GET /hello HTTP/1.1\r\nHost: x\r\nno colon here\r\n\r\n", 400},
      {"huge header", "GET /hello HTTP/1.1\r\nHost: x\r\nX-Big: " + std::string(2 * 1024 * 1024, 'a') + "\r\n\r\n",
       431},
      {"bad chunk", "POST /size HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\n", 400},
      {"unknown expectation", "POST /size HTTP/1.1\r\nHost: x\r\nExpect: magic\r\nContent-Length: 1\r\n\r\nx", 417},
  };
  for (const Case& c : cases) {
    // raw returns at the end of the connection, so each refusal is also expected to close it;
    // after malformed input the start of the next request can't be found.
    std::string reply = raw(c.bytes);
    EXPECT_EQ(StatusOf(reply), c.status) << c.name << ": " << reply.substr(0, 200);
    EXPECT_NE(reply.find("Content-Type: text/plain; charset=utf-8"), std::string::npos) << c.name;
    EXPECT_EQ(get("/hello").body, "hello") << "after " << c.name;
  }
}

TEST_F(HttpServerTest, NonUTF8HeaderValuesReachTheHandler) {
  // The byte E9 on its own is not valid UTF-8. Header values are passed on as plain bytes, unlike
  // the request target, where such bytes are refused.
  std::string reply = raw("GET /header HTTP/1.1\r\nHost: x\r\nX-Probe: caf\xE9\r\nConnection: close\r\n\r\n");
  EXPECT_EQ(StatusOf(reply), 200);
  EXPECT_EQ(BodyOf(reply), "caf\xE9");
}

TEST_F(HttpServerTest, ThrowingHandlerGetsAPlain500) {
  HttpResult result = get("/throws");
  EXPECT_EQ(result.status, 500);
  // The exception's own text, "boom", stays out of the reply.
  EXPECT_EQ(result.body, "Internal Server Error\n");
  EXPECT_EQ(get("/hello").body, "hello");
}

TEST_F(HttpServerTest, ManyIdleConnectionsDoNotBlockNewRequests) {
  std::vector<std::unique_ptr<RawConnection>> idle;
  // If a waiting connection held on to a worker, 300 of them would leave none for the new client
  // below.
  for (int i = 0; i < 300; ++i) {
    idle.push_back(std::make_unique<RawConnection>(port_));
    ASSERT_TRUE(idle.back()->connected());
    if (i % 2 == 0) {  // half of them after one request, half never used
      idle.back()->Send("GET /hello HTTP/1.1\r\nHost: x\r\n\r\n");
      ASSERT_EQ(BodyOf(idle.back()->ReadReply()), "hello");
    }
  }
  CurlClient fresh;
  EXPECT_EQ(fresh.Request("GET", url("/hello")).body, "hello");
  EXPECT_TRUE(server_->Shutdown(farDeadline()));
  // Shutdown has to close both kinds, those that have served a request and those that never sent
  // one.
  for (auto& connection : idle) EXPECT_TRUE(connection->ServerClosed());
}

TEST(HttpServerStartTest, PortInUseIsAnError) {
  HttpServer first([](Request&, Reply&) {});
  auto port = first.Start("127.0.0.1", 0);
  ASSERT_TRUE(port);
  HttpServer second([](Request&, Reply&) {});
  // The first server is still listening at this point, so binding its port again must fail.
  auto taken = second.Start("127.0.0.1", *port);
  ASSERT_FALSE(taken);
  EXPECT_EQ(taken.error().message(),
            "listen tcp 127.0.0.1:" + std::to_string(*port) + ": bind: address already in use");
}

TEST(HttpServerStartTest, UnknownHostIsAnError) {
  HttpServer server([](Request&, Reply&) {});
  // The .invalid domain is reserved and never resolves. Only the beginning of the message is
  // compared, because the resolver's own wording differs between systems.
  auto started = server.Start("no-such-host.invalid", 0);
  ASSERT_FALSE(started);
  EXPECT_TRUE(started.error().message().starts_with("listen tcp no-such-host.invalid:0: lookup no-such-host.invalid"))
      << started.error().message();
}

TEST_F(HttpServerTest, ShutdownClosesIdleConnectionsAndStopsListening) {
  RawConnection idle(port_);
  idle.Send("GET /hello HTTP/1.1\r\nHost: x\r\n\r\n");
  ASSERT_EQ(BodyOf(idle.ReadReply()), "hello");
  RawConnection never_used(port_);
  ASSERT_TRUE(never_used.connected());
  EXPECT_TRUE(server_->Shutdown(farDeadline()));
  EXPECT_TRUE(idle.ServerClosed());
  EXPECT_TRUE(never_used.ServerClosed());
  // A failed connect shows that the listening socket itself is closed, not just the accepted
  // connections.
  EXPECT_FALSE(RawConnection(port_).connected());
}

TEST_F(HttpServerTest, ShutdownWaitsForRequestsInProgress) {
  auto slow = std::async(std::launch::async, [this] {
    CurlClient own;
    return own.Request("GET", url("/slow"));
  });
  gate_.WaitEntered();
  // Shutdown blocks until the request is done, and the request waits for this test to open the
  // gate, so it has to run on another thread.
  auto shutdown = std::async(std::launch::async, [this] {
    bool in_time = server_->Shutdown(farDeadline());
    // finished is read right after Shutdown returns; false would mean that it didn't wait for the
    // handler.
    return std::make_pair(in_time, gate_.finished());
  });
  // Opening the gate before the shutdown has begun would leave nothing to wait for. A refused
  // connection is the sign that it has.
  while (RawConnection(port_).connected()) {
    // the listener closes once the shutdown has begun
  }
  releaseGate();
  auto [in_time, finished_before] = shutdown.get();
  EXPECT_TRUE(in_time);
  EXPECT_TRUE(finished_before) << "Shutdown returned while a request was in progress";
  HttpResult result = slow.get();
  EXPECT_EQ(result.body, "slow done");
  // The reply was written during the shutdown, so it tells the client not to use the connection
  // again.
  EXPECT_EQ(result.Header("connection"), "close");
}

TEST_F(HttpServerTest, ShutdownPastTheDeadlineReportsIt) {
  auto slow = std::async(std::launch::async, [this] {
    CurlClient own;
    return own.Request("GET", url("/slow"));
  });
  gate_.WaitEntered();
  // The gate stays closed, so 20 ms can't be enough and Shutdown has to give up and return false.
  EXPECT_FALSE(server_->Shutdown(std::chrono::steady_clock::now() + std::chrono::milliseconds(20)));
  releaseGate();
  EXPECT_EQ(slow.get().body, "slow done") << "the request still completes after the deadline";
}

TEST_F(HttpServerTest, WebSocketEchoesAndIsNotWaitedForAtShutdown) {
  WebSocketClient socket(port_, "/ws");
  ASSERT_EQ(StatusOf(socket.handshake_reply()), 101) << socket.handshake_reply();
  // The accept value is derived from the client's key as RFC 6455 demands, which shows that the
  // server really processed this handshake.
  EXPECT_NE(socket.handshake_reply().find(testsupport::WebSocketAccept("dGhlIHNhbXBsZSBub25jZQ==")), std::string::npos);
  auto greeting = socket.ReadFrame();
  ASSERT_TRUE(greeting);
  EXPECT_EQ(greeting->opcode, 1);
  EXPECT_EQ(greeting->payload, "greeting");

  ASSERT_TRUE(socket.SendFrame(1, "hello"));
  EXPECT_EQ(socket.ReadFrame()->payload, "text:hello");
  // The length is given explicitly because the payload starts with a zero byte, which would
  // otherwise end the string.
  ASSERT_TRUE(socket.SendFrame(2, std::string("\0\xFF", 2)));
  // Seven characters of "binary:" and two payload bytes make 9.
  EXPECT_EQ(socket.ReadFrame()->payload, std::string("binary:\0\xFF", 9));
  // Longer than 65535 bytes, so the frame needs the 64-bit form of the length field in both
  // directions.
  std::string large(200000, 'z');
  ASSERT_TRUE(socket.SendFrame(1, large));
  EXPECT_EQ(socket.ReadFrame()->payload, "text:" + large);

  // Returns true although the session is still open: WebSocket sessions aren't counted as requests
  // in progress, and the echo below shows that this one goes on working.
  EXPECT_TRUE(server_->Shutdown(farDeadline()));
  ASSERT_TRUE(socket.SendFrame(1, "still here"));
  EXPECT_EQ(socket.ReadFrame()->payload, "text:still here");

  // Opcode 8 is a close frame, and its payload is the status code in network byte order: 03 E8 is
  // 1000, a normal closure. The server must answer with a close frame of its own.
  ASSERT_TRUE(socket.SendFrame(8, std::string("\x03\xE8", 2)));
  auto close = socket.ReadFrame();
  ASSERT_TRUE(close);
  EXPECT_EQ(close->opcode, 8);
}

// A quiet peer gets pings (the session is kept alive, not closed as idle);
// one that answers none of them is closed after twice the interval.
TEST_F(HttpServerTest, WebSocketSessionsArePinged) {
  WebSocketClient socket(port_, "/ws-ping");
  ASSERT_EQ(StatusOf(socket.handshake_reply()), 101) << socket.handshake_reply();
  auto ping = socket.ReadFrame();
  ASSERT_TRUE(ping);
  EXPECT_EQ(ping->opcode, 9);
  // A pong has to repeat the payload of the ping it answers.
  ASSERT_TRUE(socket.SendFrame(10, ping->payload));  // pong
  auto next = socket.ReadFrame();
  ASSERT_TRUE(next);
  EXPECT_EQ(next->opcode, 9) << "still open after the pong: pinged again";
  // From here on no ping is answered. Twice the 200 ms interval is 400 ms, so three seconds leave
  // ample room for a slow machine.
  auto began = std::chrono::steady_clock::now();
  // Further pings may still arrive; reading goes on until the server ends the connection.
  while (socket.ReadFrame()) {
  }
  EXPECT_LT(std::chrono::steady_clock::now() - began, std::chrono::seconds(3)) << "a silent peer is closed";
}

TEST_F(HttpServerTest, WebSocketRouteWithoutUpgradeIsRefused) {
  HttpResult result = get("/ws");
  EXPECT_EQ(result.status, 400);
  // The handler's text follows a "Bad Request" line, so only the end of the body is compared.
  EXPECT_TRUE(result.body.ends_with("Failed to upgrade to WebSocket\n")) << result.body;
  EXPECT_EQ(get("/hello").new_connections, 0) << "a refused upgrade leaves the connection usable";
}

}  // namespace
}  // namespace tovik::server::http
