// Sustained mixed load on a real `tovik serve`: 200 keep-alive clients asking
// what the web UI asks (VM listing and details, host status and resources,
// images, networks, storage pools, host interfaces) and 20 console
// WebSockets, for a warm-up run and then the measured run, on loopback.
//
//   build/bench/load_bench [--mode=test|system] [--tovik=build/tovik] [--seconds=60]
//                          [--warmup=60] [--clients=200] [--consoles=20]
//
// test    libvirt's test driver (a node file with 20 running domains); the
//         driver gives no pseudo-terminal, so each console client opens its
//         socket, gets the "no PTY path" error and the close, and opens again.
// system  qemu:///system with two running tiny guests (tovik-test-load-*,
//         removed afterwards); each console client holds a session on one of
//         them for the whole run and types a marker into its shell once a second.
//
// Checks: every reply is the expected one, no transfer fails (reset, timeout),
// no client has to reconnect, every console session lives the whole run, and
// the server's RSS after the run is within 10 % of its RSS after the warm-up.
// Exits 1 when a check fails.

#include <curl/curl.h>
#include <libvirt/libvirt.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <future>
#include <memory>
#include <optional>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "bench_line.h"
#include "guest_shell.h"
#include "libvirtclient/client.h"
#include "load/api_clients.h"
#include "load/console_clients.h"
#include "load/tovik_process.h"
#include "support/http_client.h"
#include "support/system_environment.h"
#include "support/temp_dir.h"
#include "support/test_domain.h"

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;
using namespace tovik::load;

constexpr const char* kPassphrase = "load-bench-passphrase";
constexpr int kTestDomains = 20;
// A fraction, not a percentage: it is compared with the growth as it is and multiplied by 100 for
// printing.
constexpr double kRSSGrowthLimit = 0.10;

struct Options {
  std::string mode = "test";
  std::filesystem::path tovik = "build/tovik";
  int seconds = 60;
  int warmup = 60;
  int clients = 200;
  int consoles = 20;
};

// Returns nullopt for an unknown argument or mode, which main answers with the usage text and exit
// status 2. When an option is repeated, the last one wins.
std::optional<Options> parseOptions(int argc, char** argv) {
  Options options;
  for (int i = 1; i < argc; ++i) {
    std::string argument = argv[i];
    // Gives the text after "--name=" if the current argument has that prefix: for "--mode=system",
    // value("mode") gives "system" and value("tovik") gives nullopt.
    auto value = [&](const char* name) -> std::optional<std::string> {
      std::string prefix = std::string("--") + name + "=";
      if (!argument.starts_with(prefix)) return std::nullopt;
      return argument.substr(prefix.size());
    };
    if (auto v = value("mode")) {
      options.mode = *v;
    } else if (auto v = value("tovik")) {
      options.tovik = *v;
    } else if (auto v = value("seconds")) {
      options.seconds = std::stoi(*v);
    } else if (auto v = value("warmup")) {
      options.warmup = std::stoi(*v);
    } else if (auto v = value("clients")) {
      options.clients = std::stoi(*v);
    } else if (auto v = value("consoles")) {
      options.consoles = std::stoi(*v);
    } else {
      return std::nullopt;
    }
  }
  if (options.mode != "test" && options.mode != "system") return std::nullopt;
  return options;
}

// Pads the number to the 12 digits of the last UUID group, so i = 7 ends in 000000000007. The 36
// characters and the terminator fit the buffer. The node file and the request paths both take
// their UUIDs from here, so they must go on sharing it.
std::string testDomainUUID(int i) {
  char uuid[40];
  std::snprintf(uuid, sizeof uuid, "5e1f0ad0-0000-4000-8000-%012d", i);
  return uuid;
}

// 20 running test-driver domains (the driver starts the domains of a node file).
std::string writeTestNode(const std::filesystem::path& folder) {
  std::filesystem::path path = folder / "node.xml";
  std::ofstream file(path);
  file << "<node>\n";
  for (int i = 0; i < kTestDomains; ++i) {
    file << "  <domain type='test'><name>load-" << i << "</name><uuid>" << testDomainUUID(i)
         << "</uuid><memory>524288</memory><vcpu>1</vcpu><os><type>hvm</type></os>"
         << "<devices><disk type='file' device='disk'><source file='/var/lib/libvirt/images/load-" << i
         << ".qcow2'/><target dev='vda' bus='virtio'/></disk><interface type='network'><source network='default'/>"
         << "</interface></devices></domain>\n";
  }
  // The domains' interfaces name the network "default", so the node file defines it as well.
  file << "  <network><name>default</name><bridge name='virbr0'/><forward/>"
       << "<ip address='192.168.122.1' netmask='255.255.255.0'/></network>\n";
  file << "</node>\n";
  return "test://" + path.string();
}

