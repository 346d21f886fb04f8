#pragma once

// Clients for the server tests: libcurl for ordinary requests (one handle
// keeps its connection alive between requests), a raw TCP connection for
// malformed input, and a minimal WebSocket client over the raw connection.

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tovik::testsupport {

struct HttpResult {
  long status = 0;
  std::vector<std::pair<std::string, std::string>> headers;  // names in lower case
  std::string body;
  long new_connections = 0;  // connections libcurl had to open for this request
  std::string error;         // libcurl's failure text, empty on success

  std::string Header(const std::string& lower_name) const;
  std::vector<std::string> Headers(const std::string& lower_name) const;
};

// Called with every reply a CurlClient receives (the server suites check
// each JSON reply against the API document: reply_schema.cpp sets it).
using ReplyObserver = void (*)(const std::string& method, const std::string& url, long status, const std::string& body);
void SetReplyObserver(ReplyObserver observer);

class CurlClient {
 public:
  CurlClient();
  ~CurlClient();
  CurlClient(const CurlClient&) = delete;
  CurlClient& operator=(const CurlClient&) = delete;

  HttpResult Request(const std::string& method, const std::string& url, const std::vector<std::string>& headers = {},
                     const std::optional<std::string>& body = {});

  // Connects from this local address ("127.0.0.2") from now on.
  void SetLocalAddress(const std::string& address);
  // Trusts this PEM certificate for HTTPS.
  void SetCACertificate(const std::string& path);
  // Gives up on a request (connection included) after this long; no limit by default.
  void SetTimeout(std::chrono::milliseconds limit);

 private:
  void* handle_;
  std::string interface_;
  std::string ca_file_;
};

// One TCP connection to 127.0.0.1:port with blocking reads, optionally
// from another loopback source address.
class RawConnection {
 public:
  explicit RawConnection(int port, const std::string& source_address = "");
  int fd() const { return fd_; }
  ~RawConnection();
  RawConnection(const RawConnection&) = delete;
  RawConnection& operator=(const RawConnection&) = delete;

  bool connected() const { return fd_ >= 0; }
  bool Send(const std::string& bytes);
  // One reply: the head up to the blank line, then Content-Length bytes.
  // Empty when the connection ended first.
  std::string ReadReply();
  // Everything until the server closes the connection.
  std::string ReadUntilClose();
  // True when the server has closed its side (a read returns end of file).
  bool ServerClosed();
  // Exactly n bytes, or fewer if the connection ended.
  std::string ReadExactly(std::size_t n);

 private:
  bool fill();

  int fd_ = -1;
  std::string pending_;
};

// The status code of a raw reply ("HTTP/1.1 404 Not Found" gives 404), 0 if none.
int StatusOf(const std::string& reply);
std::string BodyOf(const std::string& reply);

struct WebSocketFrame {
  int opcode = 0;  // 1 text, 2 binary, 8 close
  std::string payload;
};

// One client frame (FIN set, masked, as a browser sends it) of the opcode
// and payload.
std::string MaskedClientFrame(int opcode, std::string_view payload);

class WebSocketClient {
 public:
  // Opens the connection and performs the handshake for path.
  WebSocketClient(int port, const std::string& path);
  // The reply to the handshake (status line and headers).
  const std::string& handshake_reply() const { return handshake_reply_; }
  bool SendFrame(int opcode, const std::string& payload);
  std::optional<WebSocketFrame> ReadFrame();
  bool ServerClosed() { return connection_.ServerClosed(); }

 private:
  RawConnection connection_;
  std::string handshake_reply_;
};

// The Sec-WebSocket-Accept value for a key.
std::string WebSocketAccept(const std::string& key);

}  // namespace tovik::testsupport
