#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "server/static_encoding.h"
#include "server/static_files.h"

namespace tovik::server {
namespace {

http::Reply serveWithHeaders(const StaticFiles& files, const std::string& target, http::Headers headers = {}) {
  http::Reply reply;
  auto request = http::Request::Make("GET", target, std::move(headers));
  EXPECT_TRUE(request) << target;
  if (request) files.Serve(*request, reply);
  return reply;
}

http::Headers header(std::string name, std::string value) {
  http::Headers headers;
  headers.Add(std::move(name), std::move(value));
  return headers;
}

TEST(ChooseCoding, PrefersBrotliThenGzipAsAccepted) {
  struct Case {
    std::string accept;
    // Which compressed forms exist for the file; a coding the client accepts but the file lacks
    // must not be chosen.
    bool gzip, brotli;
    ContentCoding want;
  };
  // Brotli wins over gzip whatever their order in the header. A zero weight refuses a coding, so
  // "br;q=0, gzip" gives gzip, and a coding named outright overrides the wildcard, so "*;q=0,
  // gzip" does too. A weight that is no number, as in "gzip;q=x", counts as a refusal, and empty
  // list items are skipped.
  const std::vector<Case> cases = {
      {"", true, true, ContentCoding::kIdentity},
      {"gzip, br", true, true, ContentCoding::kBrotli},
      {"gzip, deflate, br, zstd", true, true, ContentCoding::kBrotli},
      {"gzip", true, true, ContentCoding::kGzip},
      {"GZIP", true, true, ContentCoding::kGzip},
      {"x-gzip", true, false, ContentCoding::kGzip},
      {"br", true, false, ContentCoding::kIdentity},
      {"gzip, br", false, false, ContentCoding::kIdentity},
      {"br;q=0, gzip", true, true, ContentCoding::kGzip},
      {"br; q=0.0, gzip;q=0", true, true, ContentCoding::kIdentity},
      {"gzip;q=0.5", true, true, ContentCoding::kGzip},
      {"*", true, true, ContentCoding::kBrotli},
      {"*;q=0, gzip", true, true, ContentCoding::kGzip},
      {"identity", true, true, ContentCoding::kIdentity},
      {"deflate", true, true, ContentCoding::kIdentity},
      {" , ,gzip ,", true, true, ContentCoding::kGzip},
      {"gzip;q=x", true, true, ContentCoding::kIdentity},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ChooseCoding(c.accept, c.gzip, c.brotli), c.want) << "'" << c.accept << "'";
  }
}

TEST(ETags, AreStableStrongAndDifferPerForm) {
  std::string tag = ContentETag("hello");
  EXPECT_EQ(tag, ContentETag("hello"));
  EXPECT_NE(tag, ContentETag("hellO"));
  EXPECT_EQ(tag.front(), '"');
  EXPECT_EQ(tag.back(), '"');
  EXPECT_EQ(CodedETag(tag, ContentCoding::kIdentity), tag);
  // The suffix goes inside the closing quote, so the result is still a well-formed quoted tag and
  // each form of a file gets its own.
  EXPECT_EQ(CodedETag("\"ab\"", ContentCoding::kBrotli), "\"ab-br\"");
  EXPECT_EQ(CodedETag("\"ab\"", ContentCoding::kGzip), "\"ab-gz\"");

  struct Case {
    std::string if_none_match;
    bool match;
  };
  // The comparison ignores a W/ prefix and looks at each item of a comma-separated list, but the
  // quotes are part of the tag and letter case counts: "ab" without quotes and "AB" with them both
  // fail. An empty header matches nothing, while "*" matches whatever the tag is.
  const std::vector<Case> cases = {
      {"\"ab\"", true},  {"W/\"ab\"", true}, {"\"x\", \"ab\"", true}, {"*", true}, {"\"abc\"", false}, {"ab", false},
      {"\"AB\"", false}, {"", false},        {"\"x\",\"y\"", false},
  };
  for (const Case& c : cases) EXPECT_EQ(ETagMatches(c.if_none_match, "\"ab\""), c.match) << c.if_none_match;
}

// A tree of three files with different sets of forms: the page has gzip and brotli, the script
// gzip only and the icon none. The members must keep this order, since each is initialized from
// those above it and the variants take their keys from the addresses held in out.
class CachingTree : public ::testing::Test {
 protected:
  std::string page = "<!DOCTYPE html><html><body>start page</body></html>";
  std::string script = "console.log('app')";
  std::vector<webassets::EmbeddedFile> out = {
      {"index.html", page},
      {"_next/static/app-1234.js", script},
      {"favicon.ico", "icon-bytes"},
  };
  // Stand-ins for the forms the build makes: their bytes only have to differ
  // from the original to show which one went out.
  std::vector<webassets::EncodedVariant> variants = {
      {out[0].data.data(), "gzip", "GZ-PAGE"},
      {out[0].data.data(), "br", "BR-PAGE"},
      {out[1].data.data(), "gzip", "GZ-SCRIPT"},
  };
  StaticFiles files{WebTree{out, {}, variants}};
};

TEST_F(CachingTree, WithoutAcceptEncodingTheBytesAndTypesAreUnchanged) {
  struct Case {
    std::string target, type, body;
  };
  const std::vector<Case> cases = {
      {"/", "", page},
      {"/_next/static/app-1234.js", "application/javascript", script},
      {"/index", "", page},
  };
  for (const Case& c : cases) {
    http::Reply reply = serveWithHeaders(files, c.target);
    EXPECT_EQ(reply.status(), 200) << c.target;
    EXPECT_EQ(reply.headers().Get("Content-Type"), c.type) << c.target;
    EXPECT_EQ(reply.body_view(), c.body) << c.target;
    EXPECT_FALSE(reply.headers().Has("Content-Encoding")) << c.target;
    EXPECT_EQ(reply.headers().Get("Vary"), "Accept-Encoding") << c.target;
  }
}

TEST_F(CachingTree, CompressedFormsFollowAcceptEncoding) {
  struct Case {
    std::string target, accept, encoding, type, body;
  };
  const std::vector<Case> cases = {
      {"/", "gzip, br", "br", "text/html; charset=utf-8", "BR-PAGE"},
      {"/index.html", "gzip", "gzip", "text/html; charset=utf-8", "GZ-PAGE"},
      {"/index", "br", "br", "text/html; charset=utf-8", "BR-PAGE"},
      {"/_next/static/app-1234.js", "gzip, br", "gzip", "application/javascript", "GZ-SCRIPT"},
      {"/_next/static/app-1234.js", "br", "", "application/javascript", script},
  };
  for (const Case& c : cases) {
    http::Reply reply = serveWithHeaders(files, c.target, header("Accept-Encoding", c.accept));
    EXPECT_EQ(reply.headers().Get("Content-Encoding"), c.encoding) << c.target << " " << c.accept;
    EXPECT_EQ(reply.headers().Get("Content-Type"), c.type) << c.target << " " << c.accept;
    EXPECT_EQ(reply.body_view(), c.body) << c.target << " " << c.accept;
    EXPECT_EQ(reply.headers().Get("Vary"), "Accept-Encoding");
  }
  http::Reply icon = serveWithHeaders(files, "/favicon.ico", header("Accept-Encoding", "gzip, br"));
  EXPECT_FALSE(icon.headers().Has("Vary")) << "a file without forms does not vary";
  EXPECT_FALSE(icon.headers().Has("Content-Encoding"));
}

TEST_F(CachingTree, AssetsAreImmutablePagesRevalidate) {
  EXPECT_EQ(serveWithHeaders(files, "/_next/static/app-1234.js").headers().Get("Cache-Control"),
            "public, max-age=31536000, immutable");
  for (const char* target : {"/", "/favicon.ico", "/index"}) {
    http::Reply reply = serveWithHeaders(files, target);
    EXPECT_EQ(reply.headers().Get("Cache-Control"), "no-cache") << target;
    EXPECT_FALSE(reply.headers().Get("ETag").empty()) << target;
  }
}

TEST_F(CachingTree, AMatchingIfNoneMatchGets304WithoutABody) {
  for (const char* accept : {"", "gzip", "br"}) {
    http::Headers first_headers;
    if (*accept) first_headers.Add("Accept-Encoding", accept);
    http::Reply first = serveWithHeaders(files, "/", first_headers);
    std::string etag = first.headers().Get("ETag");
    http::Headers again = first_headers;
    again.Add("If-None-Match", etag);
    http::Reply second = serveWithHeaders(files, "/", again);
    EXPECT_EQ(second.status(), 304) << accept;
    EXPECT_TRUE(second.body_view().empty()) << accept;
    EXPECT_EQ(second.headers().Get("ETag"), etag) << accept;
    EXPECT_EQ(second.headers().Get("Cache-Control"), "no-cache") << accept;
  }
  http::Reply stale = serveWithHeaders(files, "/", header("If-None-Match", "\"0000000000000000-1\""));
  EXPECT_EQ(stale.status(), 200);
  EXPECT_EQ(stale.body_view(), page);
}

TEST(StaticFilesForms, BelongOnlyToTheBytesTheyWereMadeFrom) {
  std::string page = "<html>page</html>";
  std::string other = "<html>page</html>";  // same text, other bytes in memory
  std::vector<webassets::EmbeddedFile> out = {{"index.html", page}};
  std::vector<webassets::EncodedVariant> variants = {{other.data(), "gzip", "GZ"}};
  StaticFiles files{WebTree{out, {}, variants}};
  http::Reply reply = serveWithHeaders(files, "/", header("Accept-Encoding", "gzip"));
  EXPECT_EQ(reply.body_view(), page);
  EXPECT_FALSE(reply.headers().Has("Content-Encoding"));
}

}  // namespace
}  // namespace tovik::server
