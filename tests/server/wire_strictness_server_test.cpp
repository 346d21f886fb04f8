// Request forms that two HTTP parsers could read two ways (smuggling behind a
// proxy), and oversized trailers: each gets the layer's refusal as the only
// reply, the connection closes, no ERROR line is logged, and serving goes on.

#include <gtest/gtest.h>

#include <string>

#include "libvirtclient/standby_client.h"
#include "support/http_client.h"
#include "support/running_server.h"

namespace tovik::server {
namespace {

using testsupport::RawConnection;
using testsupport::RunningServer;
using testsupport::StatusOf;

int replyCount(const std::string& bytes) {
  int count = 0;
  for (std::size_t at = bytes.find("HTTP/1."); at != std::string::npos; at = bytes.find("HTTP/1.", at + 1)) ++count;
  return count;
}

// A request the server would answer if it read the body as the next request.
const std::string kSmuggled = "GET /vms.html HTTP/1.1\r\nHost: x\r\n\r\n";

std::string chunkedBody(const std::string& payload, const std::string& trailer = "") {
  char size[16];
  std::snprintf(size, sizeof size, "%zx", payload.size());
  return std::string(size) + "\r\n" + payload + "\r\n0\r\n" + trailer + "\r\n";
}

TEST(WireStrictnessTest, AmbiguousFramingIsRefusedWithOneReplyAndTheConnectionCloses) {
  libvirtclient::StandByClient client;
  RunningServer server(client);
  struct Case {
    std::string name;
    std::string fields;
    std::string body;
    int status;
  };
  const std::string smuggle_body = "0\r\n\r\n" + kSmuggled;
  const std::string large_trailer = "X-Pad: " + std::string(100 * 1024, 't') + "\r\n";
  const Case cases[] = {
      {"xchunked", "Transfer-Encoding: xchunked\r\n", kSmuggled, 501},
      {"chunked, identity", "Transfer-Encoding: chunked, identity\r\n", smuggle_body, 501},
      {"gzip, chunked", "Transfer-Encoding: gzip, chunked\r\n", smuggle_body, 501},
      {"identity", "Transfer-Encoding: identity\r\n", kSmuggled, 501},
      {"chunked twice", "Transfer-Encoding: chunked\r\nTransfer-Encoding: chunked\r\n", smuggle_body, 501},
      {"length then chunked", "Content-Length: 5\r\nTransfer-Encoding: chunked\r\n", smuggle_body, 400},
      {"chunked then length", "Transfer-Encoding: chunked\r\nContent-Length: 40\r\n", smuggle_body, 400},
      {"obs-fold", "X-Folded: one\r\n two\r\nContent-Length: 0\r\n", kSmuggled, 400},
      {"folded encoding", "Transfer-Encoding:\r\n chunked\r\n", smuggle_body, 400},
      {"two Host headers", "Host: y\r\nContent-Length: 0\r\n", kSmuggled, 400},
      {"100 KiB trailer", "Transfer-Encoding: chunked\r\n", chunkedBody("passphrase=x", large_trailer), 431},
  };
  ::testing::internal::CaptureStdout();
  for (const Case& c : cases) {
    RawConnection connection(server.port());
    connection.Send("POST /login HTTP/1.1\r\nHost: x\r\nContent-Type: application/x-www-form-urlencoded\r\n" +
                    c.fields + "\r\n" + c.body);
    std::string reply = connection.ReadUntilClose();
    EXPECT_EQ(StatusOf(reply), c.status) << c.name << ": " << reply.substr(0, 200);
    EXPECT_EQ(replyCount(reply), 1) << c.name << ": " << reply;
    EXPECT_NE(reply.find("Connection: close"), std::string::npos) << c.name;
  }
  std::string printed = ::testing::internal::GetCapturedStdout();
  EXPECT_EQ(printed.find("ERROR"), std::string::npos) << printed;

  // The plain forms still work: a chunked body with a small trailer, and
  // "chunked" in another letter case.
  for (const std::string& encoding : {std::string("chunked"), std::string("Chunked")}) {
    RawConnection connection(server.port());
    connection.Send(
        "POST /login HTTP/1.1\r\nHost: x\r\nContent-Type: application/x-www-form-urlencoded\r\n"
        "Transfer-Encoding: " +
        encoding + "\r\n\r\n" + chunkedBody("passphrase=wrong", "X-Checksum: 1\r\n") + kSmuggled);
    std::string first = connection.ReadReply();
    EXPECT_EQ(StatusOf(first), 200) << encoding << ": " << first.substr(0, 200);
    EXPECT_NE(first.find("Invalid passphrase"), std::string::npos) << encoding;
    EXPECT_EQ(StatusOf(connection.ReadReply()), 200) << encoding << ": the pipelined request after the body";
  }
}

}  // namespace
}  // namespace tovik::server
