// The image endpoints of a real server over qemu:///system: a catalogue
// download (entries pointed at a local HTTP server through the test-only
// catalogue variable) imported into the real image library, then deleted
// through the API. Only tovik-test-* names enter /var/lib/tovik/images (the
// synchronous download names its images tovik-download-*, so it is tested
// on the test driver only).

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>

#include <nlohmann/json.hpp>

#include "imagerepository/image_repository.h"
#include "imagerepository/support/http_test_server.h"
#include "libvirtclient/client.h"
#include "support/http_client.h"
#include "support/running_server.h"
#include "support/system_environment.h"
#include "support/temp_dir.h"

namespace tovik::testsupport {
namespace {

namespace fs = std::filesystem;

// Runs one catalogue image through its whole life over HTTP: download, import into the library,
// listing and deletion. The fixture writes a catalogue with a single entry whose address points at
// the local HTTP server, names that catalogue in an environment variable and then starts the API
// server. The test drives the API with the bearer key and checks the outcome on disk as well as in
// the replies. Names of library files go into a list that TearDown empties, so a failed test
// leaves no image behind.
const std::string kBearer = std::string("Authorization: Bearer ") + kTestAPIKey;

class ImagesSystemTest : public SystemClientTest {
 protected:
  void SetUp() override {
    SystemClientTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    // mkdtemp writes the chosen name over the X characters, so this must be a writable array and
    // not a pointer to a literal.
    char pattern[] = "/tmp/tovik-test-images-system-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    scratch_ = pattern;
    // The process id keeps test processes running at the same time apart in the shared library.
    entry_ = "tovik-test-catalogue-" + std::to_string(::getpid());
    nlohmann::json image = {{"id", entry_},   {"name", "Test"},     {"url", http_.URL("/disk.img")},
                            {"size_gb", 0.1}, {"type", "template"}, {"os", "Test"},
                            {"version", "1"}, {"description", "d"}, {"architecture", "x86_64"}};
    std::ofstream(scratch_ / "catalogue.json")
        << nlohmann::json{{"storage_path", (scratch_ / "repository").string()}, {"images", {image}}}.dump();
    ::setenv(imagerepository::kTestCatalogueVariable, (scratch_ / "catalogue.json").c_str(), 1);
    // Started last, when the catalogue file and the variable naming it are both in place.
    server_ = std::make_unique<RunningServer>(client());
  }

  void TearDown() override {
    // The server goes first, so it no longer runs while its files and its catalogue are taken
    // away.
    server_.reset();
    for (const std::string& name : library_names_) {
      if (hasClient()) (void)client().DeleteImage(name);
      // Catches a file that the client did not delete; removing a missing file is no error.
      fs::remove(fs::path(libvirtclient::kManagedPoolPath) / name);
    }
    ::unsetenv(imagerepository::kTestCatalogueVariable);
    if (!scratch_.empty()) fs::remove_all(scratch_);
  }

  HttpResult call(const std::string& method, const std::string& path, const std::optional<std::string>& body = {}) {
    return curl_.Request(method, server_->URL(path), {kBearer, "Content-Type: application/json"}, body);
  }

  // The imported image is a file of the library owned like its folder, mode 0644.
  void expectLibraryFile(const std::string& name, const std::string& content) {
    const fs::path path = fs::path(libvirtclient::kManagedPoolPath) / name;
    // Compared inside EXPECT_TRUE so that a mismatch prints the path and not megabytes of content.
    EXPECT_TRUE(ReadFile(path) == content) << path;
    struct stat file {
    }, folder{};
    ASSERT_EQ(::stat(path.c_str(), &file), 0);
    ASSERT_EQ(::stat(libvirtclient::kManagedPoolPath, &folder), 0);
    EXPECT_EQ(file.st_uid, folder.st_uid);
    // The mask drops the file type bits and keeps the permissions with the setuid, setgid and
    // sticky bits, so none of those three may be set either.
    EXPECT_EQ(file.st_mode & 07777, 0644U);
  }

  HttpTestServer http_;
  fs::path scratch_;
  std::string entry_;
  std::vector<std::string> library_names_;
  std::unique_ptr<RunningServer> server_;
  CurlClient curl_;
};

TEST_F(ImagesSystemTest, CatalogueDownloadIsImportedIntoTheLibraryAndDeletedAgain) {
  // This makes 3145745 bytes, 17 more than a whole number of mebibytes, so a lost partial block at
  // the end would show.
  const std::string content(3 * 1024 * 1024 + 17, 'c');
  http_.Serve("/disk.img", TestReply::Text(content));
  const std::string name = entry_ + ".qcow2";
  // Noted before the download starts, so TearDown cleans up even when a later check ends the test.
  library_names_.push_back(name);
  ASSERT_EQ(call("POST", "/api/image-repository/" + entry_ + "/download").status, 200);
  nlohmann::json status;
  // The POST can answer before the import is done, so the status is polled: 600 rounds of 50 ms,
  // about 30 seconds of waiting. After a timeout the last status read fails the check below and is
  // printed.
  for (int attempt = 0; attempt < 600; ++attempt) {
    status = nlohmann::json::parse(call("GET", "/api/image-repository/" + entry_ + "/status").body);
    if (status["downloading"] == false) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  EXPECT_EQ(status["downloaded"], true) << status.dump();
  EXPECT_FALSE(status.contains("error")) << status.dump();
  expectLibraryFile(name, content);
  auto images = nlohmann::json::parse(call("GET", "/api/images").body);
  bool listed = false;
  for (const auto& image : images) listed = listed || image["name"] == name;
  EXPECT_TRUE(listed);
  EXPECT_EQ(call("DELETE", "/api/images/" + name).status, 204);
  // The reply alone does not prove the deletion; the file itself must be gone from the library
  // folder.
  EXPECT_FALSE(fs::exists(fs::path(libvirtclient::kManagedPoolPath) / name));
}

}  // namespace
}  // namespace tovik::testsupport
