/*
 * Checks how the text of an HTTP request becomes usable values: percent decoding, query pairs, the
 * split of a target into path and query, and the lookups of headers, cookies and form fields.
 * Decoding and splitting run over tables, while the other tests build single inputs by hand, in
 * memory and without a server. A bad escape in the path makes Request::Make fail. A bad escape in
 * the query only drops its pair there, but makes Form() fail later.
 */
#include "server/http/url_text.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "server/http/request.h"

namespace tovik::server::http {
namespace {

// A decoded value of nullopt marks a text that must be refused, which differs from decoding to an
// empty string.
struct DecodeCase {
  std::string text;
  bool plus_as_space;
  std::optional<std::string> decoded;
};

TEST(PercentDecodeTest, Table) {
  // A percent sign needs two hexadecimal digits right behind it, so "%%41" fails at its first sign
  // although "%41" follows. Decoded bytes need not be valid UTF-8, as "%FF" shows, and a plus
  // becomes a space only on request.
  const DecodeCase cases[] = {
      {"plain", false, "plain"},    {"a%20b", false, "a b"},       {"a%2Fb", false, "a/b"},
      {"a+b", false, "a+b"},        {"a+b", true, "a b"},          {"%e2%82%AC", false, "\xE2\x82\xAC"},
      {"%FF", false, "\xFF"},       {"%", false, std::nullopt},    {"%2", false, std::nullopt},
      {"%zz", false, std::nullopt}, {"ab%2", false, std::nullopt}, {"%%41", false, std::nullopt},
  };
  for (const DecodeCase& c : cases) {
    EXPECT_EQ(PercentDecode(c.text, c.plus_as_space), c.decoded) << c.text;
  }
}

TEST(ParseQueryTest, KeepsOrderAndRepeats) {
  Values values;
  ASSERT_TRUE(ParseQuery("b=2&a=1&b=3&&flag&e=&sp=a+b%21", values));
  // The size counts pairs and not distinct names: b, a, b, flag, e and sp make six, and the empty
  // piece between "&&" adds none.
  EXPECT_EQ(values.size(), 6u);
  EXPECT_EQ(values.Get("b"), "2");
  EXPECT_EQ(values.All("b"), (std::vector<std::string>{"2", "3"}));
  EXPECT_TRUE(values.Has("flag"));
  EXPECT_EQ(values.Get("flag"), "");
  EXPECT_TRUE(values.Has("e"));
  EXPECT_EQ(values.Get("sp"), "a b!");
  EXPECT_FALSE(values.Has("missing"));
}

TEST(ParseQueryTest, BadEscapeIsReportedAndSkipped) {
  Values values;
  // Parsing goes on behind the bad pair, so the values are filled even though the status is an
  // error.
  core::Status status = ParseQuery("a=1&b=%zz&c=3", values);
  ASSERT_FALSE(status);
  EXPECT_EQ(status.error().message(), "invalid URL escape \"%zz\"");
  EXPECT_EQ(values.Get("a"), "1");
  EXPECT_FALSE(values.Has("b"));
  EXPECT_EQ(values.Get("c"), "3");
}

struct TargetCase {
  std::string target;
  std::string escaped_path;
  std::string path;
  std::string raw_query;
};

TEST(RequestTest, SplitsTargets) {
  // An encoded slash stays encoded in escaped_path: "/a%20b/c%2Fd" has two segments there but
  // three once decoded. An absolute target loses its scheme and host, and a missing path becomes
  // "/".
  const TargetCase cases[] = {
      {"/", "/", "/", ""},
      {"/api/vms?x=1", "/api/vms", "/api/vms", "x=1"},
      {"/a%20b/c%2Fd", "/a%20b/c%2Fd", "/a b/c/d", ""},
      {"/p?", "/p", "/p", ""},
      {"http://host:1/abs/path?q=2", "/abs/path", "/abs/path", "q=2"},
      {"http://host", "/", "/", ""},
      {"/caf%C3%A9", "/caf%C3%A9", "/caf\xC3\xA9", ""},
  };
  for (const TargetCase& c : cases) {
    auto request = Request::Make("GET", c.target);
    ASSERT_TRUE(request) << c.target;
    EXPECT_EQ(request->escaped_path(), c.escaped_path) << c.target;
    EXPECT_EQ(request->path(), c.path) << c.target;
    EXPECT_EQ(request->raw_query(), c.raw_query) << c.target;
  }
}

TEST(RequestTest, RefusesBadPaths) {
  // Raw bytes beyond ASCII, spaces and the DEL character are refused, while the escaped form of
  // the same letter passes in the table above.
  for (std::string target : {"/a%zz", "/a%2", "/caf\xC3\xA9", "/a b", "/\x7f"}) {
    EXPECT_FALSE(Request::Make("GET", target)) << target;
  }
}

TEST(RequestTest, QueryWithBadEscapeKeepsGoodPairs) {
  auto request = Request::Make("GET", "/x?a=%zz&b=2");
  ASSERT_TRUE(request);
  EXPECT_FALSE(request->query().Has("a"));
  EXPECT_EQ(request->query().Get("b"), "2");
}

TEST(RequestTest, HeadersIgnoreCase) {
  Headers headers;
  headers.Add("X-Thing", "1");
  headers.Add("x-thing", "2");
  auto request = Request::Make("GET", "/", headers);
  ASSERT_TRUE(request);
  // Header() returns the first value, and an empty string for a missing name, so it cannot tell
  // missing from empty.
  EXPECT_EQ(request->Header("X-THING"), "1");
  EXPECT_EQ(request->headers().Values("x-Thing"), (std::vector<std::string>{"1", "2"}));
  EXPECT_EQ(request->Header("Missing"), "");
}

TEST(RequestTest, Cookies) {
  Headers headers;
  headers.Add("Cookie", "a=1; tovik_session=abc ;b=\"quoted\"");
  headers.Add("Cookie", "c=3; a=late");
  auto request = Request::Make("GET", "/", headers);
  ASSERT_TRUE(request);
  EXPECT_EQ(request->Cookie("tovik_session"), "abc");
  EXPECT_EQ(request->Cookie("b"), "quoted");
  // The first cookie of a name wins, also across two Cookie headers.
  EXPECT_EQ(request->Cookie("a"), "1");
  EXPECT_EQ(request->Cookie("c"), "3");
  // Names must match whole: "tovik" is only the start of "tovik_session".
  EXPECT_EQ(request->Cookie("tovik"), std::nullopt);
}

Headers formType(std::string type) {
  Headers headers;
  headers.Add("Content-Type", std::move(type));
  return headers;
}

TEST(RequestTest, FormBodyComesBeforeQuery) {
  // Pairs are split before decoding, so the "%26" in the body becomes part of the value and starts
  // no new pair. The body's value precedes the query's, so Get() returns it and All() holds both.
  auto request = Request::Make("POST", "/login?passphrase=query&x=1",
                               formType("application/x-www-form-urlencoded; charset=UTF-8"), "passphrase=a%26b+c");
  ASSERT_TRUE(request);
  auto form = request->Form();
  ASSERT_TRUE(form);
  EXPECT_EQ(form->Get("passphrase"), "a&b c");
  EXPECT_EQ(form->All("passphrase").size(), 2u);
  EXPECT_EQ(form->Get("x"), "1");
}

// An ignored body is no error: Form() still succeeds, just without the body's fields.
TEST(RequestTest, FormIgnoresBodiesOfOtherTypesAndMethods) {
  auto json_body = Request::Make("POST", "/login", formType("application/json"), "passphrase=x");
  ASSERT_TRUE(json_body);
  EXPECT_FALSE(json_body->Form()->Has("passphrase"));
  auto get = Request::Make("GET", "/login", formType("application/x-www-form-urlencoded"), "passphrase=x");
  ASSERT_TRUE(get);
  EXPECT_FALSE(get->Form()->Has("passphrase"));
}

TEST(RequestTest, FormWithBadEscapeFails) {
  auto body = Request::Make("POST", "/login", formType("application/x-www-form-urlencoded"), "passphrase=%zz");
  ASSERT_TRUE(body);
  EXPECT_FALSE(body->Form());
  auto query = Request::Make("POST", "/login?a=%", formType("application/x-www-form-urlencoded"), "passphrase=x");
  ASSERT_TRUE(query);
  EXPECT_FALSE(query->Form());
}

}  // namespace
}  // namespace tovik::server::http
