#include "host/service_notify.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <string>

#include "core/system_error_text.h"
#include "core/unique_fd.h"

namespace tovik::host {

namespace {

std::string variable(const char* name) {
  const char* value = std::getenv(name);
  return value == nullptr ? std::string() : std::string(value);
}

// A positive decimal number, or zero.
long long positiveNumber(const std::string& text) {
  long long value = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size() || value < 0) return 0;
  return value;
}

}  // namespace

core::Status NotifyServiceManager(std::string_view state) {
  const std::string target = variable("NOTIFY_SOCKET");
  if (target.empty()) return {};
  if ((target[0] != '/' && target[0] != '@') || target.size() >= sizeof(sockaddr_un::sun_path)) {
    return core::Error("notify service manager: unusable NOTIFY_SOCKET " + target);
  }
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::memcpy(address.sun_path, target.data(), target.size());
  if (target[0] == '@') address.sun_path[0] = '\0';
  const auto length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + target.size());
  core::UniqueFd socket(::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0));
  if (socket.get() < 0) return core::Error("notify service manager: socket: " + core::SystemErrorText(errno));
  if (::sendto(socket.get(), state.data(), state.size(), MSG_NOSIGNAL, reinterpret_cast<const sockaddr*>(&address),
               length) < 0) {
    return core::Error("notify service manager: send to " + target + ": " + core::SystemErrorText(errno));
  }
  return {};
}

std::chrono::microseconds ServiceWatchdogInterval() {
  const std::string pid = variable("WATCHDOG_PID");
  if (!pid.empty() && positiveNumber(pid) != ::getpid()) return std::chrono::microseconds(0);
  return std::chrono::microseconds(positiveNumber(variable("WATCHDOG_USEC")));
}

bool StartedByServiceManager() { return !variable("NOTIFY_SOCKET").empty() || !variable("INVOCATION_ID").empty(); }

}  // namespace tovik::host
