// GET /metrics at 200 test-driver domains: the server's CPU time for one
// scrape (the handler run in this process, thread CPU clock) and its size;
// GET /api/openapi.json round trips, against a 404 round trip on the same
// kept-alive connection as the reference. Prints figures, never fails.

#include <time.h>

#include <chrono>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "bench_line.h"
#include "libvirtclient/client.h"
#include "server/handlers.h"
#include "server/openapi.h"
#include "server/routes.h"
#include "support/http_client.h"
#include "support/running_server.h"

namespace {

using namespace tovik;
using namespace tovik::bench;

constexpr int kDomains = 200;
constexpr int kRounds = 300;

std::string writeNodeFile(const std::filesystem::path& folder) {
  const std::filesystem::path path = folder / "node.xml";
  std::ofstream file(path);
  file << "<node>\n";
  for (int i = 0; i < kDomains; ++i) {
    file << "  <domain type='test'><name>scrape-bench-" << i << "</name><memory>524288</memory><vcpu>2</vcpu>"
         << "<os><type>hvm</type></os><devices><disk type='file' device='disk'><source file='/bench/disk-" << i
         << ".img'/><target dev='vda'/></disk><interface type='network'><source network='default'/></interface>"
         << "</devices></domain>\n";
  }
  file << "</node>\n";
  return path.string();
}

double threadCPUSeconds() {
  timespec now{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

// Mean wall time of `rounds` GETs of `url` on one kept-alive connection.
double meanRoundTrip(testsupport::CurlClient& curl, const std::string& url, const std::string& header) {
  curl.Request("GET", url, {header});  // the connection
  const auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < kRounds; ++i) curl.Request("GET", url, {header});
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() / kRounds;
}

void scrapeCPU(server::Server& server) {
  const std::string header = std::string("Bearer ") + testsupport::kTestAPIKey;
  server::http::Headers headers;
  headers.Add("Authorization", header);
  auto request = server::http::Request::Make("GET", "/metrics", headers);
  if (!request) return;
  std::size_t size = 0;
  const double start = threadCPUSeconds();
  for (int i = 0; i < kRounds; ++i) {
    server::http::Reply reply;
    server::handleGetPrometheusMetrics(server, *request).WriteTo(reply);
    size = reply.body().size();
  }
  const double per_scrape_ms = (threadCPUSeconds() - start) / kRounds * 1e3;
  std::printf("one scrape at %d domains: %.3f ms of server CPU, %zu bytes (%.1f KB)\n", kDomains, per_scrape_ms, size,
              static_cast<double>(size) / 1024.0);
  PrintBenchLine("/metrics scrape at 200 domains, server CPU", Quantity(per_scrape_ms, "ms"), "-", "-", "<= 2 ms",
                 Met(per_scrape_ms <= 2.0));
  PrintBenchLine("/metrics scrape at 200 domains, size", Quantity(static_cast<double>(size) / 1024.0, "KB", 1), "-",
                 "-", "<= 200 KB", Met(size <= std::size_t{200} * 1024));
}

void documentLatency(testsupport::RunningServer& running) {
  const auto build_start = std::chrono::steady_clock::now();
  const std::string text = server::BuildOpenAPIDocument(server::RootRoutes(), server::APIRoutes()).dump();
  const double build_ms = std::chrono::duration<double>(std::chrono::steady_clock::now() - build_start).count() * 1e3;
  std::printf("API document: %zu bytes, built once in %.3f ms\n", text.size(), build_ms);
  testsupport::CurlClient curl;
  const std::string none = "X-Bench: 1";
  const double document = meanRoundTrip(curl, running.URL("/api/openapi.json"), none);
  const double missing = meanRoundTrip(curl, running.URL("/nothing-here.txt"), none);
  std::printf("GET /api/openapi.json: %.3f ms per request; a 404 on the same connection: %.3f ms\n", document * 1e3,
              missing * 1e3);
  PrintBenchLine("GET /api/openapi.json round trip", Quantity(document * 1e3, "ms"),
                 "404 " + Quantity(missing * 1e3, "ms"), Ratio(document, missing), "<= 1 ms", Met(document <= 1e-3));
}

}  // namespace

int main() try {
  const std::filesystem::path folder = std::filesystem::temp_directory_path() / "tovik-prometheus-bench";
  std::filesystem::create_directories(folder);
  const std::string uri = "test://" + writeNodeFile(folder);
  auto client = libvirtclient::NewClient(uri, "isos", "templates");
  if (!client) {
    std::fprintf(stderr, "cannot open %s: %s\n", uri.c_str(), client.error().message().c_str());
    return 0;
  }
  {
    testsupport::RunningServer running(**client);
    running.server().metrics().sampler().SampleOnce();
    running.server().metrics().sampler().SampleOnce();
    scrapeCPU(running.server());
    documentLatency(running);
  }
  std::filesystem::remove_all(folder);
  return 0;
} catch (const std::exception& error) {
  std::fprintf(stderr, "prometheus bench: %s\n", error.what());
  return 0;
}
