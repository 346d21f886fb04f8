#pragma once

// The request body type of the connection's parser. Like Beast's
// buffer_body, body bytes are copied into the buffer set before each read;
// with `spans` set instead, they are not copied at all: each run of body
// bytes is noted as a view into the bytes given to the parser (so a body
// received in large reads reaches its receiver without a copy).

#include <boost/asio/buffer.hpp>
#include <boost/beast/core/error.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/optional.hpp>

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

namespace tovik::server::http {

struct PieceBody {
  struct value_type {
    char* data = nullptr;
    std::size_t size = 0;
    std::vector<std::string_view>* spans = nullptr;
  };

  class reader {
   public:
    template <bool isRequest, class Fields>
    reader(boost::beast::http::header<isRequest, Fields>& /*header*/, value_type& body) : body_(body) {}

    void init(const boost::optional<std::uint64_t>& /*length*/, boost::beast::error_code& error) { error = {}; }

    template <class ConstBufferSequence>
    std::size_t put(const ConstBufferSequence& buffers, boost::beast::error_code& error) {
      error = {};
      std::size_t taken = 0;
      for (auto it = boost::asio::buffer_sequence_begin(buffers); it != boost::asio::buffer_sequence_end(buffers);
           ++it) {
        boost::asio::const_buffer piece(*it);
        if (body_.spans != nullptr) {
          if (piece.size() > 0) body_.spans->emplace_back(static_cast<const char*>(piece.data()), piece.size());
          taken += piece.size();
          continue;
        }
        const std::size_t copied = boost::asio::buffer_copy(boost::asio::buffer(body_.data, body_.size), piece);
        body_.data += copied;
        body_.size -= copied;
        taken += copied;
        if (copied < piece.size()) {
          error = boost::beast::http::error::need_buffer;
          return taken;
        }
      }
      return taken;
    }

    void finish(boost::beast::error_code& error) { error = {}; }

   private:
    value_type& body_;
  };
};

}  // namespace tovik::server::http
