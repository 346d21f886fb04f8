/*
 * Runs real downloads against a local HTTP server and checks what is left in the storage folder
 * after each outcome. A test sets up replies for paths, builds a repository whose one entry points
 * at that server, downloads it and then compares the folder, the recorded progress and the error
 * text. The body goes to "img.qcow2.part" and gets its final name only on success, so most failure
 * tests end by asserting an empty folder. The later tests add a checksum list, which decides
 * whether a completely received body is kept.
 */
#include <curl/curl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/resource.h>

#include <csignal>
#include <cstdint>
#include <filesystem>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "core/write_lock.h"
#include "imagerepository/checksum.h"
#include "imagerepository/image_repository.h"
#include "imagerepository/support/http_test_server.h"
#include "support/bytes.h"
#include "support/temp_dir.h"

namespace tovik::imagerepository {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;
using testsupport::HttpTestServer;
using testsupport::PseudoRandomBytes;
using testsupport::ReadFile;
using testsupport::TempDir;
using testsupport::TestReply;
using testsupport::WriteFile;

using Progress = std::vector<std::pair<std::int64_t, std::int64_t>>;

constexpr std::size_t kImageSize = 200 * 1000 + 7;  // several chunks, the last one short

std::string imageBytes(std::size_t size = kImageSize) { return PseudoRandomBytes(size, 99); }

// Goes through a temporary file because sha256FileHex takes a path; the file is removed again, so
// the folder ends up as it was.
std::string digestOf(const TempDir& dir, const std::string& data) {
  WriteFile(dir.Join("digest-input"), data);
  std::string digest = *sha256FileHex(dir.Join("digest-input"));
  std::filesystem::remove(dir.Join("digest-input"));
  return digest;
}

// GoogleTest builds a new fixture for each test, so the server, both folders and the recorded
// progress start out fresh every time.
class DownloadTest : public ::testing::Test {
 protected:
  // A repository in a fresh folder whose entry "img" is served at /img.
  ImageRepository repository(const std::string& checksum_path = "") const {
    // With no checksum_path the entry keeps an empty ChecksumURL and the body is accepted
    // unverified. Each call builds a new repository over the same folder, so what a second one
    // reports comes from the files on disk.
    CloudImage image;
    image.ID = "img";
    image.URL = server_.URL("/img");
    if (!checksum_path.empty()) image.ChecksumURL = server_.URL(checksum_path);
    image.Type = "template";
    return ImageRepository(storage_.path(), {image});
  }

  // Appends each callback's pair to progress_ without clearing it first, so the progress checks
  // assume one download per test.
  core::Status download(const ImageRepository& repo) {
    return repo.DownloadImage(
        "img", [this](std::int64_t received, std::int64_t total) { progress_.emplace_back(received, total); });
  }

  // The entry printed on failure is read only when the expectation fails, that is when the folder
  // holds at least one.
  void expectNothingStored() const { EXPECT_TRUE(storage_.entries().empty()) << storage_.entries()[0]; }

  // Comparing the full listing also shows that no partial file or checksum list was left beside
  // the image.
  void expectStored(const std::string& content) const {
    EXPECT_EQ(storage_.entries(), std::vector<std::string>{"img.qcow2"});
    // Compared as a bool so that a failure does not print some 200 KB of binary data.
    EXPECT_TRUE(ReadFile(storage_.Join("img.qcow2")) == content) << "stored content differs";
  }

