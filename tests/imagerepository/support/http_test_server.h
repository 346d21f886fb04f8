#pragma once

// A small HTTP/1.1 server on 127.0.0.1 (an ephemeral port) for tests and
// benchmarks of the downloader: fixed replies per path, one thread per
// connection, every reply ends the connection.

#include <atomic>
#include <condition_variable>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace tovik::testsupport {

struct TestReply {
  enum class Length {
    kAnnounced,  // Content-Length of the body
    kNone,       // no Content-Length: the body ends when the connection closes
    kCutShort,   // announces more than is sent, then closes
  };

  int status = 200;
  std::string body;
  Length length = Length::kAnnounced;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string file_path;  // when set, the body is this file's content
  // When set (body replies only), this many body bytes are sent, then the
  // reply waits for HttpTestServer::Release() before sending the rest.
  std::size_t hold_after = 0;

  static TestReply Text(std::string body, int status = 200);
  static TestReply Redirect(const std::string& location, int status = 302);
  static TestReply File(std::string path);
};

class HttpTestServer {
 public:
  HttpTestServer();
  ~HttpTestServer();
  HttpTestServer(const HttpTestServer&) = delete;
  HttpTestServer& operator=(const HttpTestServer&) = delete;

  // Replies to GET path (a leading '/'); unknown paths get 404.
  void Serve(const std::string& path, TestReply reply);

  // "http://127.0.0.1:<port><path>"
  std::string URL(const std::string& path) const;

  // How many requests for the path arrived.
  int RequestCount(const std::string& path) const;

  // Lets every held reply (TestReply::hold_after) send the rest of its body.
  void Release();

 private:
  void acceptLoop();
  void handleConnection(int fd);
  void sendBody(int fd, const TestReply& reply);
  TestReply replyFor(const std::string& path);

  int listen_fd_ = -1;
  int port_ = 0;
  std::atomic<bool> stopping_{false};
  bool released_ = false;
  std::condition_variable release_;
  std::thread acceptor_;
  mutable std::mutex mutex_;
  std::map<std::string, TestReply> replies_;
  std::map<std::string, int> request_counts_;
  std::vector<std::thread> connections_;
  std::vector<int> connection_fds_;
};

// A loopback port on which nothing listens (bound once, then released).
int UnusedLoopbackPort();

}  // namespace tovik::testsupport
