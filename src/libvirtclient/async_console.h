#pragma once

// A domain's serial console on a non-blocking libvirt stream driven by the
// libvirt event loop: no thread waits for its output. Output and the end
// arrive through callbacks on the event loop's thread; keystrokes are sent
// from any other thread.
//
//   auto console = client.OpenAsyncConsole(name);  // DomainsInterface
//   (*console)->Start({.output = ..., .ended = ...});
//   (*console)->Send("root\n");
//   (*console)->Close();

#include <functional>
#include <memory>
#include <optional>
#include <string_view>

#include "core/result.h"

namespace tovik::libvirtclient {

class AsyncConsole {
 public:
  struct Events {
    // Some bytes of the console's output (not cut to characters), in order.
    std::function<void(std::string_view bytes)> output;
    // Once, after the last output: nullopt at the stream's end (the domain
    // stopped), else the failure (of kind kUnavailable when the connection is
    // gone).
    std::function<void(std::optional<core::Error> failure)> ended;
  };

  virtual ~AsyncConsole() = default;
  // Starts the deliveries (once). Output written since the console opened
  // comes first. Neither callback may block; they may call Send but not Close.
  virtual core::Status Start(Events events) = 0;
  // Sends all the bytes; blocks while libvirt sends them.
  virtual core::Status Send(std::string_view bytes) = 0;
  // Ends the stream. When it returns no callback runs any more and none
  // will; later Sends fail. Safe to call more than once; not from a callback.
  virtual void Close() = 0;
};

}  // namespace tovik::libvirtclient
