// The upload pieces with real files: the multipart reader over bodies read
// in pieces of every size (boundaries split across reads), the staging folder
// with its free-space limit and clean-up, and the import through the test
// driver's managed pool in a scratch folder.

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "core/xml_text.h"
#include "libvirtclient/client.h"
#include "server/images/multipart_reader.h"
#include "server/images/upload.h"
#include "server/images/upload_staging.h"

namespace tovik::server {
namespace {

namespace fs = std::filesystem;

// A reader over a text that hands out at most `step` bytes per call.
ChunkReader readerOf(const std::string& body, std::size_t step) {
  // The position sits behind a shared_ptr, so copies of the returned lambda go on from one common
  // offset, and the lambda can advance it without being mutable.
  auto offset = std::make_shared<std::size_t>(0);
  // The body is captured by reference: the string must outlive the reader, which is why callers
  // pass a named string or a field of a case and not a temporary.
  return [&body, step, offset](char* buffer, std::size_t size) -> core::Result<std::size_t> {
    // The count is 0 once the body is used up, which stands for the end of input. A body of 10
    // bytes with step 4 is handed out as 4, 4, 2 and then 0.
    const std::size_t count = std::min({size, step, body.size() - *offset});
    std::copy_n(body.data() + *offset, count, buffer);
    *offset += count;
    return count;
  };
}

// Names and bytes pile up over the sink's whole life, so a second file part handed over by the
// reader would show in both fields.
class MemorySink : public FileSink {
 public:
  core::Status Begin(const std::string& file_name) override {
    names.push_back(file_name);
    return {};
  }
  core::Status Write(const char* data, std::size_t size) override {
    content.append(data, size);
    return {};
  }
  std::vector<std::string> names;
  std::string content;
};

// The result ends with the CRLF that belongs to the next delimiter and not to the content, so
// parts can be joined directly. The caller must add the closing delimiter, "--" + boundary + "--".
std::string part(const std::string& boundary, const std::string& disposition, const std::string& content) {
  return "--" + boundary + "\r\nContent-Disposition: form-data; " + disposition +
         "\r\nContent-Type: application/octet-stream\r\n\r\n" + content + "\r\n";
}

// The media type matches in any case, and a quoted boundary may hold spaces and semicolons. RFC
// 2046 allows at most 70 characters, so 71 are refused.
TEST(MultipartBoundaryTest, OnlyFormDataWithABoundary) {
  EXPECT_EQ(MultipartBoundary("multipart/form-data; boundary=abc"), "abc");
  EXPECT_EQ(MultipartBoundary("Multipart/Form-Data; charset=utf-8; boundary=\"a b;c\""), "a b;c");
  EXPECT_EQ(MultipartBoundary("multipart/form-data"), std::nullopt);
  EXPECT_EQ(MultipartBoundary("multipart/mixed; boundary=abc"), std::nullopt);
  EXPECT_EQ(MultipartBoundary("application/json"), std::nullopt);
  EXPECT_EQ(MultipartBoundary("multipart/form-data; boundary=" + std::string(71, 'x')), std::nullopt);
}

TEST(MultipartReaderTest, FilePartArrivesWholeWhateverTheReadSizes) {
  const std::string boundary = "----XyZ";
  // Content that holds near-delimiters: CRLF, "--", the boundary without its CRLF.
  std::string content = "start\r\n--\r\n----XyZ-not\r\n---XyZ";
  // 31 is odd, so i * 31 % 256 runs through all 256 byte values before it repeats. The content
  // therefore holds NUL, CR and LF bytes as well.
  for (int i = 0; i < 5000; ++i) content += static_cast<char>(i * 31 % 256);
  // A preamble and a plain field come before the wanted file, and a second file and an epilogue
  // after it. None of these may reach the sink.
  const std::string body = "preamble\r\n" + part(boundary, "name=\"note\"", "skip me") +
                           part(boundary, "name=\"file\"; filename=\"disk.qcow2\"", content) +
                           part(boundary, "name=\"file\"; filename=\"second.qcow2\"", "ignored") + "--" + boundary +
                           "--\r\nepilogue";
  // Step 1 cuts each delimiter at every position, while 1 << 20 exceeds the whole body, so only
  // the reader's own buffer limits a read.
  for (std::size_t step : {1, 2, 3, 7, 64, 4096, 1 << 20}) {
    MemorySink sink;
    auto received = ReadMultipartFile(boundary, readerOf(body, step), sink);
    ASSERT_TRUE(received) << step << ": " << received.error().message();
    EXPECT_EQ(*received, content.size()) << step;
    EXPECT_EQ(sink.names, std::vector<std::string>{"disk.qcow2"}) << step;
    // Comparing inside EXPECT_TRUE keeps a failure from printing thousands of binary bytes.
    EXPECT_TRUE(sink.content == content) << step;
  }
}

TEST(MultipartReaderTest, MalformedBodiesAreInvalidArguments) {
  const std::string b = "bnd";
  struct Case {
    std::string what;
    std::string body;
  } cases[] = {
      {"empty", ""},
      {"no file part", part(b, "name=\"other\"", "x") + "--" + b + "--\r\n"},
      {"file field without a file name", part(b, "name=\"file\"", "x") + "--" + b + "--\r\n"},
      {"cut inside the content",
       "--" + b + "\r\nContent-Disposition: form-data; name=\"file\"; filename=\"a\"\r\n\r\nabc"},
      {"cut inside the headers", "--" + b + "\r\nContent-Disposition: form-da"},
      {"endless headers", "--" + b + "\r\nX: " + std::string(20000, 'h')},
      {"bad boundary line", "--" + b + "xx"},
  };
  for (const Case& c : cases) {
    MemorySink sink;
    // The delimiter "--bnd" is 5 bytes long, so with step 5 the first read can end exactly behind
    // it, before the bytes that decide what kind of line it is.
    auto received = ReadMultipartFile(b, readerOf(c.body, 5), sink);
    ASSERT_FALSE(received) << c.what;
    EXPECT_EQ(received.error().kind(), core::ErrorKind::kInvalidArgument) << c.what;
    // rfind with position 0 can match only at the start, so this is a prefix check; the rest of
    // the message is left open.
    EXPECT_EQ(received.error().message().rfind("invalid multipart body: ", 0), 0u) << received.error().message();
  }
}

class UploadTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the final name into its argument, so this must be a writable array and not a
    // pointer to a literal.
    char pattern[] = "/tmp/tovik-test-upload-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    root_ = pattern;
    fs::create_directory(root_ / "images");
    // The temporary stream is destroyed at the end of this statement, which flushes and closes the
    // file before NewClient reads it. The pool's target folder has been created just above.
    std::ofstream(root_ / "node.xml") << "<node><pool type='dir'><name>tovik-image-library</name><target><path>"
                                      << core::EscapeXML((root_ / "images").string())
                                      << "</path></target></pool></node>";
    auto client = libvirtclient::NewClient("test://" + (root_ / "node.xml").string(), "isos", "templates");
    ASSERT_TRUE(client) << client.error().message();
    client_ = std::move(*client);
  }
  void TearDown() override { fs::remove_all(root_); }

