/*
 * Checks the logger's JSON lines, its level threshold and its plain-text fallback by logging into
 * string streams and comparing the text. The fixture fixes clock and time zone, so complete lines
 * can be compared; entries that encode go to output_, the others to fallback_. Further cases count
 * the writes behind a line and redirect std::cout to catch the global functions. Expected function
 * names and line numbers come from where a call stands, so moving a call into a helper changes
 * them.
 */
#include "logger/logger.h"

#include <cmath>
#include <iostream>
#include <limits>
#include <sstream>
#include <streambuf>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace tovik::logger {
namespace {

// 2025-03-04T05:06:07Z
const auto kFixedTime = std::chrono::system_clock::from_time_t(1741064767);

// GoogleTest builds a new fixture for each test, so both streams start empty and the level starts
// at INFO.
class LoggerTest : public ::testing::Test {
 protected:
  // Stamps are made in local time; without the fixed zone, the expected hours would shift with the
  // host's setting.
  void SetUp() override {
    ::setenv("TZ", "UTC0", 1);
    ::tzset();
    logger_.SetClock([] { return kFixedTime; });
    logger_.SetFallbackWriter(fallback_);
  }

  // The newline at the end of the output adds no empty element: "a\nb\n" gives two lines.
  std::vector<std::string> lines() const {
    std::vector<std::string> result;
    std::istringstream input(output_.str());
    for (std::string line; std::getline(input, line);) result.push_back(line);
    return result;
  }

  // The streams must be declared before logger_: members are initialised in declaration order, and
  // logger_'s initialiser uses output_.
  std::ostringstream output_;
  std::ostringstream fallback_;
  Logger logger_{Level::kInfo, output_};
};

// A caller with a method named Start, as the server has.
struct Server {
  explicit Server(Logger& logger) : logger_(logger) {}
  int Start() {
    // Must stay directly above the Info call, whose line number the test expects.
    const int line = __LINE__ + 1;
    logger_.Info("starting");
    return line;
  }
  Logger& logger_;
};

TEST_F(LoggerTest, WholeLineWithCallSite) {
  Server server(logger_);
  const int line = server.Start();
  // Comparing the whole text fixes the order of the keys as well as their values.
  EXPECT_EQ(output_.str(),
            "{\"timestamp\":\"2025-03-04T05:06:07Z\",\"level\":\"INFO\",\"message\":\"starting\",\"service\":\"tovik\","
            "\"function\":\"Start\",\"file\":\"logger_test.cpp\",\"line\":" +
                std::to_string(line) + "}\n");
  EXPECT_EQ(fallback_.str(), "");
}

TEST_F(LoggerTest, ThresholdDropsLowerLevels) {
  logger_.SetLevel(Level::kWarn);
  logger_.Info("dropped");
  EXPECT_EQ(output_.str(), "");
  logger_.Warn("kept");
  logger_.Error("kept too");
  const auto written = lines();
  // ASSERT and not EXPECT, since the lines below index into the vector.
  ASSERT_EQ(written.size(), 2u);
  EXPECT_NE(written[0].find("\"level\":\"WARN\",\"message\":\"kept\""), std::string::npos) << written[0];
  EXPECT_NE(written[1].find("\"level\":\"ERROR\",\"message\":\"kept too\""), std::string::npos) << written[1];
}

TEST_F(LoggerTest, ThresholdsAtTheEnds) {
  logger_.SetLevel(Level::kDebug);
  logger_.Info("through");
  // 5 is above FATAL, so even an error is dropped and just "through" remains.
  logger_.SetLevel(static_cast<Level>(5));
  logger_.Error("above every name");
  EXPECT_EQ(lines().size(), 1u);
}

TEST_F(LoggerTest, NoFieldsKeyWithoutFields) {
  logger_.Info("none");
  // An empty map must look the same as no map: no "fields" key, not an empty object.
  logger_.Info("empty", FieldMap{});
  for (const auto& line : lines()) EXPECT_EQ(line.find("fields"), std::string::npos) << line;
}

TEST_F(LoggerTest, FieldsInKeyOrderByTheirTypes) {
  // Keys are given out of order and must come out sorted: alpha, list, ok, ratio, zeta. The double
  // 1.0 is written as 1, and markup in a field value is escaped just as in a message.
  logger_.Warn("with fields", {{"zeta", 1}, {"alpha", "a<b"}, {"ratio", 1.0}, {"ok", true}, {"list", {1, 2}}});
  const auto line = output_.str();
  EXPECT_NE(line.find(",\"fields\":{\"alpha\":\"a\\u003cb\",\"list\":[1,2],\"ok\":true,\"ratio\":1,\"zeta\":1}}\n"),
            std::string::npos)
      << line;
}

TEST_F(LoggerTest, EscapesMarkupCharactersInTheMessage) {
  logger_.Info("a < b & c > d");
  EXPECT_NE(output_.str().find("\"message\":\"a \\u003c b \\u0026 c \\u003e d\""), std::string::npos) << output_.str();
}

TEST_F(LoggerTest, UnencodableFieldGoesToThePlainLine) {
  const struct {
    const char* name;
    nlohmann::ordered_json value;
  } cases[] = {
      {"nan", std::numeric_limits<double>::quiet_NaN()},
      {"infinity", std::numeric_limits<double>::infinity()},
      {"invalid utf-8", std::string("\xff\xfe")},
      {"nested invalid utf-8", nlohmann::ordered_json::array({"ok", std::string("a\xc3")})},
      {"overlong", std::string("\xc0\xaf")},
      {"surrogate", std::string("\xed\xa0\x80")},
  };
  for (const auto& test_case : cases) {
    // One fixture serves all rows, so both streams are emptied or an earlier row's text would be
    // compared again.
    output_.str("");
    fallback_.str("");
    logger_.Error("cannot encode", {{"value", test_case.value}});
    // Nothing may reach the main stream, not even the start of a line. The plain line keeps time,
    // level, function and message but drops the fields.
    EXPECT_EQ(output_.str(), "") << test_case.name;
    EXPECT_EQ(fallback_.str(), "2025/03/04 05:06:07 [ERROR] TestBody: cannot encode\n") << test_case.name;
  }
}

TEST_F(LoggerTest, UnencodableFieldKeyGoesToThePlainLine) {
  // Keys have to be valid UTF-8 too, though the value here is a plain number.
  logger_.Warn("bad key", {{std::string("k\xff"), 1}});
  EXPECT_EQ(output_.str(), "");
  EXPECT_EQ(fallback_.str(), "2025/03/04 05:06:07 [WARN] TestBody: bad key\n");
}

TEST_F(LoggerTest, ValidUTF8FieldsAreWritten) {
  logger_.Info("text", {{"name", "Grüße 日本 😀"}});
  EXPECT_NE(output_.str().find("\"fields\":{\"name\":\"Grüße 日本 😀\"}"), std::string::npos) << output_.str();
  EXPECT_EQ(fallback_.str(), "");
}

// Counts the calls that hand text to the stream's destination.
class CountingBuffer : public std::streambuf {
 public:
  std::vector<std::string> writes;

