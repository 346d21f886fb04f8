#include "server/console/console_count.h"

#include <atomic>

namespace tovik::server {

namespace {
std::atomic<std::size_t> open_sessions{0};
}  // namespace

std::size_t OpenConsoleSessions() { return open_sessions.load(); }

ConsoleSessionCount::ConsoleSessionCount() { ++open_sessions; }
ConsoleSessionCount::~ConsoleSessionCount() { --open_sessions; }

}  // namespace tovik::server
