#pragma once

// The pieces of the kill loops: a server world of its own (HOME with the
// settings, the image library's folder on libvirt's test driver, the
// catalogue's folder, TMPDIR), `tovik serve` started in it, requests sent from
// a background connection, random delays and the figures a loop prints.

#include <chrono>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "cmd/support/serve_process.h"
#include "support/temp_dir.h"

namespace tovik::crash {

namespace fs = std::filesystem;

inline constexpr const char* kKey = "5eed5eed5eed5eed5eed5eed5eed5eed5eed5eed5eed5eed5eed5eed5eed5eed";
inline constexpr const char* kPassphrase = "crash-loop-passphrase";

// A stand-in for the service manager's notification socket (NOTIFY_SOCKET):
// `tovik serve` sends it "READY=1" once it listens, and ends instead when it
// cannot listen. Each message carries its sender's process id.
class ReadySocket {
 public:
  explicit ReadySocket(const fs::path& path);
  ~ReadySocket();
  ReadySocket(const ReadySocket&) = delete;
  ReadySocket& operator=(const ReadySocket&) = delete;

  const fs::path& path() const { return path_; }
  // True once process `pid` reported READY=1; false when `alive` turns false
  // or `limit` passed first. Messages of other processes are dropped.
  bool WaitForReady(pid_t pid, const std::function<bool()>& alive, std::chrono::milliseconds limit);

 private:
  fs::path path_;
  int fd_ = -1;
};

class CrashWorld {
 public:
  CrashWorld();

  // The server runs over the host's daemon (qemu:///system) and its image
  // library instead of a test-driver pool in HOME.
  void UseHostLibrary(const fs::path& library_folder);

  const fs::path& home() const { return home_; }
  fs::path settings() const { return home_ / ".tovik" / "config.json"; }
  fs::path images() const { return images_; }
  fs::path repository() const { return home_ / "repository"; }
  fs::path tmp() const { return home_ / "tmp"; }

  // The catalogue: one entry per id, each fetched from `url_of(id)`.
  void WriteCatalogue(const std::vector<std::string>& ids, const std::string& url);

  // `tovik serve` on a free port of 127.0.0.1 over the test driver, just
  // started (WaitUntilListening tells when it listens); `env` is added to the
  // world's variables.
  std::unique_ptr<cmd::testing::TovikChild> StartServer(int& port,
                                                        const std::map<std::string, std::string>& env = {}) const;
  // True once `server` itself listens, and so has done all it does before
  // that (removing the temporaries of killed writes among it). An answer on
  // its port proves nothing: another process may have taken the port between
  // FreePort and the server's bind. False when the server ended (it cannot
  // listen) or `limit` passed.
  bool WaitUntilListening(cmd::testing::TovikChild& server, std::chrono::milliseconds limit);
  // The world's variables (HOME, TMPDIR, TOVIK_*), for other commands.
  std::map<std::string, std::string> Environment(int port) const;

 private:
  testsupport::TempDir dir_;
  fs::path home_;
  fs::path images_;
  std::string uri_;
  ReadySocket ready_;
};

// One request on a connection of its own, written and then read until the
// connection ends, from a background thread (a killed server ends it).
class BackgroundRequest {
 public:
  BackgroundRequest(int port, std::string bytes);
  ~BackgroundRequest();
  BackgroundRequest(const BackgroundRequest&) = delete;
  BackgroundRequest& operator=(const BackgroundRequest&) = delete;

  // Everything the server answered, once the connection ended.
  std::string Reply();

 private:
  std::thread thread_;
  std::string reply_;
};

// The bytes of a POST with a JSON body and the world's API key.
std::string PostJSONRequest(const std::string& path, const std::string& json);
// The bytes of a multipart upload of `content` as `file_name`.
std::string UploadRequest(const std::string& file_name, const std::string& content);

// `size` bytes that do not repeat (no holes, no compression).
std::string RandomBytes(std::size_t size, unsigned seed);
std::string Sha256(const fs::path& path);
// The names directly in a folder, sorted; none when it does not exist.
std::vector<std::string> Names(const fs::path& folder);
// True once `condition` holds; polls every millisecond for at most `limit`.
template <typename Condition>
bool PollFor(Condition condition, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

// Entries appearing in and renamed out of one folder (inotify), so that a
// kill can be aimed at a write that has just begun.
class FolderWatch {
 public:
  explicit FolderWatch(const fs::path& folder);
  ~FolderWatch();
  FolderWatch(const FolderWatch&) = delete;
  FolderWatch& operator=(const FolderWatch&) = delete;

  // Waits until an entry whose name begins with `prefix` is created (true),
  // or `limit` passed (false).
  bool WaitForCreated(const std::string& prefix, std::chrono::milliseconds limit);
  // The same for an entry renamed away.
  bool WaitForRenamed(const std::string& prefix, std::chrono::milliseconds limit);

 private:
  bool waitFor(std::uint32_t mask, const std::string& prefix, std::chrono::milliseconds limit);
  int fd_ = -1;
  std::deque<std::pair<std::uint32_t, std::string>> pending_;  // read, not yet waited for
};

// Kill delays drawn uniformly from [0, span].
class KillDelays {
 public:
  KillDelays(std::chrono::microseconds span, unsigned seed) : span_(span), random_(seed) {}
  std::chrono::microseconds Next();

 private:
  std::chrono::microseconds span_;
  std::mt19937 random_;
};

// What one loop did: printed for the record and checked by the test.
struct LoopFigures {
  std::string operation;
  int kills = 0;
  int mid_write = 0;                          // kills that left the temporary of an unfinished write
  int completed = 0;                          // kills that came after the write had ended
  std::chrono::milliseconds unkilled_run{0};  // from `origin` to the end of the write
  std::string origin = "the request was sent";
  double seconds = 0;
};
void Print(const LoopFigures& figures);

}  // namespace tovik::crash
