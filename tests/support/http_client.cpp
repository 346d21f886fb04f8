#include "support/http_client.h"

#include <atomic>

#include <arpa/inet.h>
#include <curl/curl.h>
#include <netinet/in.h>
#include <openssl/evp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstring>

namespace tovik::testsupport {

namespace {

std::string lower(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
  return text;
}

size_t appendBody(char* data, size_t size, size_t count, void* target) {
  static_cast<std::string*>(target)->append(data, size * count);
  // libcurl treats a count other than the one it passed in as a failure and stops the transfer.
  return size * count;
}

size_t appendHeader(char* data, size_t size, size_t count, void* target) {
  std::string line(data, size * count);
  auto* result = static_cast<HttpResult*>(target);
  if (line.starts_with("HTTP/")) result->headers.clear();  // a new reply (after 100 Continue)
  std::size_t colon = line.find(':');
  if (colon != std::string::npos) {
    std::string value = line.substr(colon + 1);
    while (!value.empty() && (value.front() == ' ')) value.erase(0, 1);
    while (!value.empty() && (value.back() == '\r' || value.back() == '\n')) value.pop_back();
    result->headers.emplace_back(lower(line.substr(0, colon)), value);
  }
  return size * count;
}

}  // namespace

std::string HttpResult::Header(const std::string& lower_name) const {
  for (const auto& [name, value] : headers) {
    if (name == lower_name) return value;
  }
  return {};
}

// Collects repeated headers such as Set-Cookie in the order received, where Header stops at the
// first.
std::vector<std::string> HttpResult::Headers(const std::string& lower_name) const {
  std::vector<std::string> values;
  for (const auto& [name, value] : headers) {
    if (name == lower_name) values.push_back(value);
  }
  return values;
}

namespace {
std::atomic<ReplyObserver> reply_observer{nullptr};
}  // namespace

void SetReplyObserver(ReplyObserver observer) { reply_observer.store(observer); }

CurlClient::CurlClient() : handle_(curl_easy_init()) {}

CurlClient::~CurlClient() { curl_easy_cleanup(static_cast<CURL*>(handle_)); }

HttpResult CurlClient::Request(const std::string& method, const std::string& url,
                               const std::vector<std::string>& headers, const std::optional<std::string>& body) {
  CURL* curl = static_cast<CURL*>(handle_);
  HttpResult result;
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, method.c_str());
  curl_easy_setopt(curl, CURLOPT_NOBODY, method == "HEAD" ? 1L : 0L);
  curl_easy_setopt(curl, CURLOPT_HTTPGET, 1L);
  if (body) {
    curl_easy_setopt(curl, CURLOPT_POSTFIELDS, body->data());
    curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body->size()));
  }
  curl_slist* list = nullptr;
  for (const std::string& header : headers) list = curl_slist_append(list, header.c_str());
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, list);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, appendBody);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &result.body);
  curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, appendHeader);
  curl_easy_setopt(curl, CURLOPT_HEADERDATA, &result);
  CURLcode code = curl_easy_perform(curl);
  curl_slist_free_all(list);
  if (code != CURLE_OK) result.error = curl_easy_strerror(code);
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &result.status);
  curl_easy_getinfo(curl, CURLINFO_NUM_CONNECTS, &result.new_connections);
  curl_easy_setopt(curl, CURLOPT_POSTFIELDS, nullptr);
  curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(-1));
  if (ReplyObserver observer = reply_observer.load(); observer && result.error.empty()) {
    observer(method, url, result.status, result.body);
  }
  return result;
}

void CurlClient::SetLocalAddress(const std::string& address) {
  // The "host!" prefix makes libcurl take the text as an address or host name and not as the name
  // of a network interface.
  interface_ = "host!" + address;
  curl_easy_setopt(static_cast<CURL*>(handle_), CURLOPT_INTERFACE, interface_.c_str());
}

void CurlClient::SetCACertificate(const std::string& path) {
  ca_file_ = path;
  curl_easy_setopt(static_cast<CURL*>(handle_), CURLOPT_CAINFO, ca_file_.c_str());
}

void CurlClient::SetTimeout(std::chrono::milliseconds limit) {
  curl_easy_setopt(static_cast<CURL*>(handle_), CURLOPT_TIMEOUT_MS, static_cast<long>(limit.count()));
}

RawConnection::RawConnection(int port, const std::string& source_address) {
  fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
  if (!source_address.empty()) {
    sockaddr_in source{};
    source.sin_family = AF_INET;
    ::inet_pton(AF_INET, source_address.c_str(), &source.sin_addr);
    // The port in source is zero, so the system picks a free one and only the address is fixed.
    if (::bind(fd_, reinterpret_cast<sockaddr*>(&source), sizeof source) != 0) {
      ::close(fd_);
      fd_ = -1;
      return;
    }
  }
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    ::close(fd_);
    fd_ = -1;
  }
}

RawConnection::~RawConnection() {
  if (fd_ >= 0) ::close(fd_);
}

bool RawConnection::Send(const std::string& bytes) {
  std::size_t sent = 0;
  while (sent < bytes.size()) {
    // send may take only part of the bytes, hence the loop. MSG_NOSIGNAL turns a connection closed
    // by the peer into an error return; otherwise SIGPIPE could end the test process.
    ssize_t n = ::send(fd_, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) return false;
    sent += static_cast<std::size_t>(n);
  }
  return true;
}

