// Uploads whose body arrives slowly hold no worker thread: the connection
// reads the body on its I/O thread and the staging file is written in pieces
// on workers. With a pool of 4 workers, 12 uploads sending in pauses stay in
// progress while API requests are answered; then all of them complete. A
// body that breaks off (quiet past the read timeout, the client gone, bad
// chunk framing) ends the connection and its partial file is removed.
// Real server over test:///default; the library pool is a node file's folder.

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "core/xml_text.h"
#include "libvirtclient/client.h"
#include "server/images/upload_staging.h"
#include "support/http_client.h"
#include "support/running_server.h"

namespace tovik::server {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testsupport::CurlClient;
using testsupport::RawConnection;
using testsupport::RunningServer;
using testsupport::RunningServerOptions;

constexpr std::size_t kWorkers = 4;
constexpr int kUploads = 12;
const std::string kBoundary = "tovik-test-boundary";

std::size_t threadCount() {
  std::size_t count = 0;
  for ([[maybe_unused]] const auto& entry : fs::directory_iterator("/proc/self/task")) ++count;
  return count;
}

std::string partHead(const std::string& file_name) {
  return "--" + kBoundary + "\r\nContent-Disposition: form-data; name=\"file\"; filename=\"" + file_name +
         "\"\r\nContent-Type: application/octet-stream\r\n\r\n";
}

std::string partEnd() { return "\r\n--" + kBoundary + "--\r\n"; }

std::string requestHead(std::size_t length, bool chunked = false) {
  std::string head = "POST /api/images/upload HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: Bearer " +
                     std::string(testsupport::kTestAPIKey) +
                     "\r\nContent-Type: multipart/form-data; boundary=" + kBoundary + "\r\n";
  head +=
      chunked ? std::string("Transfer-Encoding: chunked\r\n") : "Content-Length: " + std::to_string(length) + "\r\n";
  return head + "\r\n";
}

// Bytes that differ from block to block (and hold no zero block, which
// the staging would leave a hole of).
std::string content(std::size_t size, int seed) {
  std::string bytes(size, '\0');
  for (std::size_t i = 0; i < size; ++i)
    bytes[i] = static_cast<char>('a' + (i * 7 + static_cast<std::size_t>(seed)) % 26);
  return bytes;
}

// Whether a staging folder holds a file of that name.
bool staged(const std::string& file_name) {
  std::error_code failure;
  for (const auto& folder : fs::directory_iterator(kUploadStagingRoot, failure)) {
    if (fs::exists(folder.path() / file_name, failure)) return true;
  }
  return false;
}

bool waitFor(const std::function<bool()>& condition, std::chrono::milliseconds limit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(20ms);
  }
  return true;
}

void readLimit(int fd, int seconds) {
  timeval limit{.tv_sec = seconds, .tv_usec = 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
}

class UploadReceiveTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/var/tmp/tovik-test-upload-receive-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    root_ = pattern;
    fs::create_directory(root_ / "images");
    std::ofstream(root_ / "node.xml") << "<node><pool type='dir'><name>tovik-image-library</name><target><path>"
                                      << core::EscapeXML((root_ / "images").string())
                                      << "</path></target></pool></node>";
    auto client = libvirtclient::NewClient("test://" + (root_ / "node.xml").string(), "isos", "templates");
    ASSERT_TRUE(client) << client.error().message();
    client_ = std::move(*client);
  }
  void TearDown() override { fs::remove_all(root_); }

  fs::path root_;
  std::unique_ptr<libvirtclient::Client> client_;
};

