/*
 * Checks how a compiler's function signature and source path are cut down to the short names used
 * for a log call site. Two tables feed fixed strings, so those results do not depend on the
 * compiler in use; the last test describes a real call site in its own body.
 */
#include "logger/caller.h"

#include <gtest/gtest.h>

namespace tovik::logger {
namespace {

TEST(CallerTest, ShortFunctionNames) {
  // Neither the last "::" nor the first space finds the name. In the Tm case the return type
  // contains a space, and the "[with T = ...]" tail contains "::" after the name. The operators
  // add a "<" or ">" that opens or closes no template list.
  const struct {
    const char* full;
    const char* expected;
  } cases[] = {
      {"void tovik::server::Server::Start()", "Start"},
      {"int main()", "main"},
      {"main", "main"},
      {"tovik::server::Server::Server()", "Server"},
      {"tovik::server::Server::~Server()", "~Server"},
      {"tovik::server::Server::Start()::<lambda()>", "<lambda()>"},
      {"tovik::server::Server::Start()::<lambda(int)>", "<lambda(int)>"},
      {"std::map<int, T> tovik::server::Server::Tm(T) [with T = std::__cxx11::basic_string<char>]", "Tm"},
      {"static int (* tovik::server::Server::fp())(int)", "fp"},
      {"bool tovik::server::Server::operator<(const tovik::server::Server&) const", "operator<"},
      {"bool tovik::X::operator>(const tovik::X&) const", "operator>"},
      {"void tovik::X::run(std::function<void(int)>) &&", "run"},
      {"const std::string& tovik::core::Error::message() const", "message"},
      {"", "unknown"},
  };
  for (const auto& test_case : cases) {
    EXPECT_EQ(ShortFunctionName(test_case.full), test_case.expected) << test_case.full;
  }
}

TEST(CallerTest, FileBaseNames) {
  // A name is taken just when a directory part comes before it: a bare "server.cpp" has no slash,
  // and in "/server.cpp" nothing precedes the slash, so both give "unknown".
  const struct {
    const char* path;
    const char* expected;
  } cases[] = {
      {"/work/main/src/server/server.cpp", "server.cpp"},
      {"src/server.cpp", "server.cpp"},
      {"server.cpp", "unknown"},
      {"/server.cpp", "unknown"},
      {"", "unknown"},
  };
  for (const auto& test_case : cases) {
    EXPECT_EQ(FileBaseName(test_case.path), test_case.expected) << test_case.path;
  }
}

TEST(CallerTest, DescribesTheCallSite) {
  // Must stay directly above the DescribeCaller call; a line put between them makes the expected
  // number wrong.
  const auto line = __LINE__ + 1;
  const Caller caller = DescribeCaller(std::source_location::current());
  // GoogleTest turns the braces of a TEST into a method named TestBody, and that is the enclosing
  // function here.
  EXPECT_EQ(caller.Function, "TestBody");
  EXPECT_EQ(caller.File, "caller_test.cpp");
  EXPECT_EQ(caller.Line, line);
}

}  // namespace
}  // namespace tovik::logger
