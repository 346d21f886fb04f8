/*
 * Writes to and closes a taken connection through whichever of its two streams is set, with the
 * deadline and the descriptor always on the socket at the bottom.
 */
#include "server/http/stream_socket.h"

#include <boost/asio/write.hpp>

#include <utility>

#include "server/http/transport.h"

namespace tovik::server::http {

namespace {

DeadlineSocket& lowest(TakenStream& taken) { return taken.tls ? taken.tls->next_layer() : *taken.plain; }

}  // namespace

StreamSocket::StreamSocket(std::shared_ptr<TakenStream> taken) : taken_(std::move(taken)) {}

StreamSocket::~StreamSocket() { Close(); }

bool StreamSocket::Write(std::string_view data, std::chrono::milliseconds limit) {
  if (closed_) return false;
  DeadlineSocket& socket = lowest(*taken_);
  // One deadline covers the whole write, however many partial writes it takes. After a false
  // return part of the data may already have been sent.
  socket.SetDeadline(Clock::now() + limit);
  boost::beast::error_code error;
  if (taken_->tls) {
    boost::asio::write(*taken_->tls, boost::asio::buffer(data.data(), data.size()), error);
  } else {
    boost::asio::write(socket, boost::asio::buffer(data.data(), data.size()), error);
  }
  return !error;
}

int StreamSocket::fd() { return lowest(*taken_).socket().native_handle(); }

void StreamSocket::Close() {
  // Lets the destructor run after an explicit Close without closing twice.
  if (closed_) return;
  closed_ = true;
  try {
    CloseSocket(lowest(*taken_));
  } catch (...) {
    // Closing cannot fail in a way that matters now.
  }
}

}  // namespace tovik::server::http
