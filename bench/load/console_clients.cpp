/*
 * Loads the server's console WebSockets and times the exchanges. RunConsoleClients gives each
 * client a thread and a RouteStats of its own, and the mode picks what the thread runs:
 * holdSession keeps one socket and times marker echoes, reopenSessions times whole open-to-close
 * exchanges on fresh sockets. The threads are joined before their figures are merged into a single
 * row.
 */
#include "load/console_clients.h"

#include <thread>

#include "support/console_socket.h"

namespace tovik::load {

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;
using testsupport::ConsoleSocket;

std::string socketPath(const ConsoleLoadOptions& options, int client) {
  const std::string& uuid = options.uuids[static_cast<std::size_t>(client) % options.uuids.size()];
  return "/api/vms/" + uuid + "/serial-console/ws?token=" + options.token;
}

double millisecondsSince(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// Looks for a close frame (WebSocket opcode 8) among the messages the socket has gathered.
bool closedByServer(const ConsoleSocket& socket) {
  for (const auto& message : socket.messages()) {
    if (message.opcode == 8) return true;
  }
  return false;
}

// Any failure ends this client for the rest of the run, since the point is that one session lasts;
// it is not opened again.
void holdSession(const ConsoleLoadOptions& options, int client, Clock::time_point until, RouteStats& stats) {
  ConsoleSocket socket(options.port, socketPath(options, client));
  if (socket.status() != 101) return stats.Unexpected("handshake status " + std::to_string(socket.status()));
  if (!socket.WaitFor("Serial console connected\r\n", 10s)) return stats.Failed("no greeting: " + socket.text());
  for (int round = 0; Clock::now() < until; ++round) {
    auto tick = Clock::now();
    std::string marker = "load-" + std::to_string(client) + "-" + std::to_string(round);
    if (!socket.SendText("#" + marker + "\n")) return stats.Failed("send failed in round " + std::to_string(round));
    if (!socket.WaitFor(marker, 20s)) {
      // Tells the two causes of a missing echo apart: a close frame counts as unexpected, mere
      // silence as failed.
      if (closedByServer(socket)) return stats.Unexpected("the server closed the session in round " + marker);
      return stats.Failed("no echo of " + marker + " within 20 s");
    }
    stats.Expected(millisecondsSince(tick));
    // Counted from the start of the round, so an echo after 300 ms leaves a 700 ms pause and the
    // rate stays at one marker a second. The cap at `until` keeps the last pause from overrunning
    // the run.
    std::this_thread::sleep_until(std::min<Clock::time_point>(tick + 1s, until));
  }
  if (closedByServer(socket)) stats.Unexpected("the server closed the session");
}

void reopenSessions(const ConsoleLoadOptions& options, int client, Clock::time_point until, RouteStats& stats) {
  while (Clock::now() < until) {
    auto start = Clock::now();
    ConsoleSocket socket(options.port, socketPath(options, client));
    if (socket.status() != 101) {
      stats.Unexpected("handshake status " + std::to_string(socket.status()));
    } else {
      // Each frame has its own 10 s limit, so an exchange begun just before `until` can end well
      // after it.
      auto message = socket.Next(10s);
      auto close = socket.Next(10s);
      if (!message || !close) {
        stats.Failed("no error message and close frame within 10 s");
      } else if (message->opcode != 1 || message->payload != options.expected_error || close->opcode != 8) {
        stats.Unexpected("opcode " + std::to_string(message->opcode) + " '" + message->payload + "', then opcode " +
                         std::to_string(close->opcode));
      } else {
        stats.Expected(millisecondsSince(start));
      }
    }
    // Taken after errors too, so a server that refuses the handshake is not hammered in a tight
    // loop.
    std::this_thread::sleep_for(100ms);
  }
}

}  // namespace

NamedStats RunConsoleClients(const ConsoleLoadOptions& options, Clock::time_point until) {
  std::vector<RouteStats> results(static_cast<std::size_t>(options.clients));
  {
    // Leaving this block joins the threads, and only then are the results merged.
    std::vector<std::jthread> threads;
    threads.reserve(results.size());
    for (int i = 0; i < options.clients; ++i) {
      threads.emplace_back([&, i] {
        RouteStats& stats = results[static_cast<std::size_t>(i)];
        if (options.mode == ConsoleMode::kHeld) {
          holdSession(options, i, until, stats);
        } else {
          reopenSessions(options, i, until, stats);
        }
      });
    }
  }
  NamedStats merged{
      options.mode == ConsoleMode::kHeld ? "WS console: typed marker echoed" : "WS console: open, error, close", {}};
  for (const RouteStats& stats : results) merged.stats.Merge(stats);
  return merged;
}

}  // namespace tovik::load
