#include "cmd/console.h"

#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <iostream>
#include <memory>
#include <mutex>
#include <thread>

#include "cmd/vm_name.h"
#include "core/unique_fd.h"
#include "libvirtclient/client.h"

namespace tovik::cmd {

namespace {

// The completion signals of the two copy tasks.
class Completion {
 public:
  void Stopped(bool receiver) {
    std::lock_guard lock(mutex_);
    (receiver ? receiver_stopped_ : sender_stopped_) = true;
    changed_.notify_all();
  }
  void WaitForFirst() {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [this] { return receiver_stopped_ || sender_stopped_; });
  }
  void WaitForReceiver() {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [this] { return receiver_stopped_; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool receiver_stopped_ = false;
  bool sender_stopped_ = false;
};

// Both tasks run until the first stops; then the channel is closed, which
// wakes the receiver and releases the stream once the receiver has left it.
// The sender may stay blocked on standard input: any later send fails without
// touching the stream, and the task ends with the process.
void attach(std::unique_ptr<libvirtclient::ByteChannel> console) {
  std::shared_ptr<libvirtclient::ByteChannel> channel = std::move(console);
  auto completion = std::make_shared<Completion>();
  std::thread([channel, completion] {
    CopyGuestToTerminal(*channel, STDOUT_FILENO);
    completion->Stopped(true);
  }).detach();
  std::thread([channel, completion] {
    CopyTerminalToGuest(STDIN_FILENO, *channel);
    completion->Stopped(false);
  }).detach();
  completion->WaitForFirst();
  channel->Close();
  completion->WaitForReceiver();
}

void printConnecting(const std::string& name) {
  std::cout << "Connecting to serial console for VM '" << name << "'...\n"
            << "Press Ctrl+] to exit the console\n\n"
            << std::flush;
}

}  // namespace

void CopyGuestToTerminal(libvirtclient::ByteChannel& channel, int output_fd) {
  char buffer[kConsoleBufferSize];
  for (;;) {
    auto count = channel.Receive(buffer, sizeof buffer);
    if (!count || *count == 0) return;
    (void)core::WriteAll(output_fd, std::string_view(buffer, *count), "standard output");  // errors ignored
  }
}

void CopyTerminalToGuest(int input_fd, libvirtclient::ByteChannel& channel) {
  char buffer[kConsoleBufferSize];
  for (;;) {
    ssize_t count = ::read(input_fd, buffer, sizeof buffer);
    if (count < 0 && errno == EINTR) continue;
    if (count <= 0) return;
    const char* exit_byte = static_cast<const char*>(std::memchr(buffer, kConsoleExitByte, count));
    std::size_t sendable = exit_byte == nullptr ? static_cast<std::size_t>(count) : exit_byte - buffer;
    if (sendable > 0 && !channel.Send(buffer, sendable)) return;
    if (exit_byte != nullptr) return;
  }
}

CommandStatus RunConsole(const Invocation& invocation, libvirtclient::Client& client) {
  const std::string name = VMNameArgument(invocation);
  auto console = client.OpenConsole(name);
  if (!console) {
    const core::Error& error = console.error();
    if (error.context() == libvirtclient::kLookupDomainContext) {
      if (error.kind() == core::ErrorKind::kNotFound)
        return CommandStatus::Reported("Error: VM '" + name + "' not found\n");
      return CommandStatus::Fatal("Failed to lookup domain", error);
    }
    // The domain was found: the greeting comes before the failure, as it
    // does before an attachment.
    printConnecting(name);
    if (error.context() == libvirtclient::kCreateStreamContext) {
      return CommandStatus::Fatal("Failed to create stream", error);
    }
    return CommandStatus::Fatal("Failed to open console: " + std::string(error.cause()));
  }
  printConnecting(name);
  attach(std::move(console).value());
  return CommandStatus::Success();
}

}  // namespace tovik::cmd
