// HTTPS with a generated self-signed certificate: curl trusting only that
// certificate, the session cookie's Secure attribute, and a console-style
// WebSocket upgrade over TLS (wss).

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "libvirtclient/standby_client.h"
#include "server/http/self_signed_certificate.h"
#include "server/http/websocket.h"
#include "support/http_client.h"
#include "support/running_server.h"

namespace tovik::server {
namespace {

using testsupport::CurlClient;
using testsupport::HttpResult;
using testsupport::RunningServer;
using testsupport::RunningServerOptions;
using testsupport::TempDir;

// Runs a real server over TLS with a certificate generated for each test, and talks to it through
// clients that trust that one certificate. The fixture makes the certificate first, passes its two
// files to the server options, adds an echo route to the started server and gives curl_ the same
// certificate. The HTTP checks go through curl, while the WebSocket check writes the upgrade
// request and a masked frame by hand through TlsClient. TlsClient keeps decrypted bytes in a
// buffer shared by its two read methods, so reads must follow the order of the protocol: reply
// head, frame head, payload.
const std::string kBearer = std::string("Authorization: Bearer ") + testsupport::kTestAPIKey;

// A TLS client on a plain socket, trusting one certificate.
class TlsClient {
 public:
  TlsClient(int port, const std::string& ca_file) {
    context_ = SSL_CTX_new(TLS_client_method());
    SSL_CTX_load_verify_locations(context_, ca_file.c_str(), nullptr);
    // With peer verification on, SSL_connect fails if the chain does not lead to ca_file, so
    // connected() also tells that the certificate was accepted.
    SSL_CTX_set_verify(context_, SSL_VERIFY_PEER, nullptr);
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // A failed connect leaves ssl_ null, so callers check connected() before they send or read.
    if (::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) return;
    ssl_ = SSL_new(context_);
    SSL_set_fd(ssl_, fd_);
    // Adds the server's address to the certificate check, which runs inside SSL_connect, so it has
    // to be set before that call.
    SSL_set1_host(ssl_, "127.0.0.1");
    connected_ = SSL_connect(ssl_) == 1;
  }
  // SSL_free does not close a descriptor set with SSL_set_fd, so the socket is closed separately.
  ~TlsClient() {
    if (ssl_) SSL_free(ssl_);
    SSL_CTX_free(context_);
    ::close(fd_);
  }
  bool connected() const { return connected_; }
  // On a blocking socket in the default mode, SSL_write succeeds only when all the bytes are
  // written, so no loop is needed.
  bool Send(const std::string& bytes) { return SSL_write(ssl_, bytes.data(), static_cast<int>(bytes.size())) > 0; }
  // Bytes until the text appears (or the connection ends).
  std::string ReadUntil(const std::string& end) {
    while (pending_.find(end) == std::string::npos && fill()) {
    }
    std::size_t at = pending_.find(end);
    // The terminator is part of the result, and bytes after it stay in pending_: a frame that
    // arrives together with the reply head is kept for ReadExactly. If the connection ends first,
    // everything read so far is returned.
    std::size_t take = at == std::string::npos ? pending_.size() : at + end.size();
    std::string head = pending_.substr(0, take);
    pending_.erase(0, take);
    return head;
  }
  std::string ReadExactly(std::size_t n) {
    // The result is shorter than n when the connection ends early, so callers check its size.
    while (pending_.size() < n && fill()) {
    }
    std::string bytes = pending_.substr(0, n);
    pending_.erase(0, bytes.size());
    return bytes;
  }

 private:
  bool fill() {
    char chunk[4096];
    int got = SSL_read(ssl_, chunk, sizeof chunk);
    if (got <= 0) return false;
    pending_.append(chunk, static_cast<std::size_t>(got));
    return true;
  }

