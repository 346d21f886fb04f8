#pragma once

// The serial console of a running domain through libvirt
// (virDomainOpenConsole on a non-blocking virStream), for tests that wait for
// guest output or type into the guest.
//
//   auto console = ConsoleSession::Open(connection, domain);
//   auto seen = console->WaitFor("login:", std::chrono::seconds(60));
//   console->Send("root\n");
//
// The connection must come from OpenSystemConnection (the stream needs the
// libvirt event loop). Output printed before Open is not seen: start the
// domain with TestDomain::StartWithConsole to miss nothing.

#include <libvirt/libvirt.h>

#include <chrono>
#include <string>
#include <string_view>

#include "core/result.h"
#include "libvirtclient/handles.h"

namespace tovik::testsupport {

class ConsoleSession {
 public:
  static core::Result<ConsoleSession> Open(virConnectPtr connection, virDomainPtr domain);

  ConsoleSession(ConsoleSession&&) noexcept = default;
  ConsoleSession& operator=(ConsoleSession&&) noexcept;
  ConsoleSession(const ConsoleSession&) = delete;
  ConsoleSession& operator=(const ConsoleSession&) = delete;
  ~ConsoleSession();  // aborts the stream

  // Reads until `text` occurs in what was read since the last successful
  // WaitFor (or since Open). Gives that output; on timeout, end of stream or
  // error an Error that quotes the last output read.
  core::Result<std::string> WaitFor(std::string_view text, std::chrono::milliseconds timeout);
  core::Status Send(std::string_view text);

  // Everything read since Open.
  const std::string& transcript() const { return transcript_; }

 private:
  explicit ConsoleSession(libvirtclient::StreamPtr stream) : stream_(std::move(stream)) {}
  // One non-blocking read into the transcript: bytes read, 0 for nothing yet,
  // or an error at end of stream.
  core::Result<std::size_t> readAvailable();

  libvirtclient::StreamPtr stream_;
  std::string transcript_;
  std::size_t unmatched_from_ = 0;  // WaitFor looks from here on
};

}  // namespace tovik::testsupport
