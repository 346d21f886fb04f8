/*
 * Drives the two console copy loops without a terminal or a guest: a scripted byte channel plays
 * the guest and an OS pipe plays the terminal. Output tests run the copy to its end, close the
 * pipe's write end and then read back what arrived. Input tests fill the pipe and compare what the
 * channel recorded. The last test runs the executable and checks the reply to a missing VM name.
 */
#include "cmd/console.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <thread>
#include <vector>

#include "support/run_tovik.h"

namespace tovik::cmd {
namespace {

// A channel that hands out prepared chunks and records what is sent.
class FakeChannel final : public libvirtclient::ByteChannel {
 public:
  explicit FakeChannel(std::vector<std::string> chunks, bool fail_at_end = false)
      : chunks_(std::move(chunks)), fail_at_end_(fail_at_end) {}
  core::Result<std::size_t> Receive(char* buffer, std::size_t size) override {
    // Once the chunks are used up, further calls give the same answer again: the error, or zero
    // bytes for end of stream.
    if (next_ == chunks_.size()) {
      if (fail_at_end_) return core::Error("stream broke");
      return std::size_t{0};
    }
    const std::string& chunk = chunks_[next_++];
    // copy() would cut a chunk longer than the buffer while the returned size still claimed its
    // full length, so chunks must fit.
    EXPECT_LE(chunk.size(), size);
    chunk.copy(buffer, size);
    return chunk.size();
  }
  core::Status Send(const char* data, std::size_t size) override {
    // Recorded before the failure is returned, so a test can count attempts that failed.
    sends.emplace_back(data, size);
    if (fail_sends) return core::Error("send failed");
    return {};
  }
  void Close() override {}
  std::vector<std::string> sends;
  bool fail_sends = false;

 private:
  std::vector<std::string> chunks_;
  std::size_t next_ = 0;
  bool fail_at_end_;
};

struct Pipe {
  Pipe() { EXPECT_EQ(::pipe(ends), 0); }
  ~Pipe() {
    for (int end : ends) {
      if (end >= 0) ::close(end);
    }
  }
  void closeWrite() {
    ::close(ends[1]);
    // The mark keeps the destructor from closing this descriptor number a second time.
    ends[1] = -1;
  }
  // Blocks until the write end is closed, so call closeWrite() first.
  std::string readAll() {
    std::string text;
    char buffer[4096];
    ssize_t count = 0;
    while ((count = ::read(ends[0], buffer, sizeof buffer)) > 0) text.append(buffer, count);
    return text;
  }
  int ends[2] = {-1, -1};
};

TEST(ConsoleGuestToTerminal, LargeOutputArrivesInOrderUntilEndOfStream) {
  std::string big(3000, 'x');
  // 1024 is not a multiple of 26, so the second chunk starts at 'k' and swapped chunks would
  // change the text.
  for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>('a' + i % 26);
  FakeChannel channel({big.substr(0, 1024), big.substr(1024, 1024), big.substr(2048)});
  Pipe out;
  CopyGuestToTerminal(channel, out.ends[1]);
  out.closeWrite();
  EXPECT_EQ(out.readAll(), big);
}

TEST(ConsoleGuestToTerminal, StreamErrorStops) {
  FakeChannel channel({"boot\n"}, true);
  Pipe out;
  CopyGuestToTerminal(channel, out.ends[1]);
  out.closeWrite();
  EXPECT_EQ(out.readAll(), "boot\n");
}

// Everything sent, joined (how reads split the input does not matter).
std::string sentFor(const std::vector<std::string>& writes, bool fail_sends = false) {
  FakeChannel channel({});
  channel.fail_sends = fail_sends;
  Pipe in;
  // Writing from a thread lets the copy run while input is still arriving. The pipe's read end
  // stays open until the join, so a write made after the exit byte stopped the copy does not raise
  // SIGPIPE.
  std::thread writer([&] {
    for (const std::string& text : writes) {
      EXPECT_EQ(::write(in.ends[1], text.data(), text.size()), static_cast<ssize_t>(text.size()));
    }
    in.closeWrite();
  });
  CopyTerminalToGuest(in.ends[0], channel);
  writer.join();
  std::string sent;
  for (const std::string& chunk : channel.sends) sent += chunk;
  return sent;
}

TEST(ConsoleTerminalToGuest, Cases) {
  struct Case {
    std::string title;
    std::vector<std::string> writes;
    std::string sent;
  };
  const std::string exit_key(1, kConsoleExitByte);
  for (const Case& c : std::vector<Case>{
           {"end of input after everything was sent", {"ls\n", "pwd\n"}, "ls\npwd\n"},
           {"exit byte: bytes before it are sent, the rest is not", {"echo A" + exit_key + "B\n", "never\n"}, "echo A"},
           {"exit byte alone sends nothing", {exit_key + "x"}, ""},
           {"nothing typed", {}, ""},
       }) {
    EXPECT_EQ(sentFor(c.writes), c.sent) << c.title;
  }
}

TEST(ConsoleTerminalToGuest, SendErrorStopsAfterTheFirstSend) {
  FakeChannel channel({});
  channel.fail_sends = true;
  Pipe in;
  ASSERT_EQ(::write(in.ends[1], "a\n", 2), 2);
  CopyTerminalToGuest(in.ends[0], channel);  // returns although the input is still open
  EXPECT_EQ(channel.sends, (std::vector<std::string>{"a\n"}));
}

TEST(ConsoleCommand, NameRequiredWithoutContactingLibvirt) {
  auto result = testsupport::RunTovik({"vm", "console"});
  EXPECT_EQ(result.exit_status, 1);
  EXPECT_EQ(result.out, "Error: VM name required\n");
  EXPECT_EQ(result.err, "");
}

}  // namespace
}  // namespace tovik::cmd