 protected:
  // The buffer sets up no storage of its own, so text reaches these two overrides directly: runs
  // of characters here, single ones through overflow. Each call becomes one entry in writes.
  std::streamsize xsputn(const char* text, std::streamsize count) override {
    writes.emplace_back(text, static_cast<std::size_t>(count));
    return count;
  }
  int_type overflow(int_type c) override {
    if (c != traits_type::eof()) writes.emplace_back(1, traits_type::to_char_type(c));
    return c;
  }
};

TEST_F(LoggerTest, OneWritePerLine) {
  CountingBuffer buffer;
  std::ostream stream(&buffer);
  Logger logger(Level::kInfo, stream);
  logger.Info("first", {{"n", 1}});
  logger.Warn("second");
  // Two log calls must give two writes. A newline sent separately would add an entry of its own,
  // and the first one would no longer end in "}\n".
  ASSERT_EQ(buffer.writes.size(), 2u);
  EXPECT_TRUE(buffer.writes[0].starts_with("{\"timestamp\"")) << buffer.writes[0];
  EXPECT_TRUE(buffer.writes[0].ends_with("}\n")) << buffer.writes[0];
  EXPECT_TRUE(buffer.writes[1].ends_with("}\n")) << buffer.writes[1];
}

TEST_F(LoggerTest, GlobalLoggerReportsItsCallersLocation) {
  std::ostringstream captured;
  // The global functions write to std::cout, so its buffer is swapped. It must be put back before
  // captured goes out of scope, or std::cout would point at a destroyed buffer; no ASSERT stands
  // between, as it could return early.
  auto* previous = std::cout.rdbuf(captured.rdbuf());
  SetGlobalLevel(Level::kInfo);
  const int line = __LINE__ + 1;
  Info("global", {{"k", "v"}});
  Error("global error");
  SetGlobalLevel(Level::kError);
  Warn("dropped");
  // The global level outlives this test, so it goes back to INFO for those that follow.
  SetGlobalLevel(Level::kInfo);
  std::cout.rdbuf(previous);

  std::istringstream input(captured.str());
  std::string first;
  std::string second;
  std::getline(input, first);
  std::getline(input, second);
  EXPECT_NE(first.find("\"function\":\"TestBody\",\"file\":\"logger_test.cpp\",\"line\":" + std::to_string(line) +
                       ",\"fields\":{\"k\":\"v\"}}"),
            std::string::npos)
      << first;
  EXPECT_NE(second.find("\"level\":\"ERROR\""), std::string::npos) << second;
  // Two getline calls used up all the text, so the warning below the ERROR threshold wrote
  // nothing.
  EXPECT_EQ(input.rdbuf()->in_avail(), 0) << captured.str();
}

TEST(NewLoggerTest, StartsAtTheGivenLevel) { EXPECT_EQ(NewLogger(Level::kError).level(), Level::kError); }

}  // namespace
}  // namespace tovik::logger
