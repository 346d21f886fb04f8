#pragma once

// A two-way byte channel shared by one receiving and one sending task, such as
// a VM's serial console.

#include <cstddef>

#include "core/result.h"

namespace tovik::libvirtclient {

class ByteChannel {
 public:
  virtual ~ByteChannel() = default;
  // Bytes received into the buffer; 0 at the end of the stream.
  virtual core::Result<std::size_t> Receive(char* buffer, std::size_t size) = 0;
  // Sends all bytes.
  virtual core::Status Send(const char* data, std::size_t size) = 0;
  // Ends the channel from any task: a pending Receive returns with an error,
  // and once the receiving task has left it the underlying stream is
  // released; every later Receive and Send fails. Safe to call more than once.
  virtual void Close() = 0;
};

}  // namespace tovik::libvirtclient
