#include "server/http/transport.h"

#include <openssl/ssl.h>

#include <cstring>

#include <boost/asio/ssl/error.hpp>

namespace tovik::server::http {

namespace ssl = boost::asio::ssl;

namespace {

constexpr const char* kTls12Suites =
    "ECDHE-ECDSA-AES128-GCM-SHA256:ECDHE-RSA-AES128-GCM-SHA256:ECDHE-ECDSA-AES256-GCM-SHA384:"
    "ECDHE-RSA-AES256-GCM-SHA384:ECDHE-ECDSA-CHACHA20-POLY1305:ECDHE-RSA-CHACHA20-POLY1305";

}  // namespace

IoRunner::IoRunner()
    : io_(std::make_shared<boost::asio::io_context>(1)),
      work_(io_->get_executor()),
      thread_([io = io_] { io->run(); }) {}

IoRunner::~IoRunner() {
  work_.reset();
  io_->stop();
  // The last holder may be a handler that runs on the thread itself.
  if (thread_.get_id() == std::this_thread::get_id()) {
    thread_.detach();
  } else if (thread_.joinable()) {
    thread_.join();
  }
}

namespace {

class PlainTransport final : public Transport {
 public:
  explicit PlainTransport(DeadlineSocket socket) : socket_(std::move(socket)) {}
  bool secure() const override { return false; }
  DeadlineSocket& socket() override { return *socket_; }
  boost::beast::error_code Handshake() override { return {}; }
  void AsyncHandshake(Done done) override { done({}); }
  std::size_t ReadSome(void* data, std::size_t size, boost::beast::error_code& error) override {
    return socket_->ReadSome(data, size, error);
  }
  void AsyncReadSome(void* data, std::size_t size, ReadDone done) override {
    socket_->socket().async_read_some(boost::asio::buffer(data, size), std::move(done));
  }
  std::size_t WriteSomeGathered(std::span<const iovec> parts, boost::beast::error_code& error) override {
    return socket_->WriteSomeGathered(parts, error);
  }
  bool HasBuffered() const override { return false; }
  void MoveInto(TakenStream& taken) override { taken.plain.emplace(std::move(*socket_)); }

 private:
  std::optional<DeadlineSocket> socket_;
};

class TlsTransport final : public Transport {
 public:
  TlsTransport(DeadlineSocket socket, ssl::context& context)
      : stream_(std::make_unique<TlsStream>(std::move(socket), context)) {}
  bool secure() const override { return true; }
  DeadlineSocket& socket() override { return stream_->next_layer(); }
  boost::beast::error_code Handshake() override {
    boost::beast::error_code error;
    stream_->handshake(ssl::stream_base::server, error);
    return error;
  }
  void AsyncHandshake(Done done) override { stream_->async_handshake(ssl::stream_base::server, std::move(done)); }
  std::size_t ReadSome(void* data, std::size_t size, boost::beast::error_code& error) override {
    return stream_->read_some(boost::asio::buffer(data, size), error);
  }
  void AsyncReadSome(void* data, std::size_t size, ReadDone done) override {
    stream_->async_read_some(boost::asio::buffer(data, size), std::move(done));
  }
  // A record per piece would send a reply's headers as many small records:
  // pieces that fit together in one record are copied into it first.
  std::size_t WriteSomeGathered(std::span<const iovec> parts, boost::beast::error_code& error) override {
    std::size_t gathered = 0;
    std::size_t count = 0;
    if (!record_) record_ = std::make_unique<Record>();
    while (count < parts.size() && gathered + parts[count].iov_len <= record_->size()) {
      std::memcpy(record_->data() + gathered, parts[count].iov_base, parts[count].iov_len);
      gathered += parts[count++].iov_len;
    }
    if (count > 1) return stream_->write_some(boost::asio::buffer(record_->data(), gathered), error);
    error = {};
    if (parts.empty()) return 0;
    return stream_->write_some(boost::asio::buffer(parts[0].iov_base, parts[0].iov_len), error);
  }
  bool HasBuffered() const override { return SSL_pending(stream_->native_handle()) > 0; }
  void MoveInto(TakenStream& taken) override { taken.tls = std::move(stream_); }

 private:
  std::unique_ptr<TlsStream> stream_;
  using Record = std::array<char, 16384>;  // one TLS record's worth of plaintext
  std::unique_ptr<Record> record_;         // from the first reply on: a silent connection has none
};

}  // namespace

std::unique_ptr<Transport> Transport::Plain(DeadlineSocket socket) {
  return std::make_unique<PlainTransport>(std::move(socket));
}

std::unique_ptr<Transport> Transport::Tls(DeadlineSocket socket, ssl::context& context) {
  return std::make_unique<TlsTransport>(std::move(socket), context);
}

core::Result<std::shared_ptr<ssl::context>> LoadTlsContext(const std::string& certificate_file,
                                                           const std::string& key_file) {
  auto context = std::make_shared<ssl::context>(ssl::context::tls_server);
  context->set_options(ssl::context::default_workarounds | ssl::context::no_sslv2 | ssl::context::no_sslv3 |
                       ssl::context::no_tlsv1 | ssl::context::no_tlsv1_1 | ssl::context::single_dh_use);
  // TLS 1.2 only with forward-secret AEAD suites (no RSA key exchange, no
  // CBC); TLS 1.3 with its own (all AEAD).
  SSL_CTX_set_min_proto_version(context->native_handle(), TLS1_2_VERSION);
  SSL_CTX_set_options(context->native_handle(), SSL_OP_NO_COMPRESSION | SSL_OP_NO_RENEGOTIATION);
  // An idle connection gives its record buffers back.
  SSL_CTX_set_mode(context->native_handle(), SSL_MODE_RELEASE_BUFFERS);
  if (SSL_CTX_set_cipher_list(context->native_handle(), kTls12Suites) != 1) {
    return core::Error("TLS cipher suites not available");
  }
  boost::beast::error_code error;
  context->use_certificate_chain_file(certificate_file, error);
  if (error) return core::Error("load TLS certificate " + certificate_file + ": " + error.message());
  context->use_private_key_file(key_file, ssl::context::pem, error);
  if (error) return core::Error("load TLS key " + key_file + ": " + error.message());
  if (SSL_CTX_check_private_key(context->native_handle()) != 1) {
    return core::Error("TLS key " + key_file + " does not match certificate " + certificate_file);
  }
  return context;
}

}  // namespace tovik::server::http
