#include <cmath>
#include <limits>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "core/json.h"

namespace tovik::core {
namespace {

// The text is the shortest that reads back as the same double: 200.00000000000003 is the next
// double above 200 and needs all its digits. Plain notation runs from 0.000001 up to below 1e21,
// and values outside that use an exponent without padding zeros. Negative zero keeps its sign, and
// NaN and infinity become null because JSON has no form for them.
TEST(FormatJSONFloatTest, WritesShortestRoundTripDecimal) {
  struct Case {
    double value;
    const char* text;
  };
  const Case cases[] = {
      {0, "0"},
      {-0.0, "-0"},
      {1, "1"},
      {0.5, "0.5"},
      {200.00000000000003, "200.00000000000003"},
      {123456789, "123456789"},
      {1e16, "10000000000000000"},
      {1e20, "100000000000000000000"},
      {1e21, "1e+21"},
      {1.5e300, "1.5e+300"},
      {0.000001, "0.000001"},
      {1e-7, "1e-7"},
      {-2.5e-10, "-2.5e-10"},
      {5e-324, "5e-324"},
      {std::numeric_limits<double>::quiet_NaN(), "null"},
      {std::numeric_limits<double>::infinity(), "null"},
  };
  for (const Case& c : cases) EXPECT_EQ(FormatJSONFloat(c.value), c.text) << c.text;
}

TEST(QuoteJSONStringTest, EscapesLikeTheRecordsNeed) {
  struct Case {
    // A std::string, not a C string, so that a case can contain a NUL byte.
    std::string text;
    std::string quoted;
  };
  const Case cases[] = {
      {"", R"("")"},
      {"<disk type='file'>&amp;</disk>", R"("\u003cdisk type='file'\u003e\u0026amp;\u003c/disk\u003e")"},
      {"say \"hi\" \\ bye", R"("say \"hi\" \\ bye")"},
      {"\n\r\t\b\f", R"("\n\r\t\b\f")"},
      {std::string("\x01\x1f", 2) + std::string(1, '\0'), R"("\u0001\u001f\u0000")"},
      {"\x7f", "\"\x7f\""},
      {"caf\xc3\xa9 \xf0\x9f\x98\x80", "\"caf\xc3\xa9 \xf0\x9f\x98\x80\""},
      {"a\xe2\x80\xa8z\xe2\x80\xa9", R"("a\u2028z\u2029")"},
      {"\xff", R"("\ufffd")"},
      {"x\xe2\x82", R"("x\ufffd\ufffd")"},
      {"\xc0\xaf", R"("\ufffd\ufffd")"},
      {"\xed\xa0\x80", R"("\ufffd\ufffd\ufffd")"},
      {"\xf4\x90\x80\x80", R"("\ufffd\ufffd\ufffd\ufffd")"},
      {"\xef\xbf\xbd", "\"\xef\xbf\xbd\""},
  };
  for (const Case& c : cases) EXPECT_EQ(QuoteJSONString(c.text), c.quoted) << c.quoted;
}

TEST(QuoteJSONStringTest, EscapedMarkupReadsBackUnchanged) {
  const std::string xml = "<domain type=\"kvm\"><name>a&b</name></domain>";
  EXPECT_EQ(nlohmann::json::parse(QuoteJSONString(xml)).get<std::string>(), xml);
}

TEST(DumpJSONTest, CompactAndIndentedForms) {
  // ordered_json keeps insertion order, so z stays first. The float 2.0 is written as 2, and empty
  // arrays and objects stay on one line even when indented.
  const auto value = nlohmann::ordered_json::parse(R"({"z":1,"a":[],"m":{},"list":[true,{"k":null}],"f":2.0})");
  EXPECT_EQ(DumpJSON(value), R"({"z":1,"a":[],"m":{},"list":[true,{"k":null}],"f":2})");
  EXPECT_EQ(DumpJSON(value, 2),
            "{\n"
            "  \"z\": 1,\n"
            "  \"a\": [],\n"
            "  \"m\": {},\n"
            "  \"list\": [\n"
            "    true,\n"
            "    {\n"
            "      \"k\": null\n"
            "    }\n"
            "  ],\n"
            "  \"f\": 2\n"
            "}");
  EXPECT_EQ(DumpJSON(nlohmann::ordered_json::array(), 2), "[]");
}

// Plain nlohmann::json stores objects in a sorted map, so keys inserted as status, error, count
// come out as count, error, status.
TEST(DumpJSONTest, HashMapObjectsCarrySortedKeysAndEscapedText) {
  nlohmann::json reply;
  reply["status"] = "ok";
  reply["error"] = "a <b> & c";
  reply["count"] = -3;
  EXPECT_EQ(DumpJSON(reply), R"({"count":-3,"error":"a \u003cb\u003e \u0026 c","status":"ok"})");
}

// First-value mode ignores whatever follows a complete value, so "123abc" reads as 123, but the
// text must start with a value. Blank input fails in that mode too.
TEST(ParseJSONTest, ReadsFirstValueOrWholeText) {
  struct Case {
    const char* body;
    JSONInput input;
    bool ok;
  };
  const Case cases[] = {
      {"{}garbage", JSONInput::kFirstValue, true},   {"{\"a\":1} {\"a\":2}", JSONInput::kFirstValue, true},
      {"123abc", JSONInput::kFirstValue, true},      {"{}garbage", JSONInput::kWholeText, false},
      {" {\"a\":1}\n", JSONInput::kWholeText, true}, {"", JSONInput::kFirstValue, false},
      {" \n", JSONInput::kFirstValue, false},        {"{", JSONInput::kFirstValue, false},
      {"{'a':1}", JSONInput::kFirstValue, false},    {"garbage{}", JSONInput::kFirstValue, false},
  };
  for (const Case& c : cases) EXPECT_EQ(ParseJSON(c.body, c.input).has_value(), c.ok) << c.body;
  EXPECT_EQ(ParseJSON("").error().message(), "EOF");
  EXPECT_EQ(ParseJSON("").error().kind(), ErrorKind::kInvalidArgument);
  EXPECT_EQ(ParseJSON("{").error().kind(), ErrorKind::kInvalidArgument);
  // Without a mode argument ParseJSON takes the first value, so the second object is dropped
  // silently.
  EXPECT_EQ(DumpJSON(*ParseJSON("{\"a\":1} {\"a\":2}")), R"({"a":1})");
}

TEST(ParseJSONTest, RepeatedKeysAndInvalidUTF8) {
  const char* body = R"({"a":1,"b":2,"a":3})";
  // The last value wins but keeps the place of the first occurrence. With the third argument true,
  // both entries for "a" are kept instead.
  EXPECT_EQ(DumpJSON(*ParseJSON(body)), R"({"a":3,"b":2})");
  EXPECT_EQ(DumpJSON(*ParseJSON(body, JSONInput::kFirstValue, true)), R"({"a":1,"b":2,"a":3})");
  const auto parsed = ParseJSON("\"x\xffy\"");
  ASSERT_TRUE(parsed.has_value());
  EXPECT_EQ(parsed->get<std::string>(), "x\xef\xbf\xbdy");
}

// Folding goes beyond ASCII: the long s U+017F matches S and the Kelvin sign U+212A matches k, so
// equal keys may differ in byte length. Underscores are not skipped.
TEST(JSONKeyFoldEqualsTest, MatchesWithoutRegardToCase) {
  struct Case {
    const char* key;
    const char* field_key;
    bool equal;
  };
  const Case cases[] = {
      {"imageName", "ImageName", true},   {"IMAGENAME", "ImageName", true},
      {"ImageNam", "ImageName", false},   {"ImageNames", "ImageName", false},
      {"image_name", "ImageName", false}, {"\xc5\xbfizegb", "SizeGB", true},
      {"\xe2\x84\xaa", "k", true},        {"", "", true},
  };
  for (const Case& c : cases) EXPECT_EQ(JSONKeyFoldEquals(c.key, c.field_key), c.equal) << c.key;
}

}  // namespace
}  // namespace tovik::core
