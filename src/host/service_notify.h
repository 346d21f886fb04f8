#pragma once

// Messages to the service manager that started the process (systemd's
// notification protocol: one datagram of "KEY=value" lines to the unix socket
// named by NOTIFY_SOCKET), without linking libsystemd.

#include <chrono>
#include <string_view>

#include "core/result.h"

namespace tovik::host {

// Sends `state` ("READY=1", "STATUS=…", "WATCHDOG=1", several lines at once)
// to NOTIFY_SOCKET: a path, or an abstract name written with a leading '@'.
// Nothing to do (success) when the variable is unset.
core::Status NotifyServiceManager(std::string_view state);

// How often the service manager wants "WATCHDOG=1": WATCHDOG_USEC, when it is
// meant for this process (WATCHDOG_PID unset or ours); zero for no watchdog.
std::chrono::microseconds ServiceWatchdogInterval();

// Whether a service manager started the process (NOTIFY_SOCKET or
// INVOCATION_ID is set): there is then nobody to answer a prompt.
bool StartedByServiceManager();

}  // namespace tovik::host
