/*
 * Polls a non-blocking libvirt stream to read and type on a domain's serial console. Open binds
 * the stream to the console; WaitFor alternates between searching the transcript and pulling in
 * more bytes through readAvailable, while Send pushes bytes the other way. Reading appends to the
 * transcript, and unmatched_from_ marks how far earlier matches have used it up, so successive
 * waits follow the guest's output in order.
 */
#include "support/console_session.h"

#include <array>
#include <thread>

#include "libvirtclient/errors.h"

namespace tovik::testsupport {

namespace {

constexpr auto kPollInterval = std::chrono::milliseconds(20);
constexpr std::size_t kQuotedTail = 600;

std::string tail(const std::string& text) {
  return text.size() <= kQuotedTail ? text : "..." + text.substr(text.size() - kQuotedTail);
}

void abortStream(virStreamPtr stream) {
  if (stream != nullptr) virStreamAbort(stream);
}

}  // namespace

core::Result<ConsoleSession> ConsoleSession::Open(virConnectPtr connection, virDomainPtr domain) {
  libvirtclient::StreamPtr stream(virStreamNew(connection, VIR_STREAM_NONBLOCK));
  if (!stream) return libvirtclient::LastError().Wrap("new console stream");
  // The force flag takes the console over from another client that still holds it.
  if (virDomainOpenConsole(domain, nullptr, stream.get(), VIR_DOMAIN_CONSOLE_FORCE) < 0) {
    // The error is fetched before the abort, which is a libvirt call itself and could replace the
    // last error.
    core::Error error = libvirtclient::LastError().Wrap("open console");
    abortStream(stream.get());
    return error;
  }
  return ConsoleSession(std::move(stream));
}

ConsoleSession& ConsoleSession::operator=(ConsoleSession&& other) noexcept {
  if (this != &other) {
    abortStream(stream_.get());
    stream_ = std::move(other.stream_);
    transcript_ = std::move(other.transcript_);
    unmatched_from_ = other.unmatched_from_;
  }
  return *this;
}

ConsoleSession::~ConsoleSession() { abortStream(stream_.get()); }

core::Result<std::size_t> ConsoleSession::readAvailable() {
  std::array<char, 4096> buffer{};
  int received = virStreamRecv(stream_.get(), buffer.data(), buffer.size());
  // -2 means that a non-blocking stream has nothing to give yet, while 0 is the end of the stream.
  if (received == -2) return std::size_t{0};
  if (received == 0) return core::Error("console stream ended");
  if (received < 0) return libvirtclient::LastError().Wrap("read console");
  transcript_.append(buffer.data(), static_cast<std::size_t>(received));
  return static_cast<std::size_t>(received);
}

core::Result<std::string> ConsoleSession::WaitFor(std::string_view text, std::chrono::milliseconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    // Searching comes before reading, since one read can bring more than one awaited text. With
    // "login: root# " in the transcript, waiting for "login:" moves unmatched_from_ to 6, and a
    // wait for "# " then returns " root# " without a read.
    std::size_t found = transcript_.find(text, unmatched_from_);
    if (found != std::string::npos) {
      std::size_t end = found + text.size();
      std::string output = transcript_.substr(unmatched_from_, end - unmatched_from_);
      unmatched_from_ = end;
      return output;
    }
    if (std::chrono::steady_clock::now() >= deadline) {
      return core::Error("console: no \"" + std::string(text) + "\" within " + std::to_string(timeout.count()) +
                         " ms; last output: " + tail(transcript_.substr(unmatched_from_)));
    }
    auto read = readAvailable();
    if (!read)
      return read.error().Wrap("console: waiting for \"" + std::string(text) +
                               "\"; last output: " + tail(transcript_.substr(unmatched_from_)));
    // The pause applies only when nothing arrived, so a burst of output is drained at full speed.
    if (read.value() == 0) std::this_thread::sleep_for(kPollInterval);
  }
}

core::Status ConsoleSession::Send(std::string_view text) {
  while (!text.empty()) {
    int sent = virStreamSend(stream_.get(), text.data(), text.size());
    if (sent == -2) {
      std::this_thread::sleep_for(kPollInterval);
      continue;
    }
    if (sent < 0) return libvirtclient::LastError().Wrap("write console");
    // The stream may accept only part of the text; the rest goes out on the next pass.
    text.remove_prefix(static_cast<std::size_t>(sent));
  }
  return {};
}

}  // namespace tovik::testsupport