  SSL_CTX* context_ = nullptr;
  SSL* ssl_ = nullptr;
  int fd_ = -1;
  bool connected_ = false;
  std::string pending_;
};

// One masked client frame.
std::string clientFrame(int opcode, const std::string& payload) {
  std::string frame;
  // 0x80 marks the final fragment; with opcode 1 (text) the byte is 0x81.
  frame.push_back(static_cast<char>(0x80 | opcode));
  // Here 0x80 is the mask flag, which client frames must carry, and the low seven bits hold the
  // length. They express up to 125 directly, since 126 and 127 announce a longer length field.
  // "hello" gives 0x85.
  frame.push_back(static_cast<char>(0x80 | payload.size()));  // short payloads only
  const char mask[4] = {1, 2, 3, 4};
  frame.append(mask, 4);
  // The four mask bytes repeat: in "hello", 'h' (0x68) becomes 0x69 with mask byte 1, and the
  // fifth letter uses that byte again.
  for (std::size_t i = 0; i < payload.size(); ++i) frame.push_back(static_cast<char>(payload[i] ^ mask[i % 4]));
  return frame;
}

void echoOnce(http::Request& request, http::Reply& reply) {
  auto socket = http::WebSocket::Accept(request);
  if (!socket) return http::WriteError(reply, socket.error().message(), 400);
  auto message = (*socket)->Read();
  if (message) (void)(*socket)->WriteText("echo:" + message->data);
  (void)(*socket)->Close();
}

class HttpsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto files = http::EnsureSelfSignedCertificate((dir_.path() / "tls").string());
    ASSERT_TRUE(files) << files.error().message();
    files_ = *files;
    RunningServerOptions options;
    options.http.tls_cert_file = files_.certificate_file;
    options.http.tls_key_file = files_.key_file;
    server_ = std::make_unique<RunningServer>(client_, options);
    ASSERT_GT(server_->port(), 0);
    server_->server().router().Handle("GET", "/test/ws", echoOnce);
    curl_.SetCACertificate(files_.certificate_file);
  }

  TempDir dir_;
  http::CertificateFiles files_;
  libvirtclient::StandByClient client_;
  std::unique_ptr<RunningServer> server_;
  CurlClient curl_;
};

TEST_F(HttpsTest, TheCertificateIsMadeOnceWithAPrivateKey) {
  struct stat key {};
  ASSERT_EQ(::stat(files_.key_file.c_str(), &key), 0);
  EXPECT_EQ(key.st_mode & 0777, 0600u);
  struct stat folder {};
  ASSERT_EQ(::stat((dir_.path() / "tls").c_str(), &folder), 0);
  EXPECT_EQ(folder.st_mode & 0777, 0700u);
  auto again = http::EnsureSelfSignedCertificate((dir_.path() / "tls").string());
  ASSERT_TRUE(again);
  struct stat same {};
  ASSERT_EQ(::stat(files_.key_file.c_str(), &same), 0);
  // A newly created replacement file would normally have another inode number, so an equal one
  // shows that the second call kept the key.
  EXPECT_EQ(same.st_ino, key.st_ino) << "kept, not made again";
}

TEST_F(HttpsTest, ServesOnlyHttpsAndTheSessionCookieIsSecure) {
  EXPECT_EQ(server_->URL("/"), "https://127.0.0.1:" + std::to_string(server_->port()) + "/");
  HttpResult health = curl_.Request("GET", server_->URL("/api/api-key"), {kBearer});
  EXPECT_EQ(health.status, 200) << health.error;
  // In a form body a plus sign stands for a space, so the passphrase is two words.
  HttpResult login = curl_.Request("POST", server_->URL("/login"), {"Content-Type: application/x-www-form-urlencoded"},
                                   std::string("passphrase=correct+horse"));
  EXPECT_EQ(login.status, 303) << login.error;
  EXPECT_NE(login.Header("set-cookie").find("; Secure"), std::string::npos) << login.Header("set-cookie");
  CurlClient plain;
  HttpResult refused = plain.Request("GET", "http://127.0.0.1:" + std::to_string(server_->port()) + "/api/api-key");
  EXPECT_NE(refused.status, 200) << "plain HTTP on the HTTPS port";
  CurlClient untrusting;
  // This client was given no certificate, so the request has to end in a transport error, not an
  // HTTP status.
  EXPECT_FALSE(untrusting.Request("GET", server_->URL("/api/api-key")).error.empty()) << "unknown certificate";
  EXPECT_EQ(curl_.Request("GET", server_->URL("/api/api-key"), {kBearer}).status, 200) << "still serving";
}

