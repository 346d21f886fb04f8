#pragma once

// A real server on 127.0.0.1 (a free port) over a settings file of its own,
// a fake web tree and a clock the test can move forward.

#include <atomic>
#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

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
  // The registry's remote hosts: no samplers or monitors unless asked for.
  server::hosts::HostSettings hosts{.metrics = {.start = false}, .watch_events = false};
  nlohmann::json settings = nlohmann::json::object();  // merged into the settings file (a JSON merge patch)
  std::string activity_file;                           // the activity journal; "" for one in the scratch folder
  std::size_t activity_rotate_bytes = std::size_t{10} * 1024 * 1024;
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
  std::string settings_path() const { return (dir_.path() / "config.json").string(); }
  const std::string& activity_file() const { return activity_file_; }
  // Moves the sessions' clock forward.
  void Advance(std::chrono::seconds by) { offset_ += by.count(); }

 private:
  TempDir dir_;
  std::vector<webassets::EmbeddedFile> tree_;
  std::atomic<long long> offset_{0};
  std::unique_ptr<server::Server> server_;
  std::string activity_file_;
  int port_ = 0;
  std::string scheme_ = "http";
};

}  // namespace tovik::testsupport