  HttpTestServer server_;
  TempDir storage_;
  // For helper files, kept apart from storage_ because that folder's listing is compared exactly.
  TempDir scratch_;
  Progress progress_;
};

TEST_F(DownloadTest, StoresTheBodyUnderTheFinalNameWithoutChecksum) {
  const std::string data = imageBytes();
  server_.Serve("/img", TestReply::Text(data));
  const core::Status status = download(repository());
  ASSERT_TRUE(status.has_value()) << status.error().message();
  expectStored(data);
  EXPECT_TRUE(repository().IsImageDownloaded("img"));
}

TEST_F(DownloadTest, ProgressCountsEveryChunkAgainstTheAnnouncedLength) {
  const std::string data = imageBytes();
  server_.Serve("/img", TestReply::Text(data));
  ASSERT_TRUE(download(repository()).has_value());
  // 200007 / 32768 is 6 in integer division, a lower bound for the number of calls when no chunk
  // exceeds 32768 bytes.
  ASSERT_GE(progress_.size(), kImageSize / 32768);
  std::int64_t previous = 0;
  for (const auto& [received, total] : progress_) {
    EXPECT_EQ(total, static_cast<std::int64_t>(kImageSize));
    // The first value is a running sum and not the size of a chunk: it has to grow with each call,
    // by at most 32768, and end at the full length.
    EXPECT_GT(received, previous);
    EXPECT_LE(received - previous, 32768);
    previous = received;
  }
  EXPECT_EQ(previous, static_cast<std::int64_t>(kImageSize));
}

TEST_F(DownloadTest, UnknownLengthIsReportedAsMinusOne) {
  const std::string data = imageBytes();
  TestReply reply = TestReply::Text(data);
  // With no length announced the total cannot be known and is given as -1 throughout, while the
  // received count still climbs to 200007.
  reply.length = TestReply::Length::kNone;
  server_.Serve("/img", reply);
  const core::Status status = download(repository());
  ASSERT_TRUE(status.has_value()) << status.error().message();
  expectStored(data);
  ASSERT_FALSE(progress_.empty());
  for (const auto& [received, total] : progress_) EXPECT_EQ(total, -1) << received;
  EXPECT_EQ(progress_.back().first, static_cast<std::int64_t>(kImageSize));
}

TEST_F(DownloadTest, TheFinalNameAppearsOnlyAfterTheBodyEnded) {
  server_.Serve("/img", TestReply::Text(imageBytes()));
  // The callback runs once per chunk, so both flags are sticky: a single sighting of either file
  // during the transfer is remembered until the checks below.
  bool final_seen = false;
  bool partial_seen = false;
  const ImageRepository repo = repository();
  const core::Status status = repo.DownloadImage("img", [&](std::int64_t, std::int64_t) {
    final_seen = final_seen || repo.IsImageDownloaded("img");
    partial_seen = partial_seen || std::filesystem::exists(storage_.Join("img.qcow2.part"));
  });
  ASSERT_TRUE(status.has_value()) << status.error().message();
  EXPECT_FALSE(final_seen);
  EXPECT_TRUE(partial_seen);
  EXPECT_TRUE(repo.IsImageDownloaded("img"));
}

TEST_F(DownloadTest, WorksWithoutAProgressCallback) {
  server_.Serve("/img", TestReply::Text("tiny"));
  const core::Status status = repository().DownloadImage("img");
  ASSERT_TRUE(status.has_value()) << status.error().message();
  expectStored("tiny");
}

// No chunk arrives, so the callback is never called, yet an empty file must still be stored under
// the final name.
TEST_F(DownloadTest, EmptyBodyGivesAnEmptyFile) {
  server_.Serve("/img", TestReply::Text(""));
  ASSERT_TRUE(download(repository()).has_value());
  expectStored("");
  EXPECT_TRUE(progress_.empty());
}

// Covers an absolute and a relative target in one chain. The total in the last progress pair must
// be the length of the final body, not that of a redirect reply.
TEST_F(DownloadTest, RedirectsAreFollowed) {
  const std::string data = imageBytes();
  server_.Serve("/img", TestReply::Redirect(server_.URL("/moved"), 301));
  server_.Serve("/moved", TestReply::Redirect("/files/img.raw", 302));
  server_.Serve("/files/img.raw", TestReply::Text(data));
  const core::Status status = download(repository());
  ASSERT_TRUE(status.has_value()) << status.error().message();
  expectStored(data);
  EXPECT_EQ(progress_.back(),
            std::make_pair(static_cast<std::int64_t>(kImageSize), static_cast<std::int64_t>(kImageSize)));
}

TEST_F(DownloadTest, LeftoverPartialFileIsOverwritten) {
  // Twice as long as the new body: if the old file were not cut, 200007 bytes of 'x' would remain
  // after the image data.
  WriteFile(storage_.Join("img.qcow2.part"), std::string(kImageSize * 2, 'x'));
  const std::string data = imageBytes();
  server_.Serve("/img", TestReply::Text(data));
  ASSERT_TRUE(download(repository()).has_value());
  expectStored(data);
}

// The partial file of a running download is locked: a second download of
// the entry is refused and leaves it alone; once its writer is gone it is a
// leftover that RemoveAbandonedDownloads removes.
TEST_F(DownloadTest, APartialFileHeldByAnotherDownloadIsNeitherTouchedNorRemoved) {
  const std::string partial = storage_.Join("img.qcow2.part");
  WriteFile(partial, "being written");
  WriteFile(storage_.Join("other.qcow2"), "a finished download");
  // Holds the lock for as long as writer lives. The download runs in this same process, so the
  // lock has to conflict between two separate opens and not merely between processes.
  auto writer = core::OpenLocked(partial, 0644);
  ASSERT_TRUE(writer) << writer.error().message();
  server_.Serve("/img", TestReply::Text(imageBytes()));
  const core::Status status = download(repository());
  ASSERT_FALSE(status.has_value());
  EXPECT_EQ(status.error().kind(), core::ErrorKind::kConflict);
  EXPECT_THAT(status.error().message(), StartsWith("failed to create file: lock " + partial + ": "));
  // The lock is tried before the server is contacted, so a refused download costs no request.
  EXPECT_EQ(server_.RequestCount("/img"), 0);
  EXPECT_EQ(repository().RemoveAbandonedDownloads(), std::vector<std::string>{});
  EXPECT_EQ(ReadFile(partial), "being written");
  // Gives up the lock but leaves the file, which is the state after a writer has died. The same
  // call that removed nothing before now removes the partial file and still spares the finished
  // image.
  writer->reset();
  EXPECT_EQ(repository().RemoveAbandonedDownloads(), std::vector<std::string>{"img.qcow2.part"});
  EXPECT_EQ(storage_.entries(), std::vector<std::string>{"other.qcow2"});
}

// Only the presence of the final name counts. Its content is neither compared nor repaired, and
// the server is not asked.
TEST_F(DownloadTest, ExistingFileStopsBeforeAnyRequest) {
  WriteFile(storage_.Join("img.qcow2"), "partial from another source");
  server_.Serve("/img", TestReply::Text(imageBytes()));
  const core::Status status = download(repository());
  ASSERT_FALSE(status.has_value());
  EXPECT_EQ(status.error().message(), "image already exists: img.qcow2");
  EXPECT_EQ(server_.RequestCount("/img"), 0);
  EXPECT_EQ(ReadFile(storage_.Join("img.qcow2")), "partial from another source");
}

struct StatusCase {
  int status;
  bool with_body;
  // GoogleTest finds this function by argument lookup and prints the case in words instead of as
  // raw bytes.
  friend void PrintTo(const StatusCase& test, std::ostream* out) {
    *out << test.status << (test.with_body ? " with body" : " without body");
  }
};

// Takes the parameter through WithParamInterface because DownloadTest already derives from
// ::testing::Test; TestWithParam would bring in that base a second time.
class StatusDownloadTest : public DownloadTest, public ::testing::WithParamInterface<StatusCase> {};

TEST_P(StatusDownloadTest, AnyStatusOtherThan200CreatesNoFile) {
  // A leftover from an earlier run must be gone after a refused status too, which
  // expectNothingStored checks.
  WriteFile(storage_.Join("img.qcow2.part"), "left from a crash");
  server_.Serve("/img", TestReply::Text(GetParam().with_body ? imageBytes() : "", GetParam().status));
  const core::Status status = download(repository());
  ASSERT_FALSE(status.has_value());
  EXPECT_EQ(status.error().message(), "download failed with status: " + std::to_string(GetParam().status));
  expectNothingStored();
  EXPECT_TRUE(progress_.empty());
}

// 204 and 206 are success codes in HTTP but are refused here, since only 200 promises the whole
// file. The suffix for the body keeps the names distinct where a status occurs twice:
// "404WithBody" and "404Empty".
INSTANTIATE_TEST_SUITE_P(Statuses, StatusDownloadTest,
                         ::testing::Values(StatusCase{404, true}, StatusCase{404, false}, StatusCase{403, true},
                                           StatusCase{500, false}, StatusCase{204, false}, StatusCase{206, true},
                                           StatusCase{304, false}),
                         [](const auto& info) {
                           return std::to_string(info.param.status) + (info.param.with_body ? "WithBody" : "Empty");
                         });

TEST_F(DownloadTest, RedirectToA404) {
  server_.Serve("/img", TestReply::Redirect("/gone"));
  const core::Status status = download(repository());
  ASSERT_FALSE(status.has_value());
  EXPECT_EQ(status.error().message(), "download failed with status: 404");
  expectNothingStored();
}

// The chain never reaches a final reply, so there is no status to report; the error takes the form
// used for a failed request.
TEST_F(DownloadTest, RedirectLoopIsATransportFailure) {
  server_.Serve("/img", TestReply::Redirect("/img"));
  const core::Status status = download(repository());
  ASSERT_FALSE(status.has_value());
  EXPECT_THAT(status.error().message(), StartsWith("failed to download image: "));
  EXPECT_THAT(status.error().message(), HasSubstr("redirects"));
  expectNothingStored();
}

TEST_F(DownloadTest, BodyCutShortRemovesThePartialFile) {
  TestReply reply = TestReply::Text(imageBytes());
  reply.length = TestReply::Length::kCutShort;
  server_.Serve("/img", reply);
  const core::Status status = download(repository());
  ASSERT_FALSE(status.has_value());
  EXPECT_THAT(status.error().message(), StartsWith("download error: "));
  // Some data had arrived before the connection ended, so a partial file had been written and had
  // to be removed. The prefix "download error" marks a failure within the body, unlike "failed to
  // download image".
  EXPECT_FALSE(progress_.empty());
  expectNothingStored();
}

TEST_F(DownloadTest, UnreachableHostGivesLibcurlsReason) {
  CloudImage image;
  image.ID = "img";
  image.URL = "http://127.0.0.1:" + std::to_string(testsupport::UnusedLoopbackPort()) + "/img";
  WriteFile(storage_.Join("img.qcow2.part"), "left from a crash");
  const core::Status status = ImageRepository(storage_.path(), {image}).DownloadImage("img");
  ASSERT_FALSE(status.has_value());
  EXPECT_THAT(status.error().message(), StartsWith("failed to download image: "));
  // Takes the expected reason from libcurl itself, so the test does not depend on the wording of
  // the installed version.
  EXPECT_THAT(status.error().message(), HasSubstr(curl_easy_strerror(CURLE_COULDNT_CONNECT)));
  expectNothingStored();
}

// A directory under the partial name cannot be opened for writing. It must survive the failure,
// whereas a leftover regular file would be overwritten.
TEST_F(DownloadTest, PartialFileThatCannotBeCreated) {
  std::filesystem::create_directory(storage_.Join("img.qcow2.part"));  // not ours: left alone
  server_.Serve("/img", TestReply::Text("data"));
  const core::Status status = download(repository());
  ASSERT_FALSE(status.has_value());
  EXPECT_EQ(status.error().message(),
            "failed to create file: open " + storage_.Join("img.qcow2.part") + ": is a directory");
  EXPECT_EQ(storage_.entries(), std::vector<std::string>{"img.qcow2.part"});
}

// Files may grow to `limit` bytes while in scope; a write past it fails with EFBIG.
class FileSizeLimit {
 public:
  explicit FileSizeLimit(rlim_t limit) {
    ::getrlimit(RLIMIT_FSIZE, &previous_);
    // By default SIGXFSZ ends the process; once ignored, the write returns EFBIG instead. This has
    // to be in place before the limit is lowered.
    previous_handler_ = std::signal(SIGXFSZ, SIG_IGN);
    // Only the soft limit changes. The hard limit stays as it was, so the destructor may raise the
    // soft one again without privileges.
    rlimit lowered = previous_;
    lowered.rlim_cur = limit;
    ::setrlimit(RLIMIT_FSIZE, &lowered);
  }
  // Undoes the steps in reverse: the limit goes back up first, so no write can exceed it once the
  // default signal action is restored.
  ~FileSizeLimit() {
    ::setrlimit(RLIMIT_FSIZE, &previous_);
    std::signal(SIGXFSZ, previous_handler_);
  }

