/*
 * These tests cover the low-level helpers: descriptor ownership, whole reads and writes, trimming,
 * random bytes and the error type. Descriptor tests run against real pipes and a temporary file,
 * so their failures come from the kernel. The error tests check that message, kind and code
 * survive as layers add context.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <thread>

#include "core/result.h"
#include "core/secure_random.h"
#include "core/system_error_text.h"
#include "core/trim.h"
#include "core/unique_fd.h"

namespace tovik::core {
namespace {

// The constructor only stores raw descriptor numbers, which nothing closes by itself, so each test
// calls adopt() right after construction to give them owners.
struct Pipe {
  Pipe() { EXPECT_EQ(::pipe(ends), 0); }
  UniqueFd read_end{-1};
  UniqueFd write_end{-1};
  int ends[2] = {-1, -1};
  void adopt() {
    read_end.reset(ends[0]);
    write_end.reset(ends[1]);
  }
};

TEST(UniqueFd, ClosesOnceAndMovesOwnership) {
  Pipe pipe;
  pipe.adopt();
  int fd = pipe.write_end.get();
  UniqueFd moved = std::move(pipe.write_end);
  EXPECT_FALSE(pipe.write_end.valid());
  EXPECT_EQ(moved.get(), fd);
  // close() reports success both for the real close and for the repeated call on an empty holder.
  EXPECT_TRUE(moved.close());
  EXPECT_FALSE(moved.valid());
  EXPECT_TRUE(moved.close());  // nothing left to close
  // Asking the kernel proves that the descriptor is really gone, not just forgotten by its holder.
  EXPECT_EQ(::fcntl(fd, F_GETFD), -1);
  EXPECT_EQ(errno, EBADF);
}

TEST(WriteAllReadAll, LargeBufferCrossesAPipeWhole) {
  Pipe pipe;
  pipe.adopt();
  std::string text(1 << 20, 'x');
  // A repeating alphabet instead of one letter makes a lost or misplaced chunk visible in the
  // comparison.
  for (std::size_t i = 0; i < text.size(); ++i) text[i] = static_cast<char>('a' + i % 26);
  // The pipe holds far less than the text: the writer sees short writes.
  std::thread writer([&] {
    // EXPECT rather than ASSERT: a failed ASSERT would leave the lambda before the close below,
    // and ReadAll would wait for end of file forever.
    EXPECT_TRUE(WriteAll(pipe.write_end.get(), text, "pipe"));
    pipe.write_end.close();
  });
  auto read = ReadAll(pipe.read_end.get(), "pipe");
  writer.join();
  ASSERT_TRUE(read) << read.error().message();
  EXPECT_EQ(*read, text);
}

TEST(WriteAllReadAll, ErrorsNameTheOperationAndPath) {
  Pipe pipe;
  pipe.adopt();
  // With no reader left, a write raises SIGPIPE, which would kill the test program by default;
  // once the signal is ignored, the write fails with an error that can be checked.
  pipe.read_end.close();
  ::signal(SIGPIPE, SIG_IGN);
  Status written = WriteAll(pipe.write_end.get(), "abc", "/the/file");
  ASSERT_FALSE(written);
  EXPECT_EQ(written.error().message(), "write /the/file: broken pipe");
  auto read = ReadAll(pipe.write_end.get(), "/the/file");  // a write end cannot be read
  ASSERT_FALSE(read);
  EXPECT_EQ(read.error().message(), "read /the/file: bad file descriptor");
}

TEST(ReadFile, WholeFileOrTheOpenErrorOfKindNotFound) {
  // A writable array, because mkstemp replaces the X characters in place; the final name is used
  // again below, after the unlink, as the missing file.
  char path[] = "/tmp/tovik-read-file-XXXXXX";
  UniqueFd file(::mkstemp(path));
  ASSERT_TRUE(file.valid());
  // The length 9 is given explicitly, since the NUL byte would otherwise end the string after
  // "line\n".
  ASSERT_TRUE(WriteAll(file.get(), std::string("line\n\0two", 9), path));
  auto text = ReadFile(path);
  ::unlink(path);
  ASSERT_TRUE(text);
  EXPECT_EQ(*text, std::string("line\n\0two", 9));
  auto missing = ReadFile(path);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message(), std::string("open ") + path + ": no such file or directory");
  EXPECT_EQ(missing.error().kind(), ErrorKind::kNotFound);
}

// Trimming stops at the first character outside the set: with space and tab, " \t v \n" loses its
// front but keeps the tail, because the newline is not in the set.
TEST(Trim, WhiteSpaceOrTheGivenCharacters) {
  struct Case {
    std::string_view text;
    std::string_view characters;
    std::string_view trimmed;
  };
  for (const Case& c :
       {Case{"  a b \t\r\n", kWhiteSpace, "a b"}, Case{"\v\fx\f\v", kWhiteSpace, "x"}, Case{" \t\n", kWhiteSpace, ""},
        Case{"", kWhiteSpace, ""}, Case{"x", kWhiteSpace, "x"}, Case{" \t v \n", " \t", "v \n"}}) {
    EXPECT_EQ(Trim(c.text, c.characters), c.trimmed) << '"' << c.text << '"';
  }
}

TEST(FillRandom, FillsEveryByte) {
  // 4096 random bytes all zero would be a broken source, not chance.
  std::string bytes(4096, '\0');
  ASSERT_TRUE(FillRandom(reinterpret_cast<unsigned char*>(bytes.data()), bytes.size()));
  EXPECT_NE(bytes.find_first_not_of('\0'), std::string::npos);
  // Equal halves would mean that the source repeats a block.
  EXPECT_NE(bytes.substr(0, 2048), bytes.substr(2048));
}

// Each Wrap puts its context and a colon in front of the message, while kind, code and domain
// carry over. cause() goes back one level only, and an error that was never wrapped has an empty
// context and is its own cause.
TEST(ErrorKind, WrapKeepsKindCodeAndNamesItsContext) {
  Error cause("virError(Code=42, Domain=10, Message='no domain')", 42, 10);
  Error classified = cause.WithKind(ErrorKind::kNotFound);
  Error once = classified.Wrap("lookup domain");
  Error twice = once.Wrap("failed to get details");
  EXPECT_EQ(twice.message(), "failed to get details: lookup domain: virError(Code=42, Domain=10, Message='no domain')");
  EXPECT_EQ(twice.kind(), ErrorKind::kNotFound);
  EXPECT_EQ(twice.code(), 42);
  EXPECT_EQ(twice.domain(), 10);
  EXPECT_EQ(twice.context(), "failed to get details");
  EXPECT_EQ(twice.cause(), once.message());
  EXPECT_EQ(once.cause(), cause.message());
  EXPECT_EQ(cause.context(), "");
  EXPECT_EQ(cause.cause(), cause.message());
  EXPECT_EQ(Error("plain").kind(), ErrorKind::kInternal);
  EXPECT_EQ(Error("x", ErrorKind::kConflict).WithKind(ErrorKind::kUnavailable).kind(), ErrorKind::kUnavailable);
}

// A path through something that is not a directory counts as not found, like a missing file, and
// an existing file is a conflict. Other error numbers, such as EACCES, stay internal.
TEST(ErrorKind, PathErrorsTakeTheKindOfTheirErrorNumber) {
  struct Case {
    int error_number;
    ErrorKind kind;
  };
  for (const Case& c :
       {Case{ENOENT, ErrorKind::kNotFound}, Case{ENOTDIR, ErrorKind::kNotFound}, Case{EEXIST, ErrorKind::kConflict},
        Case{EACCES, ErrorKind::kInternal}, Case{EIO, ErrorKind::kInternal}}) {
    Error error = PathError("open", "/x", c.error_number);
    EXPECT_EQ(error.kind(), c.kind) << error.message();
    EXPECT_EQ(error.Wrap("failed to open source file").kind(), c.kind);
  }
  EXPECT_EQ(PathError("open", "/x", ENOENT).message(), "open /x: no such file or directory");
}

}  // namespace
}  // namespace tovik::core
