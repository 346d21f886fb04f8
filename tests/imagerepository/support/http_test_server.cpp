/*
 * Answers HTTP requests on the loopback address with replies registered per path. One accepting
 * thread gives each connection a thread of its own, which reads the request head, looks the reply
 * up, writes the head and then a body from memory or from a file, and waits for the client to
 * close. One mutex guards the replies, the counts, the release flag and the connection lists.
 * Shutdown has a fixed order: held replies are let go, the acceptor is joined, and open
 * connections are shut down before their threads are joined.
 */
#include "imagerepository/support/http_test_server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/sendfile.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>

namespace tovik::testsupport {
namespace {

constexpr std::size_t kMaxRequestHead = 64 * 1024;
// Added to the real length of a cut short reply: a 12-byte body announces 112, so the client still
// expects 100 bytes when the connection ends.
constexpr std::size_t kCutShortMissing = 100;

std::string reasonPhrase(int status) {
  switch (status) {
    case 200: return "OK";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 401: return "Unauthorized";
    case 404: return "Not Found";
    case 409: return "Conflict";
    default: return "Status";
  }
}

bool sendAll(int fd, const char* data, std::size_t size) {
  while (size > 0) {
    // MSG_NOSIGNAL turns a write to a client that has gone into an error return instead of a
    // SIGPIPE, which could end the whole test process. A send may take only part of the data, so
    // the loop moves on by what was taken.
    const ssize_t sent = ::send(fd, data, size, MSG_NOSIGNAL);
    if (sent < 0 && errno == EINTR) continue;
    if (sent <= 0) return false;
    data += sent;
    size -= static_cast<std::size_t>(sent);
  }
  return true;
}

void sendFile(int socket_fd, const std::string& path) {
  const int file_fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (file_fd < 0) return;
  while (true) {
    // With a null offset the kernel advances the file's own position, so each call goes on where
    // the last one stopped; 0 means the end of the file.
    const ssize_t sent = ::sendfile(socket_fd, file_fd, nullptr, 1 << 20);
    if (sent < 0 && errno == EINTR) continue;
    if (sent <= 0) break;
  }
  ::close(file_fd);
}

std::uint64_t bodyLength(const TestReply& reply) {
  if (reply.file_path.empty()) return reply.body.size();
  struct stat info {};
  ::stat(reply.file_path.c_str(), &info);
  return static_cast<std::uint64_t>(info.st_size);
}

std::string replyHead(const TestReply& reply) {
  std::string head = "HTTP/1.1 " + std::to_string(reply.status) + " " + reasonPhrase(reply.status) + "\r\n";
  head += "Connection: close\r\n";
  for (const auto& [name, value] : reply.headers) head += name + ": " + value + "\r\n";
  const std::uint64_t length = bodyLength(reply);
  if (reply.length == TestReply::Length::kAnnounced) head += "Content-Length: " + std::to_string(length) + "\r\n";
  if (reply.length == TestReply::Length::kCutShort) {
    head += "Content-Length: " + std::to_string(length + kCutShortMissing) + "\r\n";
  }
  return head + "\r\n";
}

// The path of "GET <path> HTTP/1.1", or "" when the head is not a request line.
std::string requestPath(const std::string& head) {
  const std::size_t first_space = head.find(' ');
  // For "GET /a HTTP/1.1" the spaces are at 3 and 6, which gives the two characters from index 4,
  // "/a".
  const std::size_t second_space = head.find(' ', first_space + 1);
  if (first_space == std::string::npos || second_space == std::string::npos) return "";
  return head.substr(first_space + 1, second_space - first_space - 1);
}

std::string readRequestHead(int fd) {
  std::string head;
  char buffer[4096];
  // The blank line may arrive split over two reads, so the search covers everything gathered so
  // far. A head that reaches the limit is returned as it is; a client that closes early gives "",
  // and then no reply is sent.
  while (head.find("\r\n\r\n") == std::string::npos && head.size() < kMaxRequestHead) {
    const ssize_t count = ::recv(fd, buffer, sizeof(buffer), 0);
    if (count < 0 && errno == EINTR) continue;
    if (count <= 0) return "";
    head.append(buffer, static_cast<std::size_t>(count));
  }
  return head;
}

}  // namespace

TestReply TestReply::Text(std::string body, int status) {
  TestReply reply;
  reply.status = status;
  reply.body = std::move(body);
  return reply;
}

TestReply TestReply::Redirect(const std::string& location, int status) {
  TestReply reply = Text("redirecting\n", status);
  reply.headers.emplace_back("Location", location);
  return reply;
}

TestReply TestReply::File(std::string path) {
  TestReply reply;
  reply.file_path = std::move(path);
  return reply;
}

HttpTestServer::HttpTestServer() {
  listen_fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  // The port stays 0 in the zeroed address, so the kernel picks a free one and getsockname reads
  // it back.
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof(address);
  if (listen_fd_ < 0 || ::bind(listen_fd_, reinterpret_cast<sockaddr*>(&address), size) != 0 ||
      ::listen(listen_fd_, 64) != 0 || ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
    throw std::runtime_error("test HTTP server: cannot listen on 127.0.0.1");
  }
  port_ = ntohs(address.sin_port);
  // Started last, once the socket listens and port_ is set, because the new thread uses this
  // object at once.
  acceptor_ = std::thread([this] { acceptLoop(); });
}

HttpTestServer::~HttpTestServer() {
  // Comes first, since a thread still waiting in sendBody would make the joins below hang.
  Release();
  stopping_ = true;
  ::shutdown(listen_fd_, SHUT_RDWR);
  // After this join nothing appends to connections_, so the last loop can walk it without the
  // lock.
  acceptor_.join();
  ::close(listen_fd_);
  {
    std::lock_guard lock(mutex_);
    for (int fd : connection_fds_) {
      if (fd >= 0) ::shutdown(fd, SHUT_RDWR);
    }
  }
  for (std::thread& connection : connections_) connection.join();
}

void HttpTestServer::Serve(const std::string& path, TestReply reply) {
  std::lock_guard lock(mutex_);
  replies_[path] = std::move(reply);
}

std::string HttpTestServer::URL(const std::string& path) const {
  return "http://127.0.0.1:" + std::to_string(port_) + path;
}

int HttpTestServer::RequestCount(const std::string& path) const {
  std::lock_guard lock(mutex_);
  const auto found = request_counts_.find(path);
  return found == request_counts_.end() ? 0 : found->second;
}

void HttpTestServer::Release() {
  {
    std::lock_guard lock(mutex_);
    released_ = true;
  }
  release_.notify_all();
}

void HttpTestServer::sendBody(int fd, const TestReply& reply) {
  if (reply.hold_after == 0 || reply.hold_after >= reply.body.size()) {
    sendAll(fd, reply.body.data(), reply.body.size());
    return;
  }
  // With a body of 10 bytes and hold_after 4, this sends 4 bytes and the last line sends the other
  // 6.
  if (!sendAll(fd, reply.body.data(), reply.hold_after)) return;
  {
    std::unique_lock lock(mutex_);
    // Waiting gives up the mutex, so other requests and Release() can go on. The flag stays set,
    // so replies after the first Release() do not pause.
    release_.wait(lock, [this] { return released_; });
  }
  sendAll(fd, reply.body.data() + reply.hold_after, reply.body.size() - reply.hold_after);
}

void HttpTestServer::acceptLoop() {
  while (!stopping_) {
    const int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) {
      if (errno == EINTR || errno == ECONNABORTED) continue;
      return;
    }
    // The new thread needs this lock before it closes fd, so it is sure to find its entry in
    // connection_fds_.
    std::lock_guard lock(mutex_);
    connection_fds_.push_back(fd);
    connections_.emplace_back([this, fd] { handleConnection(fd); });
  }
}

