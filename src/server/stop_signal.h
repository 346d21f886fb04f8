#pragma once

// SIGINT and SIGTERM (stop) and SIGHUP (reload) for the waiting thread: the
// handler only records the signal and posts a semaphore (async-signal-safe).

namespace tovik::server {

enum class ServerSignal { kStop, kReload };

// Installs the handlers for SIGINT, SIGTERM and SIGHUP (once per process).
void SubscribeStopSignals();

// A write to a socket or pipe whose reader has gone fails with EPIPE instead
// of ending the process. libvirt's client writes to the daemon's socket with
// plain write(2), so a daemon that stops while a call is on its way would
// otherwise take the server down with it. Programs the server starts get
// the default action back (host::RunHostProgram).
void IgnoreBrokenPipes();

// Blocks until a subscribed signal has arrived. A pending stop is returned
// before a pending reload, and reloads asked for while one waits are one.
ServerSignal WaitForServerSignal();

}  // namespace tovik::server