  // A reserve of one byte leaves the free-space limit out of play; only a test that passes a huge
  // value runs into it.
  UploadOptions options(std::uint64_t reserve = 1) const { return {(root_ / "staging").string(), reserve}; }
  std::string body(const std::string& file_name, const std::string& content) const {
    return part("b0", "name=\"file\"; filename=\"" + file_name + "\"", content) + "--b0--\r\n";
  }
  // The boundary must stay the same as the "b0" written by body(), or no part would be found.
  static constexpr const char* kType = "multipart/form-data; boundary=b0";

  fs::path root_;
  std::unique_ptr<libvirtclient::Client> client_;
};

TEST_F(UploadTest, UploadedFileIsImportedUnderItsNameAndTheStagingIsRemoved) {
  const std::string content(300000, 'u');
  const std::string text = body("Installer.ISO", content);
  auto image = ReceiveUpload(kType, readerOf(text, 8192), *client_, options());
  ASSERT_TRUE(image) << image.error().message();
  EXPECT_EQ(image->Name, "Installer.ISO");
  // The upper-case extension still gives the type "iso", while the name keeps its spelling.
  EXPECT_EQ(image->Type, "iso");
  std::ifstream imported(root_ / "images" / "Installer.ISO", std::ios::binary);
  EXPECT_TRUE(std::string(std::istreambuf_iterator<char>(imported), {}) == content);
  EXPECT_TRUE(fs::is_empty(root_ / "staging")) << "the staged file and its folder are gone";
}

