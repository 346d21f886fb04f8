#pragma once

// The byte stream under one connection: plain TCP or TLS over the deadline
// socket, seen by the connection through one interface.

#include <boost/asio/ssl/context.hpp>
#include <boost/asio/ssl/stream.hpp>

#include <array>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include "server/http/deadline_socket.h"
#include "server/http/io_runner.h"
#include "server/http/tls_context.h"

namespace tovik::server::http {

using TlsStream = boost::asio::ssl::stream<DeadlineSocket>;

// A connection handed over to a WebSocket session: its stream (plain or
// TLS, exactly one set), the bytes read past the request, the I/O thread,
// and where its blocking work goes (the server's worker pool).
struct TakenStream {
  std::optional<DeadlineSocket> plain;
  std::unique_ptr<TlsStream> tls;
  std::string unread;
  std::shared_ptr<IoRunner> runner;
  std::function<void(std::function<void()>)> offload;
};

class Transport {
 public:
  static std::unique_ptr<Transport> Plain(DeadlineSocket socket);
  static std::unique_ptr<Transport> Tls(DeadlineSocket socket, boost::asio::ssl::context& context);
  virtual ~Transport() = default;

  using Done = std::function<void(boost::beast::error_code)>;
  using ReadDone = std::function<void(boost::beast::error_code, std::size_t)>;

  virtual bool secure() const = 0;
  virtual DeadlineSocket& socket() = 0;
  // The server side of the TLS handshake (nothing for plain TCP), blocking
  // until the socket's deadline or on the socket's I/O thread.
  virtual boost::beast::error_code Handshake() = 0;
  virtual void AsyncHandshake(Done done) = 0;
  virtual std::size_t ReadSome(void* data, std::size_t size, boost::beast::error_code& error) = 0;
  // Some bytes into data, on the socket's I/O thread (cancel the socket to end it).
  virtual void AsyncReadSome(void* data, std::size_t size, ReadDone done) = 0;
  // Writes from the pieces in order; TLS gathers small pieces into one record.
  virtual std::size_t WriteSomeGathered(std::span<const iovec> parts, boost::beast::error_code& error) = 0;
  // Whether bytes already decrypted wait inside the stream.
  virtual bool HasBuffered() const = 0;
  // Moves the stream into a WebSocket session's hands; this object is then empty.
  virtual void MoveInto(TakenStream& taken) = 0;
};

// Beast's view of a transport (a synchronous read and write stream).
class TransportStream {
 public:
  using executor_type = DeadlineSocket::executor_type;
  explicit TransportStream(Transport& transport) : transport_(&transport) {}
  executor_type get_executor() { return transport_->socket().get_executor(); }

  template <typename MutableBuffers>
  std::size_t read_some(const MutableBuffers& buffers, boost::beast::error_code& error) {
    for (auto it = boost::asio::buffer_sequence_begin(buffers); it != boost::asio::buffer_sequence_end(buffers); ++it) {
      boost::asio::mutable_buffer buffer(*it);
      if (buffer.size() > 0) return transport_->ReadSome(buffer.data(), buffer.size(), error);
    }
    error = {};
    return 0;
  }
  template <typename MutableBuffers>
  std::size_t read_some(const MutableBuffers& buffers) {
    boost::beast::error_code error;
    std::size_t bytes = read_some(buffers, error);
    if (error) throw boost::system::system_error(error);
    return bytes;
  }
  template <typename ConstBuffers>
  std::size_t write_some(const ConstBuffers& buffers, boost::beast::error_code& error) {
    std::array<iovec, kGatherParts> parts;
    const std::size_t count = GatherParts(buffers, parts);
    return transport_->WriteSomeGathered(std::span<const iovec>(parts.data(), count), error);
  }
  template <typename ConstBuffers>
  std::size_t write_some(const ConstBuffers& buffers) {
    boost::beast::error_code error;
    std::size_t bytes = write_some(buffers, error);
    if (error) throw boost::system::system_error(error);
    return bytes;
  }

 private:
  Transport* transport_;
};

}  // namespace tovik::server::http
