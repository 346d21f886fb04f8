#pragma once

// SIGINT and SIGTERM (stop) and SIGHUP (reload) for the waiting thread: the
// handler only records the signal and posts a semaphore (async-signal-safe).

namespace tovik::server {

enum class ServerSignal { kStop, kReload };

// Installs the handlers for SIGINT, SIGTERM and SIGHUP (once per process).
void SubscribeStopSignals();

// Blocks until a subscribed signal has arrived. A pending stop is returned
// before a pending reload, and reloads asked for while one waits are one.
ServerSignal WaitForServerSignal();

}  // namespace tovik::server
