// A 2 GiB sparse file uploaded with curl -F to a real server on 127.0.0.1:
// the body is streamed to the staging file, so the server's peak RSS (this
// process's high-water mark) grows by far less than the file, and its zeros
// take no room on the disk.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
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
#include "support/running_server.h"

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
  struct statvfs room {};
  ASSERT_EQ(::statvfs(root.c_str(), &room), 0);
  if (static_cast<std::uint64_t>(room.f_bavail) * room.f_frsize < (4ULL << 30)) {
    fs::remove_all(root);
    GTEST_SKIP() << "the server refuses a 2 GiB upload with less than 3 GiB free; this disk has less than 4 GiB";
  }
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
    const fs::path imported = root / "images" / "tovik-test-large.img";
    EXPECT_EQ(fs::file_size(imported), 2ULL << 30);
    struct stat file {};
    ASSERT_EQ(::stat(imported.c_str(), &file), 0);
    EXPECT_LT(file.st_blocks * 512, 64 << 20) << "the sparse upload was written out in full";
    EXPECT_LT(after - before, 16 * 1024) << "peak RSS grew by " << (after - before) << " KiB";
  }
  fs::remove_all(root);
}

}  // namespace
}  // namespace tovik::server
