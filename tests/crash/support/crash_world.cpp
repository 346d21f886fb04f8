#include "crash/support/crash_world.h"

#include <netinet/in.h>
#include <poll.h>
#include <sys/inotify.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <utility>

#include <nlohmann/json.hpp>

#include "core/xml_text.h"
#include "imagerepository/checksum.h"

namespace tovik::crash {

namespace {

// The stream is a temporary, so the file is flushed and closed when the statement ends, before a
// server can read it.
void writeText(const fs::path& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

int connectTo(int port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

}  // namespace

ReadySocket::ReadySocket(const fs::path& path) : path_(path), fd_(::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0)) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strncpy(address.sun_path, path.c_str(), sizeof(address.sun_path) - 1);
  const int on = 1;
  ::setsockopt(fd_, SOL_SOCKET, SO_PASSCRED, &on, sizeof on);
  ::bind(fd_, reinterpret_cast<const sockaddr*>(&address), sizeof address);
}

ReadySocket::~ReadySocket() {
  ::close(fd_);
  std::error_code ignored;
  fs::remove(path_, ignored);
}

bool ReadySocket::WaitForReady(pid_t pid, const std::function<bool()>& alive, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    pollfd readable{fd_, POLLIN, 0};
    if (::poll(&readable, 1, 20) <= 0) {
      if (!alive()) return false;
      continue;
    }
    char text[4096];
    iovec part{text, sizeof text};
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(ucred))];
    msghdr message{};
    message.msg_iov = &part;
    message.msg_iovlen = 1;
    message.msg_control = control;
    message.msg_controllen = sizeof control;
    const ssize_t count = ::recvmsg(fd_, &message, MSG_DONTWAIT);
    if (count <= 0) continue;
    const cmsghdr* header = CMSG_FIRSTHDR(&message);
    if (header == nullptr || header->cmsg_level != SOL_SOCKET || header->cmsg_type != SCM_CREDENTIALS) continue;
    ucred sender{};
    std::memcpy(&sender, CMSG_DATA(header), sizeof sender);
    const std::string lines = "\n" + std::string(text, static_cast<std::size_t>(count)) + "\n";
    if (sender.pid == pid && lines.find("\nREADY=1\n") != std::string::npos) return true;
  }
  return false;
}

CrashWorld::CrashWorld()
    : home_(dir_.path()),
      images_(home_ / "images"),
      uri_("test://" + (home_ / "node.xml").string()),
      ready_(home_ / "notify") {
  for (const fs::path& folder : {home_ / ".tovik", images(), repository(), tmp()}) fs::create_directories(folder);
  writeText(settings(), nlohmann::json{{"api_key", kKey}}.dump());
  writeText(home_ / "node.xml", "<node><pool type='dir'><name>tovik-image-library</name><target><path>" +
                                    core::EscapeXML(images().string()) + "</path></target></pool></node>");
  WriteCatalogue({}, "");
}

// Call this before StartServer: a child gets the URI in its environment at the start, and one
// already running keeps the old one.
void CrashWorld::UseHostLibrary(const fs::path& library_folder) {
  uri_ = "qemu:///system";
  images_ = library_folder;
}

// Every entry gets the same url, so the downloads differ by id and name but carry the same bytes.
void CrashWorld::WriteCatalogue(const std::vector<std::string>& ids, const std::string& url) {
  nlohmann::json entries = nlohmann::json::array();
  for (const std::string& id : ids) {
    entries.push_back({{"id", id},
                       {"name", id},
                       {"url", url},
                       {"size_gb", 0.01},
                       {"type", "template"},
                       {"os", "Test"},
                       {"version", "1"},
                       {"description", "crash loop"},
                       {"architecture", "x86_64"}});
  }
  writeText(home_ / "catalogue.json",
            nlohmann::json{{"storage_path", repository().string()}, {"images", entries}}.dump());
}

std::map<std::string, std::string> CrashWorld::Environment(int port) const {
  return {{"HOME", home_.string()},           {"TMPDIR", tmp().string()},
          {"TOVIK_SERVER_HOST", "127.0.0.1"}, {"TOVIK_SERVER_PORT", std::to_string(port)},
          {"TOVIK_LIBVIRT_URI", uri_},        {"TOVIK_TEST_CATALOGUE", (home_ / "catalogue.json").string()}};
}

std::unique_ptr<cmd::testing::TovikChild> CrashWorld::StartServer(int& port,
                                                                  const std::map<std::string, std::string>& env) const {
  port = cmd::testing::FreePort();
  std::map<std::string, std::string> variables = Environment(port);
  variables["TOVIK_PASSPHRASE"] = kPassphrase;  // stored by the first start, checked by the later ones
  variables["NOTIFY_SOCKET"] = ready_.path().string();
  for (const auto& [name, value] : env) variables[name] = value;
  auto child = std::make_unique<cmd::testing::TovikChild>(cmd::testing::ChildOptions{{"serve"}, variables});
  return child;
}

bool CrashWorld::WaitUntilListening(cmd::testing::TovikChild& server, std::chrono::milliseconds limit) {
  return ready_.WaitForReady(
      server.pid(), [&] { return server.Running(); }, limit);
}

BackgroundRequest::BackgroundRequest(int port, std::string bytes) {
  // Started in the body, not in the initializer list, because the thread appends to reply_, which
  // is declared after thread_ and must be constructed first.
  thread_ = std::thread([this, port, bytes = std::move(bytes)] {
    const int fd = connectTo(port);
    if (fd < 0) return;
    std::size_t sent = 0;
    while (sent < bytes.size()) {
      // One send may take only part of the bytes, hence the loop. MSG_NOSIGNAL makes a killed
      // server show up as an error here; SIGPIPE would end the test process.
      const ssize_t count = ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
      if (count <= 0) break;
      sent += static_cast<std::size_t>(count);
    }
    char buffer[4096];
    // Ends on 0 (closed) or -1 (reset by a kill); what arrived before that stays in the reply.
    for (ssize_t count; (count = ::recv(fd, buffer, sizeof buffer, 0)) > 0;) {
      reply_.append(buffer, static_cast<std::size_t>(count));
    }
    ::close(fd);
  });
}