bool RawConnection::fill() {
  char chunk[65536];
  ssize_t n = ::recv(fd_, chunk, sizeof chunk, 0);
  if (n <= 0) return false;
  pending_.append(chunk, static_cast<std::size_t>(n));
  return true;
}

std::string RawConnection::ReadReply() {
  std::size_t head_end;
  while ((head_end = pending_.find("\r\n\r\n")) == std::string::npos) {
    if (!fill()) return {};
  }
  // Header names may come in any case, so the search runs on a lower-case copy; the reply returned
  // below keeps its original spelling.
  std::string head = lower(pending_.substr(0, head_end));
  std::size_t length = 0;
  std::size_t at = head.find("\r\ncontent-length:");
  // 17 is the length of the search text, line break and colon included, and stoul skips the space
  // before the number. Without the header the length stays 0 and the reply ends at the blank line.
  if (at != std::string::npos) length = std::stoul(head.substr(at + 17));
  // With the blank line at offset 80 and a Content-Length of 20, the reply is 80 + 4 + 20 = 104
  // bytes; anything beyond is the start of the next reply and stays in pending_.
  std::size_t total = head_end + 4 + length;
  while (pending_.size() < total) {
    if (!fill()) return {};
  }
  std::string reply = pending_.substr(0, total);
  pending_.erase(0, total);
  return reply;
}

std::string RawConnection::ReadUntilClose() {
  while (fill()) {
  }
  return std::exchange(pending_, {});
}

bool RawConnection::ServerClosed() {
  // Unread bytes count as a connection still in use. Otherwise this blocks until the server sends
  // something, which is kept for the next read, or the connection ends.
  if (!pending_.empty()) return false;
  return !fill();
}

std::string RawConnection::ReadExactly(std::size_t n) {
  while (pending_.size() < n) {
    if (!fill()) break;
  }
  std::string out = pending_.substr(0, std::min(n, pending_.size()));
  pending_.erase(0, out.size());
  return out;
}

int StatusOf(const std::string& reply) {
  // "HTTP/1.1 404" is 12 characters long, the shortest text that holds a whole code at offset 9.
  if (!reply.starts_with("HTTP/1.") || reply.size() < 12) return 0;
  return std::stoi(reply.substr(9, 3));
}

std::string BodyOf(const std::string& reply) {
  std::size_t head_end = reply.find("\r\n\r\n");
  return head_end == std::string::npos ? std::string() : reply.substr(head_end + 4);
}

std::string WebSocketAccept(const std::string& key) {
  // The suffix is the fixed GUID of the WebSocket standard. SHA-1 over key and suffix gives 20
  // bytes, which Base64 turns into 28 characters.
  std::string input = key + "258EAFA5-E914-47DA-95CA-C5AB0DC85B11";
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int digest_length = 0;
  EVP_Digest(input.data(), input.size(), digest, &digest_length, EVP_sha1(), nullptr);
  unsigned char encoded[64];
  int length = EVP_EncodeBlock(encoded, digest, static_cast<int>(digest_length));
  return std::string(reinterpret_cast<char*>(encoded), static_cast<std::size_t>(length));
}

WebSocketClient::WebSocketClient(int port, const std::string& path) : connection_(port) {
  connection_.Send("GET " + path +
                   " HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                   "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n"
                   "Origin: http://elsewhere.example\r\n\r\n");
  // An upgrade reply without Content-Length ends at its blank line, so frames sent right behind it
  // remain buffered for ReadFrame.
  handshake_reply_ = connection_.ReadReply();
}

std::string MaskedClientFrame(int opcode, std::string_view payload) {
  std::string frame;
  frame.push_back(static_cast<char>(0x80 | opcode));
  if (payload.size() < 126) {
    frame.push_back(static_cast<char>(0x80 | payload.size()));
  } else {
    frame.push_back(static_cast<char>(0x80 | 127));
    for (int shift = 56; shift >= 0; shift -= 8) frame.push_back(static_cast<char>((payload.size() >> shift) & 0xff));
  }
  const char mask[4] = {0x12, 0x34, 0x56, 0x78};
  frame.append(mask, 4);
  for (std::size_t i = 0; i < payload.size(); ++i) frame.push_back(static_cast<char>(payload[i] ^ mask[i % 4]));
  return frame;
}

bool WebSocketClient::SendFrame(int opcode, const std::string& payload) {
  return connection_.Send(MaskedClientFrame(opcode, payload));
}

std::optional<WebSocketFrame> WebSocketClient::ReadFrame() {
  std::string head = connection_.ReadExactly(2);
  if (head.size() < 2) return std::nullopt;
  WebSocketFrame frame;
  frame.opcode = head[0] & 0x0f;
  std::uint64_t length = static_cast<unsigned char>(head[1]) & 0x7f;
  // 126 and 127 are markers and not lengths: the real length follows in two or eight bytes,
  // highest first, so 0x00 0xc8 means 200.
  std::size_t extra = length == 126 ? 2 : length == 127 ? 8 : 0;
  if (extra > 0) {
    std::string bytes = connection_.ReadExactly(extra);
    length = 0;
    for (unsigned char c : bytes) length = (length << 8) | c;
  }
  frame.payload = connection_.ReadExactly(length);
  return frame;
}

}  // namespace tovik::testsupport
