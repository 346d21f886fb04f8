#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "server/http/reply.h"
#include "server/static_files.h"

namespace tovik::server {
namespace {

TEST(StaticBody, PointsAtTheBytesUntilTheBodyIsWritten) {
  static const std::string kBytes = "embedded bytes";
  http::Reply reply;
  reply.Write("written");
  reply.SetStaticBody(kBytes);
  EXPECT_EQ(reply.body_view().data(), kBytes.data());
  EXPECT_EQ(reply.body_view(), kBytes);
  EXPECT_TRUE(reply.body().empty());
  // Writing replaces the static body rather than adding to it, so the view is "new" and not
  // "embedded bytesnew".
  reply.Write("new");
  EXPECT_FALSE(reply.static_body().has_value());
  EXPECT_EQ(reply.body_view(), "new");
}

TEST(StaticBody, FilesAreSentFromTheTreeWithoutACopy) {
  std::string page = "<!DOCTYPE html><html>page</html>";
  std::string gzip_form = "GZ";
  std::vector<webassets::EmbeddedFile> out = {{"index.html", page}};
  std::vector<webassets::EncodedVariant> variants = {{page.data(), "gzip", gzip_form}};
  StaticFiles files{WebTree{out, {}, variants}};
  for (const char* accept : {"", "gzip"}) {
    http::Headers headers;
    if (*accept) headers.Add("Accept-Encoding", accept);
    auto request = http::Request::Make("GET", "/index", headers);
    ASSERT_TRUE(request);
    http::Reply reply;
    files.Serve(*request, reply);
    const char* expected = *accept ? gzip_form.data() : page.data();
    EXPECT_EQ(reply.body_view().data(), expected) << accept;
  }
}

}  // namespace
}  // namespace tovik::server
