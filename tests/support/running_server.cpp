#include "support/running_server.h"

#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <stdexcept>
#include <vector>

#include <nlohmann/json.hpp>

#include "libvirtclient/client.h"
#include "server/passphrase.h"

namespace tovik::testsupport {

std::vector<webassets::EmbeddedFile> FakeWebTree() {
  return {
      {"index.html", "<!DOCTYPE html><html><body>start page</body></html>"},
      {"vms.html", "<!DOCTYPE html><html><body>vm list</body></html>"},
      {"vms/create.html", "<!DOCTYPE html><html><body>create vm</body></html>"},
      {"vms/detail.html", "<!DOCTYPE html><html><body>vm detail</body></html>"},
      {"analytics.txt", "analytics text"},
      {"favicon.ico", std::string_view("\x00\x00\x01\x00icon", 8)},
      {"tovik.svg", "<svg xmlns=\"http://www.w3.org/2000/svg\"></svg>"},
      {"android-chrome-192x192.png", "\x89PNG\r\n\x1a\nrest"},
      {"site.webmanifest", "{\"name\": \"Tovik\"}"},
      {"_next/static/css/app.css", "body { color: black; }"},
      {"_next/static/chunks/main.js", "console.log(1);"},
      {"404.html", "<!DOCTYPE html><html><body>not found page</body></html>"},
  };
}

RunningServer::RunningServer(libvirtclient::ClientInterface& client, const RunningServerOptions& options) {
  std::string hash = options.passphrase_hash.empty() ? server::SHA256Hex(kTestPassphrase) : options.passphrase_hash;
  nlohmann::json document = {{"api_key", kTestAPIKey}, {"security", {{"passphrase_hash", hash}}}};
  document.merge_patch(options.settings);
  std::filesystem::path settings = dir_.path() / "config.json";
  std::ofstream(settings) << document.dump();
  tree_ = FakeWebTree();
  if (!options.with_start_page) {
    std::erase_if(tree_, [](const webassets::EmbeddedFile& file) {
      return file.path == "index.html" || file.path == "404.html";
    });
  }
  server::ServerOptions server_options{
      .settings_path = settings.string(),
      .clock = [this] { return std::chrono::steady_clock::now() + std::chrono::seconds(offset_.load()); },
      .start_sweeper = false,
      .http = options.http,
      .auth = options.auth,
      .metrics = options.metrics,
      .events = options.events};
  // The client's own log, as `tovik serve` gives it, so its entries carry the actor.
  if (auto* real = dynamic_cast<libvirtclient::Client*>(&client)) server_options.activity_log = &real->activity();
  activity_file_ = options.activity_file.empty() ? (dir_.path() / "activity.jsonl").string() : options.activity_file;
  server_options.activity_file = activity_file_;
  server_options.activity_rotate_bytes = options.activity_rotate_bytes;
  server_options.hosts = options.hosts;
  if (!options.http.tls_cert_file.empty()) scheme_ = "https";
  auto built = server::NewServer(client, tree_, server_options);
  if (!built) throw std::runtime_error("test server: " + built.error().message());
  server_ = std::move(*built);
  auto port = server_->Listen("127.0.0.1", 0);
  if (port) port_ = *port;
}

RunningServer::~RunningServer() { (void)server_->Shutdown(); }

std::string RunningServer::URL(const std::string& path) const {
  return scheme_ + "://127.0.0.1:" + std::to_string(port_) + path;
}

}  // namespace tovik::testsupport
