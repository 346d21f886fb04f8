// A 2 GiB sparse file uploaded with curl -F to a real server on 127.0.0.1:
// the body is streamed to the staging file, so the server's peak RSS (this
// process's high-water mark) grows by far less than the file.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/xml_text.h"
#include "libvirtclient/client.h"
#include "server/support/running_server.h"

extern "C" char** environ;

namespace tovik::server {
namespace {

namespace fs = std::filesystem;

long peakRSSKiB() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    if (line.rfind("VmHWM:", 0) == 0) return std::stol(line.substr(6));
  }
  return -1;
}

TEST(UploadLargeTest, SlowTwoGiBSparseFileKeepsTheServerRSSFlat) {
#if defined(__SANITIZE_THREAD__)
  // Instrumented, the form reader moves about 2 MiB/s: 2 GiB would take a
  // quarter of an hour. The upload tests with small files run here instead.
  GTEST_SKIP() << "too slow under ThreadSanitizer";
#endif
  char pattern[] = "/var/tmp/tovik-test-upload-large-XXXXXX";
  ASSERT_NE(::mkdtemp(pattern), nullptr);
  const fs::path root = pattern;
  fs::create_directory(root / "images");
  std::ofstream(root / "node.xml") << "<node><pool type='dir'><name>tovik-image-library</name><target><path>"
                                   << core::EscapeXML((root / "images").string()) << "</path></target></pool></node>";
  const fs::path sparse = root / "tovik-test-large.img";
  { std::ofstream create(sparse); }
  fs::resize_file(sparse, 2ULL << 30);
  auto client = libvirtclient::NewClient("test://" + (root / "node.xml").string(), "isos", "templates");
  ASSERT_TRUE(client) << client.error().message();
  {
    testsupport::RunningServer server(**client);
    const long before = peakRSSKiB();
    const std::string auth = std::string("Authorization: Bearer ") + testsupport::kTestAPIKey;
    const std::string form = "file=@" + sparse.string();
    const std::string url = server.URL("/api/images/upload");
    const std::string reply = (root / "reply").string();
    std::vector<const char*> argv{"curl",       "-sS", "-o",         reply.c_str(), "-H",
                                  auth.c_str(), "-F",  form.c_str(), url.c_str(),   nullptr};
    pid_t pid = 0;
    ASSERT_EQ(posix_spawnp(&pid, "curl", nullptr, nullptr, const_cast<char**>(argv.data()), environ), 0);
    int status = 0;
    ::waitpid(pid, &status, 0);
    const long after = peakRSSKiB();
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    auto image = nlohmann::json::parse(std::ifstream(reply));
    EXPECT_EQ(image["name"], "tovik-test-large.img") << image.dump();
    EXPECT_EQ(fs::file_size(root / "images" / "tovik-test-large.img"), 2ULL << 30);
    EXPECT_LT(after - before, 16 * 1024) << "peak RSS grew by " << (after - before) << " KiB";
  }
  fs::remove_all(root);
}

}  // namespace
}  // namespace tovik::server