 private:
  rlimit previous_{};
  void (*previous_handler_)(int) = nullptr;
};

TEST_F(DownloadTest, WriteFailureRemovesThePartialFile) {
  server_.Serve("/img", TestReply::Text(imageBytes()));
  // Declared outside the block so that the limit, which applies to the whole process, is lifted
  // before any check runs or prints.
  core::Status status;
  {
    // 100000 bytes is about half of the 200007-byte body, so the transfer starts normally and a
    // later write fails.
    const FileSizeLimit limit(100 * 1000);
    status = download(repository());
  }
  ASSERT_FALSE(status.has_value());
  EXPECT_EQ(status.error().message(),
            "failed to write to file: write " + storage_.Join("img.qcow2.part") + ": file too large");
  expectNothingStored();
}

// Checksum lists in the format of the Ubuntu cloud-image servers.
class ChecksumDownloadTest : public DownloadTest {
 protected:
  // The image itself is served the same way in each of these tests; they differ only in the
  // checksum list.
  void SetUp() override { server_.Serve("/img", TestReply::Text(data_)); }

  // Must stay declared before digest_, whose initialiser reads it, as members are initialised in
  // declaration order. scratch_ belongs to the base class and exists by then.
  const std::string data_ = imageBytes();
  const std::string digest_ = digestOf(scratch_, data_);
};

TEST_F(ChecksumDownloadTest, MatchingUbuntuLineIsAccepted) {
  // The arm64 line comes first with another digest. Taking the first line without looking at its
  // name would end in a mismatch.
  server_.Serve("/SHA256SUMS", TestReply::Text(std::string(64, '0') + " *noble-server-cloudimg-arm64.img\n" + digest_ +
                                               " *noble-server-cloudimg-amd64.img\n"));
  const core::Status status = download(repository("/SHA256SUMS"));
  ASSERT_TRUE(status.has_value()) << status.error().message();
  expectStored(data_);
  EXPECT_EQ(server_.RequestCount("/SHA256SUMS"), 1);
}

TEST_F(ChecksumDownloadTest, LineNamingTheLocalFileIsAccepted) {
  server_.Serve("/SHA256SUMS", TestReply::Text(digest_ + "  img.qcow2\n"));
  const core::Status status = download(repository("/SHA256SUMS"));
  ASSERT_TRUE(status.has_value()) << status.error().message();
  expectStored(data_);
}

// Redirects are followed for the list as well as for the image, and a jammy line is accepted just
// like a noble one.
TEST_F(ChecksumDownloadTest, ChecksumListBehindARedirect) {
  server_.Serve("/SHA256SUMS", TestReply::Redirect("/real/SHA256SUMS"));
  server_.Serve("/real/SHA256SUMS", TestReply::Text(digest_ + " *jammy-server-cloudimg-amd64.img\n"));
  const core::Status status = download(repository("/SHA256SUMS"));
  ASSERT_TRUE(status.has_value()) << status.error().message();
  expectStored(data_);
}

// The body arrived in full and is still discarded. The message gives the digest from the list
// first and the computed one second.
TEST_F(ChecksumDownloadTest, MismatchRemovesTheFile) {
  const std::string wrong(64, 'a');
  server_.Serve("/SHA256SUMS", TestReply::Text(wrong + " *noble-server-cloudimg-amd64.img\n"));
  const core::Status status = download(repository("/SHA256SUMS"));
  ASSERT_FALSE(status.has_value());
  EXPECT_EQ(status.error().message(),
            "checksum verification failed: checksum mismatch: expected " + wrong + ", got " + digest_);
  expectNothingStored();
}

// Digests are compared as text, and the computed one is in lower case, so the same value in
// capitals is refused.
TEST_F(ChecksumDownloadTest, UpperCaseDigestIsAMismatch) {
  std::string upper = digest_;
  // The cast to unsigned char is needed because toupper is undefined for negative values, which a
  // plain char may hold.
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  server_.Serve("/SHA256SUMS", TestReply::Text(upper + " *noble-server-cloudimg-amd64.img\n"));
  const core::Status status = download(repository("/SHA256SUMS"));
  ASSERT_FALSE(status.has_value());
  EXPECT_THAT(status.error().message(), StartsWith("checksum verification failed: checksum mismatch: "));
  expectNothingStored();
}

TEST_F(ChecksumDownloadTest, NoMatchingLineRemovesTheFile) {
  server_.Serve("/SHA256SUMS", TestReply::Text(digest_ + " *noble-server-cloudimg-arm64.img\n"));
  const core::Status status = download(repository("/SHA256SUMS"));
  ASSERT_FALSE(status.has_value());
  EXPECT_EQ(status.error().message(), "checksum verification failed: checksum not found for file");
  expectNothingStored();
}

// Unlike the image, which needs status 200, the list is judged by its text alone: a matching line
// in a 404 reply is enough.
TEST_F(ChecksumDownloadTest, ChecksumListStatusIsNotExamined) {
  server_.Serve("/SHA256SUMS", TestReply::Text(digest_ + " *noble-server-cloudimg-amd64.img\n", 404));
  ASSERT_TRUE(download(repository("/SHA256SUMS")).has_value());
  expectStored(data_);
}

// Nothing is served at this path. Whatever the server answers holds no matching line, so the error
// is the one for an incomplete list and not a transport failure.
TEST_F(ChecksumDownloadTest, MissingChecksumListMeansNoLineFound) {
  const core::Status status = download(repository("/no-such-list"));
  ASSERT_FALSE(status.has_value());
  EXPECT_EQ(status.error().message(), "checksum verification failed: checksum not found for file");
  expectNothingStored();
}

TEST_F(ChecksumDownloadTest, UnreachableChecksumServer) {
  // Built by hand because repository() puts both addresses on the same server, while here the
  // image must be reachable and the list not.
  CloudImage image;
  image.ID = "img";
  image.URL = server_.URL("/img");
  image.ChecksumURL = "http://127.0.0.1:" + std::to_string(testsupport::UnusedLoopbackPort()) + "/SHA256SUMS";
  const core::Status status = ImageRepository(storage_.path(), {image}).DownloadImage("img");
  ASSERT_FALSE(status.has_value());
  EXPECT_THAT(status.error().message(), StartsWith("checksum verification failed: failed to download checksum: "));
  expectNothingStored();
}

// A list that ends early is reported as a read failure, and the image is dropped although the list
// was meant to carry the right digest.
TEST_F(ChecksumDownloadTest, ChecksumListCutShort) {
  TestReply reply = TestReply::Text(digest_ + " *noble-server-cloudimg-amd64.img\n");
  reply.length = TestReply::Length::kCutShort;
  server_.Serve("/SHA256SUMS", reply);
  const core::Status status = download(repository("/SHA256SUMS"));
  ASSERT_FALSE(status.has_value());
  EXPECT_THAT(status.error().message(), StartsWith("checksum verification failed: failed to read checksum: "));
  expectNothingStored();
}

}  // namespace
}  // namespace tovik::imagerepository
