#include "libvirtclient/console_stream.h"

#include <libvirt/virterror.h>

#include "libvirtclient/errors.h"

namespace tovik::libvirtclient {

core::Status ConsoleStream::Open(virDomainPtr domain, virStreamPtr stream) {
  if (virDomainOpenConsole(domain, nullptr, stream, 0) < 0) return LastError();
  return {};
}

core::Result<std::size_t> ConsoleStream::Receive(char* buffer, std::size_t size) {
  virStreamPtr stream = nullptr;
  {
    std::lock_guard lock(mutex_);
    if (aborted_) return core::Error("console stream aborted");
    stream = stream_.get();
  }
  int count = virStreamRecv(stream, buffer, size);
  if (count < 0) return count == -2 ? core::Error("console stream would block") : LastError();
  return static_cast<std::size_t>(count);
}

core::Status ConsoleStream::Send(const char* data, std::size_t size) {
  std::lock_guard lock(mutex_);
  std::size_t sent = 0;
  while (sent < size) {
    if (aborted_) return core::Error("console stream aborted");
    int count = virStreamSend(stream_.get(), data + sent, size - sent);
    if (count < 0) return LastError();
    sent += static_cast<std::size_t>(count);
  }
  return {};
}

void ConsoleStream::Abort() {
  std::lock_guard lock(mutex_);
  if (aborted_) return;
  aborted_ = true;
  if (virStreamAbort(stream_.get()) < 0) virResetLastError();
}

void ConsoleStream::Release() {
  std::lock_guard lock(mutex_);
  stream_.reset();
}

}  // namespace tovik::libvirtclient