// The two running tiny guests of the system mode, logged in on their consoles.
struct SystemGuests {
  // Members are destroyed in reverse order, so the domains go before the connection they were
  // defined on. Keep the connection first.
  tovik::libvirtclient::ConnectPtr connection;
  std::vector<tovik::testsupport::TestDomain> domains;
  std::vector<std::string> uuids;
};

// Gives nullopt as soon as one step fails; the guests defined up to then are destroyed with the
// local `guests`.
std::optional<SystemGuests> startSystemGuests() {
  auto connection = tovik::testsupport::OpenSystemConnection();
  if (!connection) {
    std::fprintf(stderr, "qemu:///system: %s\n", connection.error().message().c_str());
    return std::nullopt;
  }
  SystemGuests guests{std::move(*connection), {}, {}};
  // Runs before the new domains are defined, so that it meets only those of earlier runs.
  tovik::testsupport::RemoveLeftoverTestDomains(guests.connection.get());
  auto client = tovik::libvirtclient::NewClient("qemu:///system", "isos", "templates");
  if (!client) return std::nullopt;
  for (int i = 0; i < 2; ++i) {
    auto domain = tovik::testsupport::TestDomain::Define(guests.connection.get(), {.purpose = "load"});
    if (!domain) {
      std::fprintf(stderr, "define: %s\n", domain.error().message().c_str());
      return std::nullopt;
    }
    // The domain is moved into `guests` before it is started, so from here on it is reached
    // through guests.domains.back() and no longer through `domain`.
    guests.domains.push_back(std::move(*domain));
    if (!guests.domains.back().Start()) {
      std::fprintf(stderr, "cannot start %s\n", guests.domains.back().name().c_str());
      return std::nullopt;
    }
    char uuid[VIR_UUID_STRING_BUFLEN] = {};
    virDomainGetUUIDString(guests.domains.back().get(), uuid);
    guests.uuids.push_back(uuid);
  }
  // A second loop, so that both guests are already booting while the first login is awaited.
  for (std::size_t i = 0; i < guests.uuids.size(); ++i) {
    auto pty = (*client)->GetVMSerialConsolePath(guests.uuids[i]);
    if (!pty) {
      std::fprintf(stderr, "%s\n", pty.error().message().c_str());
      return std::nullopt;
    }
    // Lives for one iteration only, so this descriptor is closed before the server is started and
    // its clients open the same consoles.
    tovik::bench::DirectConsole console(*pty);
    if (!console.ok() || !tovik::bench::LogInAsRoot(console)) {
      std::fprintf(stderr, "no shell on the console of %s\n", guests.domains[i].name().c_str());
      return std::nullopt;
    }
    std::printf("guest %s (%s) running, root shell on its console\n", guests.domains[i].name().c_str(),
                guests.uuids[i].c_str());
  }
  return guests;
}

// The session cookie of a passphrase login, as a request header.
std::string logIn(const TovikProcess& server) {
  tovik::testsupport::CurlClient client;
  client.SetTimeout(10s);
  auto reply = client.Request("POST", server.URL("/login"), {"Content-Type: application/x-www-form-urlencoded"},
                              std::string("passphrase=") + kPassphrase);
  std::smatch match;
  std::string cookie = reply.Header("set-cookie");
  // Keeps only the name and value: "tovik_session=ab12; Path=/" becomes "Cookie:
  // tovik_session=ab12", as the attributes do not belong in a request.
  if (!std::regex_search(cookie, match, std::regex("tovik_session=[0-9a-f]+"))) return {};
  return "Cookie: " + match.str();
}

struct RunResult {
  ApiLoadResult api;
  NamedStats console;
  double seconds = 0;
};

