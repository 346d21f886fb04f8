#include <fcntl.h>
#include <gtest/gtest.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "server/console/console_feed.h"
#include "server/console/utf8_pieces.h"

namespace tovik::server {
namespace {

struct TakeCase {
  std::vector<std::string> reads;
  std::vector<std::string> texts;  // what each read gives
};

TEST(Utf8PiecesTest, CharactersCutByAReadWaitAndInvalidBytesAreReplaced) {
  const std::string e_acute = "\xC3\xA9";
  const std::string euro = "\xE2\x82\xAC";
  const std::string clef = "\xF0\x9D\x84\x9E";
  const std::string ufffd = "\xEF\xBF\xBD";
  const TakeCase cases[] = {
      {{"plain ascii\r\n"}, {"plain ascii\r\n"}},
      {{"caf\xC3", "\xA9!"}, {"caf", e_acute + "!"}},
      {{"\xE2", "\x82", "\xAC"}, {"", "", euro}},
      {{"x\xF0\x9D\x84", "\x9E"}, {"x", clef}},
      {{"\xFF", "\xC0\xAF", "a\x80"}, {ufffd, ufffd + ufffd, "a" + ufffd}},
      // A lead cut off by a byte that cannot continue it.
      {{"\xE2\x82", "A"}, {"", ufffd + ufffd + "A"}},
      // Surrogates and values past U+10FFFF are no characters.
      {{"\xED\xA0\x80", "\xF4\x90\x80\x80"}, {ufffd + ufffd + ufffd, ufffd + ufffd + ufffd + ufffd}},
      {{"\xE2\x80\xA6" + e_acute}, {"\xE2\x80\xA6" + e_acute}},
  };
  for (const TakeCase& c : cases) {
    Utf8Pieces pieces;
    for (std::size_t i = 0; i < c.reads.size(); ++i)
      EXPECT_EQ(pieces.Take(c.reads[i]), c.texts[i]) << c.reads[0] << " #" << i;
  }
}

TEST(Utf8PiecesTest, SplitTextCutsOnCharacterBoundaries) {
  const std::string text =
      "ab\xE2\x82\xAC"
      "cd";  // 7 bytes, the euro sign at 2..4
  EXPECT_EQ(SplitText(text, 4), (std::vector<std::string_view>{"ab",
                                                               "\xE2\x82\xAC"
                                                               "c",
                                                               "d"}));
  EXPECT_EQ(SplitText(text, 7), (std::vector<std::string_view>{text}));
  EXPECT_TRUE(SplitText("", 4).empty());
}

// A real pseudo-terminal: what is written on its master side is read by the
// feed from the device path, as a guest's console output is.
class ConsoleFeedUtf8Test : public ::testing::Test {
 protected:
  void SetUp() override {
    master_ = ::posix_openpt(O_RDWR | O_NOCTTY);
    ASSERT_GE(master_, 0);
    ASSERT_EQ(::grantpt(master_), 0);
    ASSERT_EQ(::unlockpt(master_), 0);
    path_ = ::ptsname(master_);
    // Raw mode, so the line discipline passes bytes on as they come.
    int device = ::open(path_.c_str(), O_RDWR | O_NOCTTY);
    ASSERT_GE(device, 0);
    termios settings{};
    ::tcgetattr(device, &settings);
    ::cfmakeraw(&settings);
    ::tcsetattr(device, TCSANOW, &settings);
    ::close(device);
  }
  void TearDown() override {
    if (master_ >= 0) ::close(master_);
  }
  void write(const std::string& bytes) {
    ASSERT_EQ(::write(master_, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  }

  // Waits until the messages received add up to `size` bytes.
  std::string waitFor(std::size_t size) {
    std::unique_lock lock(mutex_);
    arrived_.wait_for(lock, std::chrono::seconds(5), [&] { return joined_.size() >= size; });
    return joined_;
  }
  ConsoleSink sink() {
    return [this](std::string_view message) {
      std::lock_guard lock(mutex_);
      messages_.emplace_back(message);
      joined_.append(message);
      arrived_.notify_all();
    };
  }

  int master_ = -1;
  std::string path_;
  std::mutex mutex_;
  std::condition_variable arrived_;
  std::vector<std::string> messages_;
  std::string joined_;
};

TEST_F(ConsoleFeedUtf8Test, EveryMessageIsWholeUtf8OfAtMost1024Bytes) {
  auto feed = ConsoleFeed::Open(path_);
  ASSERT_TRUE(feed) << feed.error().message();
  (*feed)->Subscribe(sink());
  write("caf\xC3");
  EXPECT_EQ(waitFor(3), "caf");
  std::this_thread::sleep_for(std::chrono::milliseconds(100));  // the cut character is read alone
  write("\xA9 ");
  // A long run whose 1024-byte reads end inside characters.
  std::string run;
  for (int i = 0; i < 700; ++i) run += "a\xE2\x80\xA6";
  write(run);
  const std::string expected = "caf\xC3\xA9 " + run;
  EXPECT_EQ(waitFor(expected.size()), expected);
  std::lock_guard lock(mutex_);
  for (const std::string& message : messages_) {
    EXPECT_LE(message.size(), kConsoleChunkBytes);
    EXPECT_FALSE(message.empty());
    Utf8Pieces check;
    EXPECT_EQ(check.Take(message), message) << "not whole UTF-8";
    EXPECT_EQ(check.held(), 0u);
  }
}

}  // namespace
}  // namespace tovik::server
