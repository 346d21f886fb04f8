// The exposition format's writing rules and the request figures.

#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "server/prometheus/prometheus_text.h"
#include "server/prometheus/request_stats.h"

namespace tovik::server::prometheus {
namespace {

TEST(PrometheusText, LabelValuesAndHelpAreEscaped) {
  std::string out;
  AppendFamily(out, "m", "gauge", "two\nlines \\ here");
  AppendSample(out, "m", {{"a", "q\"b\\s\nn"}, {"b", ""}}, std::uint64_t{7});
  EXPECT_EQ(out, "# HELP m two\\nlines \\\\ here\n# TYPE m gauge\nm{a=\"q\\\"b\\\\s\\nn\",b=\"\"} 7\n");
  struct Case {
    double value;
    const char* text;
  };
  for (const Case& c : {Case{0.5, "0.5"}, Case{1e-7, "1e-07"}, Case{3, "3"}, Case{1.0 / 0.0, "+Inf"}}) {
    EXPECT_EQ(FormatValue(c.value), c.text);
  }
}

TEST(RequestStats, CountsByRouteAndStatusWithCumulativeBuckets) {
  RequestStats stats;
  stats.Record("/api/vms", 200, std::chrono::microseconds(500));
  stats.Record("/api/vms", 200, std::chrono::milliseconds(30));
  stats.Record("/api/vms", 503, std::chrono::seconds(20));
  stats.Record("", 404, std::chrono::microseconds(1));
  std::string out;
  stats.AppendText(out);
  EXPECT_NE(out.find("tovik_http_requests_total{route=\"/api/vms\",status=\"200\"} 2\n"), std::string::npos);
  EXPECT_NE(out.find("tovik_http_requests_total{route=\"/api/vms\",status=\"503\"} 1\n"), std::string::npos);
  EXPECT_NE(out.find("tovik_http_requests_total{route=\"unmatched\",status=\"404\"} 1\n"), std::string::npos);
  EXPECT_NE(out.find("tovik_http_request_duration_seconds_bucket{route=\"/api/vms\",le=\"0.001\"} 1\n"),
            std::string::npos);
  EXPECT_NE(out.find("tovik_http_request_duration_seconds_bucket{route=\"/api/vms\",le=\"0.05\"} 2\n"),
            std::string::npos);
  EXPECT_NE(out.find("tovik_http_request_duration_seconds_bucket{route=\"/api/vms\",le=\"10\"} 2\n"),
            std::string::npos);
  EXPECT_NE(out.find("tovik_http_request_duration_seconds_bucket{route=\"/api/vms\",le=\"+Inf\"} 3\n"),
            std::string::npos);
  EXPECT_NE(out.find("tovik_http_request_duration_seconds_count{route=\"/api/vms\"} 3\n"), std::string::npos);
}

}  // namespace
}  // namespace tovik::server::prometheus
