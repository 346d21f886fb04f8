#pragma once

// The console WebSocket sessions open in the process.

#include <cstddef>

namespace tovik::server {

std::size_t OpenConsoleSessions();

// Counts one session for its lifetime.
class ConsoleSessionCount {
 public:
  ConsoleSessionCount();
  ~ConsoleSessionCount();
  ConsoleSessionCount(const ConsoleSessionCount&) = delete;
  ConsoleSessionCount& operator=(const ConsoleSessionCount&) = delete;
};

}  // namespace tovik::server