// Counts the request even for an unknown path, and returns a copy, so a later Serve() cannot
// change a reply being sent.
TestReply HttpTestServer::replyFor(const std::string& path) {
  std::lock_guard lock(mutex_);
  ++request_counts_[path];
  const auto found = replies_.find(path);
  return found == replies_.end() ? TestReply::Text("404 page not found\n", 404) : found->second;
}

void HttpTestServer::handleConnection(int fd) {
  const std::string head = readRequestHead(fd);
  if (!head.empty()) {
    const TestReply reply = replyFor(requestPath(head));
    const std::string reply_head = replyHead(reply);
    if (sendAll(fd, reply_head.data(), reply_head.size())) {
      if (reply.file_path.empty()) {
        sendBody(fd, reply);
      } else {
        sendFile(fd, reply.file_path);
      }
    }
  }
  ::shutdown(fd, SHUT_WR);
  // Wait for the client to close, so it never sees a reset before it read the reply.
  char sink[256];
  while (::recv(fd, sink, sizeof(sink), 0) > 0) {
  }
  std::lock_guard lock(mutex_);
  // Marking and closing under one lock keeps the destructor from shutting down a descriptor number
  // that the system has already reused.
  for (int& open_fd : connection_fds_) {
    if (open_fd == fd) open_fd = -1;
  }
  ::close(fd);
}

int UnusedLoopbackPort() {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof(address);
  ::bind(fd, reinterpret_cast<sockaddr*>(&address), size);
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size);
  ::close(fd);
  return ntohs(address.sin_port);
}

}  // namespace tovik::testsupport