// Zero blocks are left as holes: the bytes read back exactly, whatever the
// alignment of the pieces, and the image takes little more room than its data.
TEST_F(UploadTest, RunsOfZerosBecomeHolesAndTheBytesStayExact) {
  std::string content(8U << 20, '\0');
  // The runs of data start on a block edge, one byte before the 4096 edge, at 1 MiB, and 17 bytes
  // past 5 MiB. Each replaces 3000 zeros by 3000 other bytes, so the length stays 8 MiB.
  for (std::size_t at : {std::size_t{0}, std::size_t{4095}, std::size_t{1} << 20, (std::size_t{5} << 20) + 17}) {
    content.replace(at, 3000, 3000, 'd');
  }
  // With a last byte that is not zero, the file ends in data and not in a hole.
  content.back() = 'e';
  const std::string text = body("sparse.img", content);
  // Pieces of 8191 bytes drift against 4096-byte blocks, so zero blocks arrive split over two
  // reads.
  auto image = ReceiveUpload(kType, readerOf(text, 8191), *client_, options());
  ASSERT_TRUE(image) << image.error().message();
  const fs::path imported = root_ / "images" / "sparse.img";
  std::ifstream file(imported, std::ios::binary);
  EXPECT_TRUE(std::string(std::istreambuf_iterator<char>(file), {}) == content) << "content differs";
  struct stat status {};
  ASSERT_EQ(::stat(imported.c_str(), &status), 0);
  // st_blocks counts units of 512 bytes whatever the block size of the file system. About 12 KB of
  // data must take less than 1 MiB on disk.
  EXPECT_LT(status.st_blocks * 512, 1 << 20) << "the zeros were written out";
  EXPECT_EQ(fs::status(imported).permissions(), fs::perms(0644));
}

TEST_F(UploadTest, FailuresMapToTheirStatusesAndLeaveNothingBehind) {
  struct Case {
    std::string what;
    std::string type;
    std::string body;
    std::uint64_t reserve;
    int status;
    std::string message;
  } cases[] = {
      {"not multipart", "application/json", "{}", 1, 400, "expected a multipart/form-data body with a boundary"},
      {"dot dot", kType, body("..", "x"), 1, 400, "invalid file name: .."},
      {"slash", kType, body("a/b", "x"), 1, 400, "invalid file name: a/b"},
      {"empty name", kType, body("", "x"), 1, 400, "file name is required"},
      {"no space", kType, body("big.qcow2", "xx"), ~0ULL, 507, "not enough free space"},
  };
  // All cases share the staging and image folders, so the checks after the loop cover what any of
  // them left there.
  for (const Case& c : cases) {
    auto image = ReceiveUpload(c.type, readerOf(c.body, 3), *client_, options(c.reserve));
    ASSERT_FALSE(image) << c.what;
    EXPECT_EQ(UploadFailureStatus(image.error()), c.status) << c.what;
    EXPECT_EQ(image.error().message(), c.message) << c.what;
  }
  UploadOptions announced = options();
  // 2^62 bytes is beyond the free space of any real disk, so the announced length alone must lead
  // to the refusal.
  announced.announced_length = 1ULL << 62;
  std::size_t reads = 0;
  // The comma operator counts the call and then returns 0 bytes, so reads tells whether the body
  // was touched at all.
  auto counting = [&](char*, std::size_t) -> core::Result<std::size_t> { return ++reads, std::size_t{0}; };
  auto refused = ReceiveUpload(kType, counting, *client_, announced);
  ASSERT_FALSE(refused);
  EXPECT_EQ(UploadFailureStatus(refused.error()), 507);
  EXPECT_EQ(reads, 0u) << "a body announced too large is refused unread";
  // is_empty throws on a missing path, and a refusal may come before the folder is made, so
  // existence is tested first.
  EXPECT_TRUE(!fs::exists(root_ / "staging") || fs::is_empty(root_ / "staging"));
  EXPECT_TRUE(fs::is_empty(root_ / "images")) << "nothing was imported";
}

}  // namespace
}  // namespace tovik::server
