// `tovik serve` under a service manager: the notification socket (READY=1
// once the port listens, WATCHDOG=1, STOPPING=1), SIGHUP as a reload, the
// start without a passphrase and without a terminal, --config and
// --check-config. The service manager is this test's own datagram socket.
#include <curl/curl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cctype>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "cmd/support/serve_process.h"
#include "server/http/self_signed_certificate.h"

namespace tovik::cmd::testing {
namespace {

namespace fs = std::filesystem;

// A bound unix datagram socket standing in for systemd's NOTIFY_SOCKET.
class NotifySocket {
 public:
  explicit NotifySocket(const fs::path& path) : path_(path) {
    fd_ = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path.c_str(), sizeof(address.sun_path) - 1);
    bound_ = ::bind(fd_, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
    timeval wait{0, 200000};
    ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
  }
  ~NotifySocket() {
    ::close(fd_);
    fs::remove(path_);
  }
  bool bound() const { return bound_; }

  // Messages until one holds `line` as a whole line (at most 30 s); all of
  // them are kept in messages().
  bool WaitFor(const std::string& line) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (std::chrono::steady_clock::now() < deadline) {
      char buffer[4096];
      ssize_t count = ::recv(fd_, buffer, sizeof buffer, 0);
      if (count <= 0) continue;
      messages_.emplace_back(buffer, static_cast<std::size_t>(count));
      if (("\n" + messages_.back() + "\n").find("\n" + line + "\n") != std::string::npos) return true;
    }
    return false;
  }
  const std::vector<std::string>& messages() const { return messages_; }

 private:
  fs::path path_;
  int fd_ = -1;
  bool bound_ = false;
  std::vector<std::string> messages_;
};

std::size_t appendText(char* data, std::size_t size, std::size_t count, void* target) {
  static_cast<std::string*>(target)->append(data, size * count);
  return size * count;
}

std::string postLogin(int port, const std::string& passphrase) {
  std::string body;
  CURL* curl = curl_easy_init();
  std::string url = "http://127.0.0.1:" + std::to_string(port) + "/login";
  std::string form = "passphrase=" + passphrase;
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_POSTFIELDS, form.c_str());
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, appendText);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &body);
  curl_easy_perform(curl);
  curl_easy_cleanup(curl);
  return body;
}

// The certificate the server at the port presents (PEM, as curl reports it).
std::string servedCertificate(int port) {
  std::string served;
  CURL* curl = curl_easy_init();
  std::string url = "https://127.0.0.1:" + std::to_string(port) + "/api/health";
  std::string ignored;
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 0L);
  curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 0L);
  curl_easy_setopt(curl, CURLOPT_CERTINFO, 1L);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, appendText);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &ignored);
  curl_certinfo* info = nullptr;
  if (curl_easy_perform(curl) == CURLE_OK && curl_easy_getinfo(curl, CURLINFO_CERTINFO, &info) == CURLE_OK &&
      info != nullptr && info->num_of_certs > 0) {
    for (curl_slist* field = info->certinfo[0]; field != nullptr; field = field->next) {
      std::string text = field->data;
      if (text.starts_with("Cert:")) served = text.substr(5);
    }
  }
  curl_easy_cleanup(curl);
  return served;
}

std::string withoutSpace(std::string text) {
  std::erase_if(text, [](unsigned char c) { return std::isspace(c); });
  return text;
}

class ServeServiceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/tovik-serve-service-XXXXXX";
    folder_ = mkdtemp(pattern);
    port_ = FreePort();
  }
  void TearDown() override { fs::remove_all(folder_); }

  ChildOptions serve(std::vector<std::string> flags, std::map<std::string, std::string> env = {}) const {
    flags.insert(flags.begin(), "serve");
    env.emplace("HOME", (folder_ / "home").string());
    env.emplace("TOVIK_SERVER_HOST", "127.0.0.1");
    env.emplace("TOVIK_SERVER_PORT", std::to_string(port_));
    env.emplace("TOVIK_LIBVIRT_URI", "test:///default");
    return ChildOptions{flags, env, false};
  }
  void writeSettings(const fs::path& path, const nlohmann::json& document) const {
    fs::create_directories(path.parent_path());
    std::ofstream(path) << document.dump();
  }

  fs::path folder_;
  int port_ = 0;
};