// Runs both kinds of client side by side against one shared deadline. The API clients are driven
// from the calling thread, the console clients from an async task.
RunResult runMix(const TovikProcess& server, const std::string& cookie, const std::vector<ApiRoute>& routes,
                 const ConsoleLoadOptions& consoles, int clients, int seconds) {
  auto start = Clock::now();
  auto until = start + std::chrono::seconds(seconds);
  // The lambda captures locals by reference, which holds because get() below waits for the task
  // before they go out of scope.
  auto console_run = std::async(std::launch::async, [&] { return RunConsoleClients(consoles, until); });
  RunResult result;
  result.api = RunApiClients(server.URL(""), {cookie}, routes, clients, until);
  result.console = console_run.get();
  // Measured rather than taken from `seconds`, since exchanges in flight at the deadline are still
  // finished; the rates are worked out from this longer time.
  result.seconds = std::chrono::duration<double>(Clock::now() - start).count();
  return result;
}

// Adds up the problems of the console row and of each API row, plus the reconnects, which are kept
// outside the rows.
long problemsOf(const RunResult& run) {
  long problems = run.console.stats.problems() + run.api.reconnects;
  for (const NamedStats& row : run.api.routes) problems += row.stats.problems();
  return problems;
}

void printRun(const char* title, const RunResult& run) {
  std::size_t replies = 0;
  for (const NamedStats& row : run.api.routes) replies += row.stats.milliseconds.size();
  std::printf("\n%s: %.1f s, %zu API replies (%.0f/s), %ld reconnects\n", title, run.seconds, replies,
              static_cast<double>(replies) / run.seconds, run.api.reconnects);
  std::vector<NamedStats> rows = run.api.routes;
  // The console row goes into the table but not into the API reply count above.
  rows.push_back(run.console);
  PrintRouteTable(rows, run.seconds);
}

double mebibytes(long kib) { return static_cast<double>(kib) / 1024.0; }

// Waits three seconds after the load has stopped before reading the memory. Both readings that are
// compared come from here, so they are taken under the same conditions.
long settledRSS(const TovikProcess& server) {
  std::this_thread::sleep_for(3s);
  return server.RSSKiB();
}

}  // namespace

