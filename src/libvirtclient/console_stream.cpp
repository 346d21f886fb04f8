/*
 * Carries a console's bytes over a libvirt stream so that one thread can sit in Receive while
 * another calls Close. Receive waits in libvirt with the mutex released and announces itself
 * through receiving_. Close sets closed_, aborts the stream and then waits for that flag to clear
 * before it frees the handle.
 */
#include "libvirtclient/console_stream.h"

#include <libvirt/virterror.h>

#include "libvirtclient/client_interface.h"
#include "libvirtclient/errors.h"

namespace tovik::libvirtclient {

core::Result<std::unique_ptr<ByteChannel>> ConsoleStream::Open(virConnectPtr connection, virDomainPtr domain) {
  StreamPtr stream(virStreamNew(connection, 0));
  if (!stream) return LastError().Wrap(kCreateStreamContext);
  if (virDomainOpenConsole(domain, nullptr, stream.get(), 0) < 0) return LastError().Wrap(kOpenConsoleContext);
  return std::unique_ptr<ByteChannel>(std::make_unique<ConsoleStream>(std::move(stream)));
}

core::Result<std::size_t> ConsoleStream::Receive(char* buffer, std::size_t size) {
  virStreamPtr stream = nullptr;
  {
    std::lock_guard lock(mutex_);
    if (closed_) return core::Error("console stream aborted");
    // The raw pointer stays valid after unlocking because receiving_ is set in the same locked
    // section, and Close does not reset stream_ while it is true.
    stream = stream_.get();
    receiving_ = true;
  }
  int count = virStreamRecv(stream, buffer, size);
  core::Result<std::size_t> received = count >= 0 ? core::Result<std::size_t>(static_cast<std::size_t>(count))
                                       : count == -2
                                           ? core::Result<std::size_t>(core::Error("console stream would block"))
                                           : core::Result<std::size_t>(LastError());
  {
    std::lock_guard lock(mutex_);
    receiving_ = false;
  }
  receive_left_.notify_all();
  return received;
}

core::Status ConsoleStream::Send(const char* data, std::size_t size) {
  std::lock_guard lock(mutex_);
  std::size_t sent = 0;
  while (sent < size) {
    if (closed_) return core::Error("console stream aborted");
    // A call may take only part of the data: of 10 bytes with 4 accepted, the next one starts at
    // data + 4 with 6 left.
    int count = virStreamSend(stream_.get(), data + sent, size - sent);
    if (count < 0) return LastError();
    sent += static_cast<std::size_t>(count);
  }
  return {};
}

void ConsoleStream::Close() {
  std::unique_lock lock(mutex_);
  // A second Close skips the abort, since stream_ may already be null by then.
  if (!closed_) {
    closed_ = true;
    // Wakes a receive blocked in virStreamRecv.
    if (virStreamAbort(stream_.get()) < 0) virResetLastError();
  }
  receive_left_.wait(lock, [this] { return !receiving_; });
  stream_.reset();
}

}  // namespace tovik::libvirtclient