TEST_F(ServeServiceTest, UnderAServiceManagerItAnnouncesReadinessWatchdogReloadAndStop) {
  NotifySocket manager(folder_ / "notify");
  ASSERT_TRUE(manager.bound());
  const fs::path settings = folder_ / "etc" / "config.json";
  TovikChild child(serve({"--config", settings.string()},
                         {{"NOTIFY_SOCKET", (folder_ / "notify").string()}, {"WATCHDOG_USEC", "200000"}}));
  ASSERT_TRUE(manager.WaitFor("READY=1")) << child.Out() << child.Err();
  EXPECT_EQ(HttpGet(port_, "/api/health").status != 0, true) << "the port listens when READY=1 is sent";
  EXPECT_NE(manager.messages().back().find("STATUS=Serving on 127.0.0.1:" + std::to_string(port_)), std::string::npos);
  for (int beat = 0; beat < 3; ++beat) ASSERT_TRUE(manager.WaitFor("WATCHDOG=1")) << beat;

  // No terminal and no passphrase: one line, no prompt, every login refused.
  std::string out = child.Out();
  EXPECT_NE(out.find("No web UI passphrase is set and there is no terminal to ask on"), std::string::npos) << out;
  EXPECT_NE(out.find("TOVIK_CONFIG=" + settings.string() + " tovik passphrase set"), std::string::npos) << out;
  EXPECT_EQ(out.find("Enter passphrase"), std::string::npos);
  EXPECT_NE(postLogin(port_, "any-passphrase-at-all").find("Invalid passphrase"), std::string::npos);
  // --config is the one settings file: the new API key went there, not HOME.
  EXPECT_EQ(nlohmann::json::parse(ReadFile(settings))["api_key"].get<std::string>().size(), 64u);
  EXPECT_FALSE(fs::exists(folder_ / "home" / ".tovik" / "config.json"));

  child.Signal(SIGHUP);
  ASSERT_TRUE(manager.WaitFor("READY=1")) << "a reload ends with READY=1 again";
  EXPECT_TRUE(child.Running()) << "SIGHUP does not end the server";
  EXPECT_TRUE(child.WaitForOut("\"Reload complete\""));

  child.Signal(SIGTERM);
  EXPECT_EQ(child.Wait(), 0) << child.Out() << child.Err();
  manager.WaitFor("STOPPING=1");
  bool stopping = false;
  for (const auto& message : manager.messages()) stopping = stopping || message.starts_with("STOPPING=1\n");
  EXPECT_TRUE(stopping);
}

TEST_F(ServeServiceTest, UnderAServiceManagerAPortInUseEndsTheServer) {
  NotifySocket manager(folder_ / "notify");
  TovikChild holder(serve({"--passphrase", "abcdefgh", "--config", (folder_ / "first.json").string()}));
  ASSERT_TRUE(WaitForHttp(port_)) << holder.Out();
  TovikChild second(
      serve({"--config", (folder_ / "second.json").string()}, {{"NOTIFY_SOCKET", (folder_ / "notify").string()}}));
  EXPECT_EQ(second.Wait(), 1) << second.Out() << "a service manager restarts it; waiting would look alive";
  EXPECT_TRUE(manager.WaitFor("STATUS=Failed to listen: listen tcp 127.0.0.1:" + std::to_string(port_) +
                              ": bind: address already in use"))
      << (manager.messages().empty() ? "" : manager.messages().back());
  holder.Signal(SIGTERM);
  EXPECT_EQ(holder.Wait(), 0);
}

