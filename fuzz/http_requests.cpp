// The HTTP layer end to end: raw bytes from a client go through the real
// connection reader, the router, the authentication middleware and the
// handlers of a server over libvirt's test driver, and the replies come back
// on the other end of a socket pair. No input may make a handler or the
// connection throw, and what comes back is HTTP replies or nothing.
//
// The fuzzer holds the API key (in the seeds) and must not reach the host:
// the client refuses the calls that touch host files (test_driver_client.h),
// and the routes whose handlers work on the host themselves (bridges made
// with `ip`, image uploads and downloads, console take-over) get a 418 from
// the harness before the router.

#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <boost/asio/ip/tcp.hpp>
#include <nlohmann/json.hpp>

#include "libvirtclient/client.h"
#include "logger/level.h"
#include "logger/logger.h"
#include "server/http/connection.h"
#include "server/http/router.h"
#include "server/passphrase.h"
#include "server/server.h"
#include "test_driver_client.h"
#include "webassets/embedded_files.h"

namespace {

using namespace tovik;
namespace fs = std::filesystem;
using tcp = boost::asio::ip::tcp;

constexpr const char* kAPIKey = "fuzz0123456789abcdef0123456789abcdef0123456789abcdef0123456789ab";
constexpr const char* kPassphrase = "fuzz passphrase";
constexpr int kRunsPerServer = 20000;  // then a fresh server and test-driver state

[[noreturn]] void fail(const std::string& what) {
  std::fprintf(stderr, "%s\n", what.c_str());
  std::abort();
}

const std::vector<webassets::EmbeddedFile>& webTree() {
  static const std::vector<webassets::EmbeddedFile> tree = {
      {"index.html", "<!DOCTYPE html><html><body>start page</body></html>"},
      {"vms.html", "<!DOCTYPE html><html><body>vm list</body></html>"},
      {"tovik.svg", "<svg xmlns=\"http://www.w3.org/2000/svg\"></svg>"},
      {"_next/static/chunks/main.js", "console.log(1);"},
  };
  return tree;
}

bool touchesHost(const server::http::Request& request) {
  std::vector<std::string> path = server::http::SplitPath(request.escaped_path());
  auto at = [&path](std::size_t i) { return i < path.size() ? path[i] : std::string(); };
  if (at(0) != "api") return false;
  const std::string area = at(1);
  if (area == "bridges") return true;
  if ((area == "images" || area == "image-repository") && request.method() != "GET") return true;
  return area == "vms" && (at(3) == "serial-console" || at(3) == "console-stream");
}

class Harness {
 public:
  Harness() {
    std::string pattern = (fs::temp_directory_path() / "tovik-fuzz-http-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) fail("mkdtemp " + pattern);
    directory_ = pattern;
    // Log lines and handler prints are read back after every run.
    std::cout.rdbuf(output_.rdbuf());
    logger::SetGlobalLevel(logger::Level::kError);
  }
  ~Harness() {
    state_.reset();
    server_.reset();
    client_.reset();
    std::error_code error;
    fs::remove_all(directory_, error);
  }

  void Run(std::string_view input) {
    if (runs_++ % kRunsPerServer == 0) restart();
    int ends[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) fail("socketpair");
    // One thread: the request goes in whole before the server reads, and the
    // replies wait in the socket buffer (large enough for them) until it is done.
    int buffer_size = 4 * 1024 * 1024;
    (void)::setsockopt(ends[0], SOL_SOCKET, SO_SNDBUFFORCE, &buffer_size, sizeof buffer_size);
    (void)::setsockopt(ends[1], SOL_SOCKET, SO_SNDBUFFORCE, &buffer_size, sizeof buffer_size);
    if (!input.empty() &&
        ::send(ends[1], input.data(), input.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(input.size())) {
      fail("request does not fit the socket buffer");
    }
    ::shutdown(ends[1], SHUT_WR);
    const std::shared_ptr<server::http::IoRunner>& runner = state_->NextRunner();
    tcp::socket socket(runner->io());
    boost::system::error_code error;
    socket.assign(tcp::v4(), ends[0], error);
    if (error) fail("assign: " + error.message());
    std::uint64_t id = 0;
    auto admitted = state_->tracker.Admit(socket.native_handle(), "", 16, 16, id);
    if (admitted != server::http::ConnectionTracker::Admission::kAdmitted) fail("connection not admitted");
    server::http::StartConnection(state_, runner, std::move(socket), id);
    waitUntilClosed();
    std::string replies;
    char buffer[16384];
    ssize_t got;
    while ((got = ::recv(ends[1], buffer, sizeof buffer, MSG_DONTWAIT)) > 0)
      replies.append(buffer, static_cast<std::size_t>(got));
    ::close(ends[1]);
    checkReplies(replies);
    checkLog();
  }

 private:
  void restart() {
    state_.reset();
    server_.reset();
    client_.reset();
    auto connection = libvirtclient::OpenConnection("test:///default");
    if (!connection) fail("test driver: " + connection.error().message());
    client_ = std::make_unique<fuzz::TestDriverClient>(std::move(*connection));
    fs::path settings = directory_ / "config.json";
    nlohmann::json document = {{"api_key", kAPIKey},
                               {"security", {{"passphrase_hash", server::SHA256Hex(kPassphrase)}}}};
    std::ofstream(settings) << document.dump();
    // No sampler or sweeper: every reply comes from the request alone.
    server::ServerOptions options{
        .settings_path = settings.string(), .start_sweeper = false, .metrics = {.start = false}};
    auto built = server::NewServer(*client_, webTree(), options);
    if (!built) fail("server: " + built.error().message());
    server_ = std::move(*built);
    server::http::HttpServerOptions http;
    http.read_timeout = std::chrono::seconds(2);
    http.write_timeout = std::chrono::seconds(2);
    server::Server* served = server_.get();
    state_ = std::make_shared<server::http::ServerState>(
        [served](server::http::Request& request, server::http::Reply& reply) {
          if (touchesHost(request)) {
            reply.SetStatus(418);
            return;
          }
          try {
            served->Serve(request, reply);
          } catch (const std::exception& failure) {
            fail(std::string("handler threw: ") + failure.what() + " for " + request.method() + " " + request.target());
          }
        },
        http);
    output_.str("");
  }

  // The connection reads the whole input (its client has shut its side), answers
  // on the engine's threads and closes; the replies are then in the socket.
  void waitUntilClosed() {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (state_->tracker.OpenCount() != 0) {
      if (std::chrono::steady_clock::now() > deadline) fail("connection still open after 10 s");
      std::this_thread::sleep_for(std::chrono::microseconds(50));
    }
  }

  // Every reply starts with a status line; a connection closed early may cut the last one.
  static void checkReplies(const std::string& replies) {
    if (replies.empty()) return;
    if (!replies.starts_with("HTTP/1.")) fail("reply without a status line: " + replies.substr(0, 200));
  }

  void checkLog() {
    std::string text = output_.str();
    if (text.empty()) return;
    if (text.find("HTTP connection failed") != std::string::npos) fail("connection failed: " + text);
    if (text.find("HTTP handler failed") != std::string::npos) fail("handler failed: " + text);
    output_.str("");
  }

  fs::path directory_;
  std::ostringstream output_;
  std::unique_ptr<fuzz::TestDriverClient> client_;
  std::unique_ptr<server::Server> server_;
  std::shared_ptr<server::http::ServerState> state_;
  long runs_ = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static Harness* harness = new Harness();  // lives until exit: its threads may still run at exit
  harness->Run(std::string_view(reinterpret_cast<const char*>(data), size));
  return 0;
}
