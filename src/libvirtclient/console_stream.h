#pragma once

// A domain's serial console over a blocking libvirt stream, shared by one
// receiving and one sending task.

#include <libvirt/libvirt.h>

#include <cstddef>
#include <mutex>

#include "core/result.h"
#include "libvirtclient/handles.h"

namespace tovik::libvirtclient {

// A two-way byte channel: one task receives while another sends.
class ByteChannel {
 public:
  virtual ~ByteChannel() = default;
  // Bytes received into the buffer; 0 at the end of the stream.
  virtual core::Result<std::size_t> Receive(char* buffer, std::size_t size) = 0;
  // Sends all bytes.
  virtual core::Status Send(const char* data, std::size_t size) = 0;
};

class ConsoleStream final : public ByteChannel {
 public:
  // Opens the domain's first console onto the stream (virDomainOpenConsole,
  // no device name, flags 0); the error is libvirt's.
  static core::Status Open(virDomainPtr domain, virStreamPtr stream);

  explicit ConsoleStream(StreamPtr stream) : stream_(std::move(stream)) {}

  core::Result<std::size_t> Receive(char* buffer, std::size_t size) override;
  core::Status Send(const char* data, std::size_t size) override;

  // Aborts the stream (once): a pending Receive returns with an error, every
  // later Send fails without touching the stream.
  void Abort();
  // Releases the stream after Abort; call it only when no Receive is running.
  void Release();

 private:
  std::mutex mutex_;  // guards `stream_` against Send racing Abort/Release
  StreamPtr stream_;
  bool aborted_ = false;
};

}  // namespace tovik::libvirtclient