// A renewed certificate without a restart: SIGHUP loads the files again, new
// connections get the new one; a reload that fails keeps the old one.
TEST_F(ServeServiceTest, SighupServesTheReplacedCertificate) {
  auto first = server::http::EnsureSelfSignedCertificate((folder_ / "first").string());
  auto renewed = server::http::EnsureSelfSignedCertificate((folder_ / "renewed").string());
  ASSERT_TRUE(first && renewed);
  const fs::path cert = folder_ / "cert.pem";
  const fs::path key = folder_ / "key.pem";
  fs::copy_file(first->certificate_file, cert);
  fs::copy_file(first->key_file, key);
  TovikChild child(serve({"--passphrase", "abcdefgh"},
                         {{"TOVIK_SERVER_TLS_CERT", cert.string()}, {"TOVIK_SERVER_TLS_KEY", key.string()}}));
  ASSERT_TRUE(child.WaitForOut("\"Server is listening\"")) << child.Out() << child.Err();
  std::string served;
  for (int attempt = 0; attempt < 100 && served.empty(); ++attempt) {
    served = servedCertificate(port_);
    if (served.empty()) ::usleep(100000);
  }
  ASSERT_EQ(withoutSpace(served), withoutSpace(ReadFile(first->certificate_file)));

  fs::copy_file(renewed->certificate_file, cert, fs::copy_options::overwrite_existing);
  fs::copy_file(renewed->key_file, key, fs::copy_options::overwrite_existing);
  child.Signal(SIGHUP);
  ASSERT_TRUE(child.WaitForOut("\"Reload complete\"")) << child.Out();
  EXPECT_EQ(withoutSpace(servedCertificate(port_)), withoutSpace(ReadFile(renewed->certificate_file)));

  std::ofstream(key, std::ios::trunc) << "not a key";
  child.Signal(SIGHUP);
  ASSERT_TRUE(child.WaitForOut("\"Reload failed; the previous TLS files stay in use\"")) << child.Out();
  EXPECT_EQ(withoutSpace(servedCertificate(port_)), withoutSpace(ReadFile(renewed->certificate_file)));
  child.Signal(SIGTERM);
  EXPECT_EQ(child.Wait(), 0);
}

TEST_F(ServeServiceTest, CheckConfigNamesTheReason) {
  const fs::path good = folder_ / "good.json";
  writeSettings(good, {{"server", {{"port", 5550}}}});
  writeSettings(folder_ / "port.json", {{"server", {{"port", 70000}}}});
  writeSettings(
      folder_ / "tls.json",
      {{"server",
        {{"tls_cert_file", (folder_ / "none.pem").string()}, {"tls_key_file", (folder_ / "none.key").string()}}}});
  std::ofstream(folder_ / "broken.json") << "{\"server\": ";
  const struct {
    std::string file;
    int status;
    std::string text;  // on stdout for success, on stderr for a failure
  } cases[] = {
      {"good.json", 0, "Configuration OK: " + good.string() + "\n"},
      {"port.json", 1, "Invalid configuration: invalid server port: 70000"},
      {"broken.json", 1, "Invalid configuration: failed to load config file"},
      {"tls.json", 1, "Invalid configuration: load TLS certificate " + (folder_ / "none.pem").string()},
      {"missing.json", 1, "Invalid configuration: " + (folder_ / "missing.json").string() + " does not exist"},
  };
  for (const auto& c : cases) {
    // Without the test's TOVIK_SERVER_* overrides: the file's own values count.
    TovikChild child(
        ChildOptions{{"serve", "--check-config"},
                     {{"HOME", (folder_ / "home").string()}, {"TOVIK_CONFIG", (folder_ / c.file).string()}},
                     false});
    EXPECT_EQ(child.Wait(), c.status) << c.file;
    const std::string shown = c.status == 0 ? child.Out() : child.Err();
    EXPECT_NE(shown.find(c.text), std::string::npos) << c.file << ": " << shown;
    EXPECT_FALSE(fs::exists(folder_ / "home")) << "a check writes nothing";
  }
}

TEST_F(ServeServiceTest, VersionNamesTheBuildAndLibvirt) {
  TovikChild child(ChildOptions{{"--version"}, {}, false});
  EXPECT_EQ(child.Wait(), 0);
  const std::string out = child.Out();
  ASSERT_GT(out.size(), 7u);
  EXPECT_TRUE(out.starts_with("tovik ") && std::isdigit(static_cast<unsigned char>(out[6]))) << out;
  EXPECT_NE(out.find("\ncommit "), std::string::npos) << out;
  EXPECT_NE(out.find("\nlibvirt 9."), std::string::npos) << out;
}

}  // namespace
}  // namespace tovik::cmd::testing
