#pragma once

// WebSocketStream over Beast's websocket::stream<Next>, included only by the
// file that instantiates it for one kind of stream.

#include <boost/asio/buffer.hpp>
#include <boost/beast/websocket.hpp>

#include <chrono>
#include <utility>

#include "server/http/websocket_stream.h"

namespace tovik::server::http {

template <typename Next>
class BeastWebSocketStream final : public WebSocketStream {
 public:
  BeastWebSocketStream(Next next, const WebSocketOptions& options) : stream_(std::move(next)) {
    namespace websocket = boost::beast::websocket;
    auto idle = options.ping_interval.count() > 0
                    ? std::chrono::duration_cast<std::chrono::steady_clock::duration>(options.ping_interval * 2)
                    : websocket::stream_base::none();
    stream_.set_option(
        websocket::stream_base::timeout{websocket::stream_base::none(), idle, options.ping_interval.count() > 0});
    stream_.read_message_max(0);
    stream_.auto_fragment(false);
  }

  void AsyncAccept(std::string_view request_head, Done done) override {
    stream_.async_accept(boost::asio::buffer(request_head.data(), request_head.size()), std::move(done));
  }

  void AsyncRead(boost::beast::flat_buffer& buffer, ReadDone done) override {
    stream_.async_read(buffer, [this, done = std::move(done)](boost::beast::error_code failed, std::size_t bytes) {
      done(failed, bytes, stream_.got_text());
    });
  }

  void AsyncWrite(std::string_view data, bool text, Done done) override {
    stream_.text(text);
    stream_.async_write(boost::asio::buffer(data.data(), data.size()),
                        [done = std::move(done)](boost::beast::error_code failed, std::size_t) { done(failed); });
  }

  void AsyncClose(Done done) override {
    stream_.async_close(boost::beast::websocket::close_code::normal, std::move(done));
  }

  void CloseSocket() override { http::CloseSocket(boost::beast::get_lowest_layer(stream_)); }

 private:
  boost::beast::websocket::stream<Next> stream_;
};

}  // namespace tovik::server::http
