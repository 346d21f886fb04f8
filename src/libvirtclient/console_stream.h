#pragma once

// A domain's serial console over a blocking libvirt stream.

#include <condition_variable>
#include <cstddef>
#include <memory>
#include <mutex>

#include "core/result.h"
#include "libvirtclient/byte_channel.h"
#include "libvirtclient/handles.h"

namespace tovik::libvirtclient {

class ConsoleStream final : public ByteChannel {
 public:
  // The domain's first console on a new stream of `connection`
  // (virDomainOpenConsole, no device name, flags 0). Errors: "failed to create
  // stream: <cause>", "failed to open console: <cause>".
  static core::Result<std::unique_ptr<ByteChannel>> Open(virConnectPtr connection, virDomainPtr domain);

  explicit ConsoleStream(StreamPtr stream) : stream_(std::move(stream)) {}

  core::Result<std::size_t> Receive(char* buffer, std::size_t size) override;
  core::Status Send(const char* data, std::size_t size) override;
  void Close() override;

 private:
  std::mutex mutex_;  // guards the fields below; never held across virStreamRecv
  std::condition_variable receive_left_;
  StreamPtr stream_;
  bool closed_ = false;
  bool receiving_ = false;
};

}  // namespace tovik::libvirtclient