TEST_F(HttpsTest, AWebSocketUpgradeWorksOverTls) {
  TlsClient client(server_->port(), files_.certificate_file);
  ASSERT_TRUE(client.connected());
  ASSERT_TRUE(
      client.Send("GET /test/ws HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                  "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n"));
  std::string head = client.ReadUntil("\r\n\r\n");
  ASSERT_EQ(head.substr(0, 12), "HTTP/1.1 101") << head;
  // The accept value is the Base64 SHA-1 of the key sent above joined to the protocol's fixed
  // GUID, so the two strings must change together.
  EXPECT_NE(head.find("s3pPLMBiTxaQ9kYGzzhZRbK+xOo="), std::string::npos) << head;
  ASSERT_TRUE(client.Send(clientFrame(1, "hello")));
  std::string frame_head = client.ReadExactly(2);
  ASSERT_EQ(frame_head.size(), 2u);
  EXPECT_EQ(static_cast<unsigned char>(frame_head[0]), 0x81);
  // Server frames are unmasked, so the payload follows the length byte directly; "echo:hello"
  // makes that byte 10.
  std::string payload = client.ReadExactly(static_cast<unsigned char>(frame_head[1]) & 0x7f);
  EXPECT_EQ(payload, "echo:hello");
}

// Whether `openssl s_client` completes a handshake with these options.
bool handshakes(int port, const std::string& options) {
  std::string command =
      "openssl s_client -connect 127.0.0.1:" + std::to_string(port) + " " + options + " </dev/null >/dev/null 2>&1";
  int status = std::system(command.c_str());
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// TLS 1.2 offers forward-secret AEAD suites only; TLS 1.3 works. An RSA
// certificate shows that RSA key exchange is refused as well as CBC.
TEST(HttpsSuitesTest, Tls12RefusesCbcAndRsaKeyExchange) {
  TempDir dir;
  auto ecdsa = http::EnsureSelfSignedCertificate((dir.path() / "ec").string());
  ASSERT_TRUE(ecdsa) << ecdsa.error().message();
  const std::string rsa_cert = (dir.path() / "rsa-cert.pem").string();
  const std::string rsa_key = (dir.path() / "rsa-key.pem").string();
  ASSERT_EQ(std::system(("openssl req -x509 -newkey rsa:2048 -nodes -subj /CN=127.0.0.1 -days 1 -keyout " + rsa_key +
                         " -out " + rsa_cert + " >/dev/null 2>&1")
                            .c_str()),
            0);
  struct Case {
    std::string options;
    bool accepted;
  };
  const std::pair<http::CertificateFiles, std::vector<Case>> servers[] = {
      {http::CertificateFiles{.certificate_file = rsa_cert, .key_file = rsa_key},
       {{"-tls1_2 -cipher ECDHE-RSA-AES128-GCM-SHA256", true},
        {"-tls1_2 -cipher ECDHE-RSA-CHACHA20-POLY1305", true},
        {"-tls1_3", true},
        {"-tls1_2 -cipher AES128-GCM-SHA256", false},
        {"-tls1_2 -cipher AES256-GCM-SHA384", false},
        {"-tls1_2 -cipher AES128-SHA", false},
        {"-tls1_2 -cipher ECDHE-RSA-AES128-SHA", false},
        {"-tls1_2 -cipher ECDHE-RSA-AES256-SHA384", false},
        {"-tls1_2 -cipher DHE-RSA-AES128-GCM-SHA256", false},
        {"-tls1_1", false}}},
      {*ecdsa,
       {{"-tls1_2 -cipher ECDHE-ECDSA-AES256-GCM-SHA384", true},
        {"-tls1_3", true},
        {"-tls1_2 -cipher ECDHE-ECDSA-AES128-SHA", false},
        {"-tls1_2 -cipher ECDHE-ECDSA-AES128-SHA256", false}}},
  };
  for (const auto& [files, cases] : servers) {
    libvirtclient::StandByClient client;
    RunningServerOptions options;
    options.http.tls_cert_file = files.certificate_file;
    options.http.tls_key_file = files.key_file;
    RunningServer server(client, options);
    ASSERT_GT(server.port(), 0);
    for (const Case& c : cases) {
      EXPECT_EQ(handshakes(server.port(), c.options), c.accepted) << files.certificate_file << " " << c.options;
    }
  }
}

}  // namespace
}  // namespace tovik::server