TEST_F(UploadReceiveTest, SlowUploadsBeyondTheWorkerPoolHoldNoWorker) {
  RunningServerOptions options;
  options.http.max_workers = kWorkers;
  RunningServer server(*client_, options);
  CurlClient curl;
  const std::string bearer = std::string("Authorization: Bearer ") + testsupport::kTestAPIKey;
  ASSERT_EQ(curl.Request("GET", server.URL("/api/vms"), {bearer}).status, 200);
  const std::size_t threads_before = threadCount();

  struct Upload {
    std::string name;
    std::string data;
    std::string body;
    bool chunked = false;  // every odd one: each piece sent is a chunk
    std::unique_ptr<RawConnection> connection;
    bool Send(const std::string& piece, bool last = false) {
      if (!chunked) return connection->Send(piece);
      char size[32];
      std::snprintf(size, sizeof size, "%zx\r\n", piece.size());
      return connection->Send(size + piece + "\r\n" + (last ? "0\r\n\r\n" : ""));
    }
  };
  std::vector<Upload> uploads;
  const std::string tag = std::to_string(::getpid());
  for (int i = 0; i < kUploads; ++i) {
    Upload upload;
    upload.name = "tovik-test-slow-" + tag + "-" + std::to_string(i) + ".img";
    upload.data = content(std::size_t{600} * 1024 + static_cast<std::size_t>(i), i);
    upload.body = partHead(upload.name) + upload.data + partEnd();
    upload.chunked = i % 2 == 1;
    upload.connection = std::make_unique<RawConnection>(server.port());
    readLimit(upload.connection->fd(), 10);
    // The head and the first third; the rest comes later.
    ASSERT_TRUE(upload.connection->Send(requestHead(upload.body.size(), upload.chunked)));
    ASSERT_TRUE(upload.Send(upload.body.substr(0, upload.body.size() / 3)));
    uploads.push_back(std::move(upload));
  }
  for (const Upload& upload : uploads) {
    EXPECT_TRUE(waitFor([&] { return staged(upload.name); }, 5s)) << upload.name << " was not staged";
  }

  // Every upload is in progress; API requests still get a worker.
  for (int i = 0; i < 3; ++i) {
    const auto start = std::chrono::steady_clock::now();
    auto listing = curl.Request("GET", server.URL("/api/vms"), {bearer});
    EXPECT_EQ(listing.status, 200) << listing.error;
    EXPECT_LT(std::chrono::steady_clock::now() - start, 3s) << "an API request waited for the uploads";
  }
  EXPECT_LE(threadCount(), threads_before + kWorkers + 2) << "threads grew with the uploads";

  for (Upload& upload : uploads) {
    const std::size_t third = upload.body.size() / 3;
    ASSERT_TRUE(upload.Send(upload.body.substr(third, third)));
  }
  const std::string health = "GET /api/health HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
  for (Upload& upload : uploads) {
    const std::size_t sent = 2 * (upload.body.size() / 3);
    ASSERT_TRUE(upload.Send(upload.body.substr(sent), true));
  }
  // A request sent right behind the body is answered after it.
  ASSERT_TRUE(uploads[1].connection->Send(health));
  for (Upload& upload : uploads) {
    const std::string reply = upload.connection->ReadReply();
    ASSERT_EQ(testsupport::StatusOf(reply), 200) << reply;
    EXPECT_NE(testsupport::BodyOf(reply).find(upload.name), std::string::npos) << reply;
    std::ifstream imported(root_ / "images" / upload.name, std::ios::binary);
    const std::string stored((std::istreambuf_iterator<char>(imported)), std::istreambuf_iterator<char>());
    EXPECT_TRUE(stored == upload.data) << upload.name << " differs (" << stored.size() << " bytes)";
    EXPECT_FALSE(staged(upload.name));
  }
  // The connection stays open for the next request.
  EXPECT_EQ(testsupport::StatusOf(uploads[1].connection->ReadReply()), 200);
  ASSERT_TRUE(uploads[0].connection->Send(health));
  EXPECT_EQ(testsupport::StatusOf(uploads[0].connection->ReadReply()), 200);
}

TEST_F(UploadReceiveTest, ABodyThatBreaksOffEndsTheConnectionAndRemovesThePartialFile) {
  RunningServerOptions options;
  options.http.max_workers = kWorkers;
  options.http.read_timeout = 1s;
  RunningServer server(*client_, options);
  const std::string tag = std::to_string(::getpid());
  struct Case {
    const char* what;
    bool chunked;
    const char* after;  // sent after the first bytes of the file ("" for nothing)
    bool close;         // the client closes its side
    int status;         // the reply expected, 0 for none
  };
  const Case cases[] = {
      {"quiet past the read timeout", false, "", false, 0},
      {"the client leaves", false, "", true, 0},
      {"a malformed chunk line", true, "\r\nzz\r\n", false, 400},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string name = "tovik-test-cut-" + tag + "-" + std::to_string(&c - cases) + ".img";
    const std::string start = partHead(name) + content(200 * 1024, 3);
    RawConnection connection(server.port());
    readLimit(connection.fd(), 10);
    std::string sent = requestHead(start.size() + 4096, c.chunked);
    if (c.chunked) {
      char size[32];
      std::snprintf(size, sizeof size, "%zx\r\n", start.size());
      sent += size;
    }
    ASSERT_TRUE(connection.Send(sent + start));
    ASSERT_TRUE(waitFor([&] { return staged(name); }, 5s)) << name << " was not staged";
    if (*c.after != '\0') {
      ASSERT_TRUE(connection.Send(c.after));
    }
    const auto cut_from = std::chrono::steady_clock::now();
    if (c.close) {
      ::shutdown(connection.fd(), SHUT_WR);
    } else {
      const std::string reply = connection.ReadUntilClose();
      EXPECT_EQ(testsupport::StatusOf(reply), c.status) << reply;
      if (c.status == 0) {
        EXPECT_GE(std::chrono::steady_clock::now() - cut_from, 800ms) << "cut before the deadline";
      }
    }
    EXPECT_TRUE(waitFor([&] { return !staged(name); }, 5s)) << "the partial file stayed";
    EXPECT_FALSE(fs::exists(root_ / "images" / name));
  }
  // The server still answers.
  CurlClient curl;
  EXPECT_EQ(curl.Request("GET", server.URL("/api/health")).status, 200);
}

}  // namespace
}  // namespace tovik::server