// Destroying a joinable std::thread terminates the process. The join blocks until the connection
// ends, so the server has to be killed or to close it first.
BackgroundRequest::~BackgroundRequest() {
  if (thread_.joinable()) thread_.join();
}

// The join is also what makes reading reply_ free of a race with the thread; a second call skips
// it and returns the same text.
std::string BackgroundRequest::Reply() {
  if (thread_.joinable()) thread_.join();
  return reply_;
}

std::string PostJSONRequest(const std::string& path, const std::string& json) {
  return "POST " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: Bearer " + std::string(kKey) +
         "\r\nContent-Type: application/json\r\nConnection: close\r\nContent-Length: " + std::to_string(json.size()) +
         "\r\n\r\n" + json;
}

std::string UploadRequest(const std::string& file_name, const std::string& content) {
  const std::string boundary = "crashloopboundary7MA4YWxkTrZu0gW";
  // Delimiters in the body are the boundary with two dashes in front, and the last one has two
  // more behind. The content must not contain such a delimiter.
  const std::string body = "--" + boundary + "\r\nContent-Disposition: form-data; name=\"file\"; filename=\"" +
                           file_name + "\"\r\nContent-Type: application/octet-stream\r\n\r\n" + content + "\r\n--" +
                           boundary + "--\r\n";
  return "POST /api/images/upload HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: Bearer " + std::string(kKey) +
         "\r\nContent-Type: multipart/form-data; boundary=" + boundary +
         "\r\nConnection: close\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

std::string RandomBytes(std::size_t size, unsigned seed) {
  std::mt19937_64 random(seed);
  std::string bytes(size, '\0');
  // Fills whole 8-byte words, lowest byte first. With size 20, at takes 0 and 8, and bytes 16 to
  // 19 stay zero. The same seed gives the same bytes again.
  for (std::size_t at = 0; at + 8 <= size; at += 8) {
    const std::uint64_t word = random();
    for (int i = 0; i < 8; ++i) bytes[at + static_cast<std::size_t>(i)] = static_cast<char>(word >> (8 * i));
  }
  return bytes;
}

std::string Sha256(const fs::path& path) {
  auto digest = imagerepository::sha256FileHex(path.string());
  // A failure comes back as text, which equals no digest, so a comparison fails and prints the
  // reason.
  return digest ? *digest : "unreadable: " + digest.error().message();
}

std::vector<std::string> Names(const fs::path& folder) {
  std::vector<std::string> names;
  std::error_code failure;
  // With the error code, a missing folder yields an empty range and no exception.
  for (const auto& entry : fs::directory_iterator(folder, failure)) names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

FolderWatch::FolderWatch(const fs::path& folder) : fd_(::inotify_init1(IN_CLOEXEC | IN_NONBLOCK)) {
  ::inotify_add_watch(fd_, folder.c_str(), IN_CREATE | IN_MOVED_FROM);
}

FolderWatch::~FolderWatch() { ::close(fd_); }

bool FolderWatch::WaitForCreated(const std::string& prefix, std::chrono::milliseconds limit) {
  return waitFor(IN_CREATE, prefix, limit);
}

bool FolderWatch::WaitForRenamed(const std::string& prefix, std::chrono::milliseconds limit) {
  return waitFor(IN_MOVED_FROM, prefix, limit);
}

// Events are taken in order, and those that do not match are dropped for good. Waiting for a
// rename therefore discards the creations before it, so wait for the creation first.
bool FolderWatch::waitFor(std::uint32_t mask, const std::string& prefix, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  alignas(inotify_event) char buffer[64 * 1024];
  for (;;) {
    while (!pending_.empty()) {
      auto [event_mask, name] = std::move(pending_.front());
      pending_.pop_front();
      if ((event_mask & mask) != 0 && name.starts_with(prefix)) return true;
    }
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() < 0) return false;
    pollfd ready{fd_, POLLIN, 0};
    // The cast cuts off fractions, so 0.4 ms left would poll with 0 and spin; adding 1 rounds it
    // up. A timeout or an interrupted poll goes back to the deadline check.
    if (::poll(&ready, 1, static_cast<int>(left.count()) + 1) <= 0) continue;
    const ssize_t count = ::read(fd_, buffer, sizeof buffer);
    for (ssize_t at = 0; at < count;) {
      const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
      // Events without a name concern the watched folder itself and match no prefix.
      if (event->len > 0) pending_.emplace_back(event->mask, event->name);
      // Records vary in size: len counts the name with its padding, so header plus len leads to
      // the next one.
      at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
    }
  }
}

// Both ends are included, so a kill may come with no delay at all.
std::chrono::microseconds KillDelays::Next() {
  std::uniform_int_distribution<std::int64_t> pick(0, span_.count());
  return std::chrono::microseconds(pick(random_));
}

void Print(const LoopFigures& figures) {
  std::printf(
      "crash loop %s: %d kills at random delays of 0-%lld ms after %s (unkilled: %lld ms); "
      "%d landed mid-write, %d after the write; %.1f s\n",
      figures.operation.c_str(), figures.kills, static_cast<long long>(figures.unkilled_run.count() * 12 / 10),
      figures.origin.c_str(), static_cast<long long>(figures.unkilled_run.count()), figures.mid_write,
      figures.completed, figures.seconds);
  std::fflush(stdout);
}

}  // namespace tovik::crash
