// Slowloris against the HTTP layer: 2000 connections from 127.0.0.1 keep
// sending their request header one byte at a time (and come back when they
// are turned away) while a client on 127.0.0.2 measures the latency of
// ordinary requests, each on a fresh connection. Prints the client's p50 and
// p99 without and with the attack and their ratio (target: p99 ratio <= 2).
//
//   slowloris_bench [attack seconds = 60] [quiet seconds = 10] [connections = 2000]

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "bench_line.h"
#include "server/http/http_server.h"
#include "server/http/router.h"

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

int connectFrom(const char* source, int port) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in local{};
  local.sin_family = AF_INET;
  ::inet_pton(AF_INET, source, &local.sin_addr);
  sockaddr_in remote{};
  remote.sin_family = AF_INET;
  remote.sin_port = htons(static_cast<uint16_t>(port));
  remote.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0 ||
      ::connect(fd, reinterpret_cast<sockaddr*>(&remote), sizeof remote) != 0) {
    ::close(fd);
    return -1;
  }
  int one = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  return fd;
}

// One request on a new connection from 127.0.0.2; its latency, or -1.
double requestMillis(int port) {
  auto began = Clock::now();
  int fd = connectFrom("127.0.0.2", port);
  if (fd < 0) return -1;
  const std::string request = "GET /hello HTTP/1.1\r\nHost: bench\r\nConnection: close\r\n\r\n";
  if (::send(fd, request.data(), request.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(request.size())) {
    ::close(fd);
    return -1;
  }
  std::string reply;
  char chunk[4096];
  pollfd wanted{fd, POLLIN, 0};
  while (::poll(&wanted, 1, 5000) > 0) {
    ssize_t got = ::recv(fd, chunk, sizeof chunk, 0);
    if (got <= 0) break;
    reply.append(chunk, static_cast<std::size_t>(got));
  }
  ::close(fd);
  if (reply.rfind("HTTP/1.1 200", 0) != 0) return -1;
  return std::chrono::duration<double, std::milli>(Clock::now() - began).count();
}

struct Latencies {
  std::vector<double> millis;
  int failures = 0;

  double percentile(double p) {
    if (millis.empty()) return 0;
    std::sort(millis.begin(), millis.end());
    std::size_t at =
        std::min(millis.size() - 1, static_cast<std::size_t>(p / 100.0 * static_cast<double>(millis.size())));
    return millis[at];
  }
};

Latencies measure(int port, std::chrono::seconds duration) {
  Latencies latencies;
  auto end = Clock::now() + duration;
  while (Clock::now() < end) {
    double took = requestMillis(port);
    if (took < 0) {
      ++latencies.failures;
    } else {
      latencies.millis.push_back(took);
    }
    std::this_thread::sleep_for(5ms);
  }
  return latencies;
}

// Keeps `count` connections sending one header byte each per ~second;
// a connection that was closed comes back after a second.
class Slowloris {
 public:
  Slowloris(int port, int count) : port_(port), slots_(static_cast<std::size_t>(count)) {}

  void Run(const std::atomic<bool>& stop) {
    const std::string head = "GET /hello HTTP/1.1\r\nHost: bench\r\n";
    auto tick = Clock::now();
    std::size_t next = 0;
    while (!stop) {
      auto now = Clock::now();
      // One slot in every 100 per 10 ms: each connection is touched about once a second.
      for (std::size_t i = 0; i < slots_.size() / 100 + 1; ++i, next = (next + 1) % slots_.size()) {
        Slot& slot = slots_[next];
        if (slot.fd < 0) {
          if (now < slot.retry) continue;
          slot.fd = connectFrom("127.0.0.1", port_);
          slot.sent = 0;
          ++connects_;
          if (slot.fd < 0) {
            slot.retry = now + 1s;
            continue;
          }
        }
        char sink[512];
        if (::recv(slot.fd, sink, sizeof sink, MSG_DONTWAIT) >= 0) {  // a reply or the end: turned away
          ::close(slot.fd);
          slot.fd = -1;
          slot.retry = now + 1s;
          ++turned_away_;
          continue;
        }
        char byte = slot.sent < head.size() ? head[slot.sent] : (slot.sent % 2 ? 'a' : '-');
        if (slot.sent >= head.size() && slot.sent % 40 == 0) byte = ':';
        ::send(slot.fd, &byte, 1, MSG_NOSIGNAL | MSG_DONTWAIT);
        ++slot.sent;
      }
      tick += 10ms;
      std::this_thread::sleep_until(tick);
    }
    for (Slot& slot : slots_) {
      if (slot.fd >= 0) ::close(slot.fd);
    }
  }
  long connects() const { return connects_; }
  long turned_away() const { return turned_away_; }

 private:
  struct Slot {
    int fd = -1;
    std::size_t sent = 0;
    Clock::time_point retry;
  };
  int port_;
  std::vector<Slot> slots_;
  long connects_ = 0;
  long turned_away_ = 0;
};

}  // namespace

int main(int argc, char** argv) {
  int attack_seconds = argc > 1 ? std::atoi(argv[1]) : 60;
  int quiet_seconds = argc > 2 ? std::atoi(argv[2]) : 10;
  int connections = argc > 3 ? std::atoi(argv[3]) : 2000;

  tovik::server::http::Router router;
  router.Handle("GET", "/hello",
                [](tovik::server::http::Request&, tovik::server::http::Reply& reply) { reply.Write("hello"); });
  tovik::server::http::HttpServer server(
      [&router](tovik::server::http::Request& request, tovik::server::http::Reply& reply) {
        router.Serve(request, reply);
      });
  auto port = server.Start("127.0.0.1", 0);
  if (!port) {
    std::fprintf(stderr, "start: %s\n", port.error().message().c_str());
    return 1;
  }

  Latencies quiet = measure(*port, std::chrono::seconds(quiet_seconds));

  std::atomic<bool> stop{false};
  Slowloris attack(*port, connections);
  std::thread attacker([&] { attack.Run(stop); });
  std::this_thread::sleep_for(3s);  // the slow connections are open
  Latencies attacked = measure(*port, std::chrono::seconds(attack_seconds));
  stop = true;
  attacker.join();

  double quiet_p99 = quiet.percentile(99);
  double attacked_p99 = attacked.percentile(99);
  std::printf(
      "slowloris: %d slow connections from 127.0.0.1 for %d s; client on 127.0.0.2, new connection per request\n",
      connections, attack_seconds);
  std::printf("  quiet     %6zu requests, %d failed, p50 %.3f ms, p99 %.3f ms\n", quiet.millis.size(), quiet.failures,
              quiet.percentile(50), quiet_p99);
  std::printf("  attacked  %6zu requests, %d failed, p50 %.3f ms, p99 %.3f ms\n", attacked.millis.size(),
              attacked.failures, attacked.percentile(50), attacked_p99);
  std::printf("  attacker: %ld connects, %ld turned away or closed\n", attack.connects(), attack.turned_away());
  std::printf("  p99 ratio attacked/quiet: %.2f (target <= 2)\n", quiet_p99 > 0 ? attacked_p99 / quiet_p99 : 0.0);
  using namespace tovik::bench;
  PrintBenchLine("request p99 under " + std::to_string(connections) + " slowloris connections",
                 Quantity(attacked_p99, "ms"), "quiet " + Quantity(quiet_p99, "ms"), Ratio(attacked_p99, quiet_p99),
                 "<= 2", Met(quiet_p99 > 0 && attacked_p99 / quiet_p99 <= 2 && attacked.failures == 0));
  return 0;
}
