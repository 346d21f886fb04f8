#pragma once

// A real server on 127.0.0.1 (a free port) over a settings file of its own,
// a fake web tree and a clock the test can move forward.

#include <atomic>
#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "libvirtclient/client_interface.h"
#include "server/server.h"
#include "support/temp_dir.h"
#include "webassets/embedded_files.h"

namespace tovik::testsupport {

inline constexpr const char* kTestAPIKey = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";
inline constexpr const char* kTestPassphrase = "correct horse";

// The web tree the static-file tests expect.
std::vector<webassets::EmbeddedFile> FakeWebTree();

struct RunningServerOptions {
  std::string passphrase_hash;           // "" for the SHA-256 form of kTestPassphrase
  bool with_start_page = true;           // false: neither "index.html" nor "404.html"
  server::http::HttpServerOptions http;  // limits, deadlines, HTTPS
  server::AuthOptions auth;
  server::metrics::SamplerOptions metrics{.start = false};  // tests start the sampler when they need it
  server::events::EventOptions events;                      // the live event stream's sources (none by default)
};

class RunningServer {
 public:
  explicit RunningServer(libvirtclient::ClientInterface& client, const RunningServerOptions& options = {});
  ~RunningServer();

  int port() const { return port_; }
  // "http" or "https".
  const std::string& scheme() const { return scheme_; }
  std::string URL(const std::string& path) const;
  server::Server& server() { return *server_; }
  // Moves the sessions' clock forward.
  void Advance(std::chrono::seconds by) { offset_ += by.count(); }

 private:
  TempDir dir_;
  std::vector<webassets::EmbeddedFile> tree_;
  std::atomic<long long> offset_{0};
  std::unique_ptr<server::Server> server_;
  int port_ = 0;
  std::string scheme_ = "http";
};

}  // namespace tovik::testsupport
