#pragma once

// The AsyncConsole of a libvirt domain.

#include <memory>

#include "core/result.h"
#include "libvirtclient/async_console.h"
#include "libvirtclient/handles.h"

namespace tovik::libvirtclient {

// The domain's first console on a new non-blocking stream of `connection`
// (virDomainOpenConsole, no device name, flags 0); its events need the
// libvirt event loop (StartEventLoop before the connection opened). Errors:
// "failed to create stream: <cause>", "failed to open console: <cause>".
core::Result<std::unique_ptr<AsyncConsole>> OpenAsyncConsoleStream(virConnectPtr connection, virDomainPtr domain);

}  // namespace tovik::libvirtclient
