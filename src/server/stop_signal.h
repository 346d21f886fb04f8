#pragma once

// SIGINT and SIGTERM as a queue with room for one signal: the handler only
// posts a semaphore (async-signal-safe); the waiting thread takes it.

namespace tovik::server {

// Installs the handlers for SIGINT and SIGTERM (once per process).
void SubscribeStopSignals();

// Blocks until a subscribed signal has arrived; returns its number.
int WaitForStopSignal();

}  // namespace tovik::server