int main(int argc, char** argv) {
  auto options = parseOptions(argc, argv);
  if (!options) {
    std::fprintf(stderr,
                 "usage: load_bench [--mode=test|system] [--tovik=PATH] [--seconds=60] [--warmup=60] "
                 "[--clients=200] [--consoles=20]\n");
    return 2;
  }
  // Done before the load threads exist, since libcurl's global setup is best finished while the
  // program has a single thread.
  curl_global_init(CURL_GLOBAL_ALL);
  tovik::testsupport::TempDir dir;
  std::filesystem::create_directories(dir.path() / "home");

  std::string uri;
  std::vector<std::string> uuids;
  std::optional<SystemGuests> guests;
  ConsoleLoadOptions consoles;
  if (options->mode == "test") {
    uri = writeTestNode(dir.path());
    for (int i = 0; i < kTestDomains; ++i) uuids.push_back(testDomainUUID(i));
    consoles.mode = ConsoleMode::kReopened;
    // Compared with the whole message by the console clients, so it has to match the server's
    // wording to the letter.
    consoles.expected_error = "Error: no PTY path found in domain XML";
  } else {
    uri = "qemu:///system";
    guests = startSystemGuests();
    if (!guests) return 1;
    uuids = guests->uuids;
    consoles.mode = ConsoleMode::kHeld;
  }

  // Declared after `dir` and `guests`, so it is destroyed before them on every return from here
  // on, while the home folder and the domains it works with are still held.
  TovikProcess server(std::filesystem::absolute(options->tovik), dir.path() / "home", uri, kPassphrase);
  if (!server.ok()) {
    std::fprintf(stderr, "%s\n", server.error().c_str());
    return 1;
  }
  std::string cookie = logIn(server);
  if (cookie.empty()) {
    std::fprintf(stderr, "the passphrase login gave no session cookie\n");
    return 1;
  }
  consoles.port = server.port();
  consoles.token = server.api_key();
  // Clients share the VMs in turn: with the default 20 consoles, the two guests of system mode get
  // ten sessions each, and the 20 test domains one each.
  consoles.uuids = uuids;
  consoles.clients = options->consoles;
  std::vector<ApiRoute> routes = WebUIRoutes(uuids);

  std::printf("== load: tovik serve (pid %d) on %s over %s; %d keep-alive API clients + %d console WebSockets\n",
              server.pid(), server.URL("").c_str(), uri.c_str(), options->clients, options->consoles);
  long rss_start = server.RSSKiB();
  // Output to a file or pipe is buffered, so without the flush the heading would not show until
  // after the warm-up.
  std::fflush(stdout);
  // The same mix as the measured run, so that memory the server takes on first use is already in
  // the baseline and does not count as growth.
  RunResult warmup = runMix(server, cookie, routes, consoles, options->clients, options->warmup);
  long rss_warm = settledRSS(server);
  printRun("warm-up run", warmup);
  std::fflush(stdout);
  RunResult measured = runMix(server, cookie, routes, consoles, options->clients, options->seconds);
  long rss_after = settledRSS(server);
  printRun("measured run", measured);
  // Has to be read before Stop, after which the process is gone. A reading of 0 or less counts as
  // not running.
  bool alive = server.RSSKiB() > 0;
  int exit_status = server.Stop();

  // From 40960 KiB to 43008 KiB is 2048 / 40960 = 0.05, printed as +5.0 %. Without a usable
  // baseline the growth is set to 1, or 100 %, so the check fails instead of dividing by zero. A
  // shrinking server gives a negative figure and passes.
  double growth = rss_warm > 0 ? static_cast<double>(rss_after - rss_warm) / static_cast<double>(rss_warm) : 1;
  // Errors in the warm-up count as well, although only the measured run's latencies reach the
  // summary lines.
  long problems = problemsOf(warmup) + problemsOf(measured);
  std::printf("\nserver RSS: %.1f MiB at start, %.1f MiB after the warm-up, %.1f MiB after the run (%+.1f %%)\n",
              mebibytes(rss_start), mebibytes(rss_warm), mebibytes(rss_after), growth * 100);
  std::printf("checks: unexpected replies, failed transfers, reconnects, lost console sessions: %ld  %s\n", problems,
              problems == 0 ? "ok" : "FAILED");
  std::printf("checks: RSS growth after the warm-up <= %.0f %%: %+.1f %%  %s\n", kRSSGrowthLimit * 100, growth * 100,
              growth <= kRSSGrowthLimit ? "ok" : "FAILED");
  std::printf("checks: server still running after the run: %s\n", alive ? "ok" : "FAILED");
  std::printf("checks: server stopped by SIGTERM with exit status 0: %d  %s\n", exit_status,
              exit_status == 0 ? "ok" : "FAILED");
  if (!alive || exit_status != 0) {
    std::filesystem::path kept = "/tmp/tovik-load-server-" + std::to_string(::getpid()) + ".log";
    std::error_code ignored;
    // The error_code overload does not throw, so if the copy fails the end of the log is still
    // printed and the checks still reach the exit status.
    std::filesystem::copy_file(server.log(), kept, std::filesystem::copy_options::overwrite_existing, ignored);
    std::printf("the server's output (kept in %s) ends with:\n%s", kept.c_str(), server.LogTail(40).c_str());
  }
  using namespace tovik::bench;
  std::vector<NamedStats> rows = measured.api.routes;
  rows.push_back(measured.console);
  for (const NamedStats& row : rows) {
    double p50 = Percentile(row.stats.milliseconds, 0.5);
    double p99 = Percentile(row.stats.milliseconds, 0.99);
    char figures[64];
    std::snprintf(figures, sizeof figures, "%.1f / %.1f ms", p50, p99);
    // The listing waits one second between its two CPU samples.
    bool listing = row.name == "GET /api/vms";
    // The percentiles are in milliseconds, so the one-second floor is passed as 1000. Only the
    // listing has such a floor; the other rows show a dash.
    PrintBenchLine("load " + options->mode + ": " + row.name + " p50 / p99", figures, listing ? "1 s floor" : "-",
                   listing ? Ratio(p50, 1000) : "-", "-", "-");
  }
  PrintBenchLine("load " + options->mode + ": RSS growth after the warm-up", Quantity(growth * 100, "%", 1), "-", "-",
                 "<= 10 %", Met(growth <= kRSSGrowthLimit));
  PrintBenchLine("load " + options->mode + ": unexpected replies, failures, reconnects, lost sessions",
                 std::to_string(problems), "-", "-", "0", Met(problems == 0));
  // The exit status rests on these four checks alone; the latencies are reported but have no limit
  // here.
  bool passed = problems == 0 && growth <= kRSSGrowthLimit && alive && exit_status == 0;
  std::printf("load %s: %s\n", options->mode.c_str(), passed ? "passed" : "FAILED");
  curl_global_cleanup();
  return passed ? 0 : 1;
}
