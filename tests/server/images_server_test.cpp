// The image-library and catalogue endpoints over a real server on 127.0.0.1:
// libvirt's test driver with the managed pool in a scratch folder (the
// import's copy writes real files there), downloads from a real HTTP server
// on 127.0.0.1, and the catalogue replaced through its test-only variable.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/xml_text.h"
#include "imagerepository/image_repository.h"
#include "imagerepository/support/http_test_server.h"
#include "libvirtclient/client.h"
#include "server/images/import_roots.h"
#include "support/http_client.h"
#include "support/running_server.h"

namespace tovik::server {
namespace {

namespace fs = std::filesystem;
using testsupport::CurlClient;
using testsupport::HttpResult;
using testsupport::HttpTestServer;
using testsupport::kTestAPIKey;
using testsupport::RunningServer;
using testsupport::TestReply;

// Drives the image endpoints end to end, with a scratch folder per test holding the pool, the
// temporary files, the import sources and the catalogue's storage. SetUp creates the folders and
// the test driver's node description; a test then calls start(), which writes the catalogue, opens
// the libvirt client and starts the server. Requests go through call(), and downloads fetch from
// http_, whose replies the test sets. Background downloads are followed by polling their status.
// Results are checked both in the replies and in the files left on disk.
const std::string kBearer = std::string("Authorization: Bearer ") + kTestAPIKey;

// The process environment, passed on to child programs, which therefore also see the TMPDIR set by
// the fixture.
extern "C" char** environ;

// Runs a program found on PATH with its standard output into a file; its exit status.
int runProgram(const std::vector<std::string>& arguments, const fs::path& out = "/dev/null") {
  // Holds pointers into the strings of arguments, which must stay alive until the spawn; the list
  // ends with a null pointer, as posix_spawnp requires.
  std::vector<char*> argv;
  for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // Descriptor 1 is redirected in the child alone, and a previous output file is overwritten.
  // Standard error still goes to the test's own output.
  posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  pid_t pid = 0;
  // If the spawn fails, this value stays and does not count as a normal exit, so the function
  // returns -1, as it does for a child killed by a signal.
  int status = -1;
  if (posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ) == 0) ::waitpid(pid, &status, 0);
  posix_spawn_file_actions_destroy(&actions);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string readFile(const fs::path& path) {
  std::ifstream file(path, std::ios::binary);
  // A file that cannot be opened reads as an empty string, so a comparison with expected content
  // fails without a separate check.
  return {std::istreambuf_iterator<char>(file), {}};
}

class ImagesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the chosen name over the X's, so this must be a writable array and not a
    // pointer to a literal.
    char pattern[] = "/tmp/tovik-test-images-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    root_ = pattern;
    for (const char* folder : {"images", "tmp", "sources", "repository"}) fs::create_directory(root_ / folder);
    ::setenv("TMPDIR", (root_ / "tmp").c_str(), 1);
    // Describes a node whose directory pool points at the scratch images folder. The unnamed
    // stream is destroyed at the end of the statement, which flushes the file before libvirt reads
    // it.
    std::ofstream(root_ / "node.xml") << "<node><pool type='dir'><name>tovik-image-library</name><target><path>"
                                      << core::EscapeXML((root_ / "images").string())
                                      << "</path></target></pool></node>";
  }
  void TearDown() override {
    // The server refers to the client, so it goes first, and both go before the folder they work
    // in is deleted.
    server_.reset();
    client_.reset();
    ::unsetenv("TMPDIR");
    ::unsetenv(imagerepository::kTestCatalogueVariable);
    fs::remove_all(root_);
  }

  // The catalogue entries (id, path on the test HTTP server), then the server.
  void start(const std::vector<std::pair<std::string, std::string>>& entries = {},
             const testsupport::RunningServerOptions& options = {}) {
    nlohmann::json images = nlohmann::json::array();
    for (const auto& [id, path] : entries) {
      images.push_back({{"id", id},
                        {"name", "Test " + id},
                        {"url", http_.URL(path)},
                        {"size_gb", 0.5},
                        {"type", "template"},
                        {"os", "Test"},
                        {"version", "1"},
                        {"description", "test entry"},
                        {"architecture", "x86_64"}});
    }
    std::ofstream(root_ / "catalogue.json")
        << nlohmann::json{{"storage_path", (root_ / "repository").string()}, {"images", images}}.dump();
    ::setenv(imagerepository::kTestCatalogueVariable, (root_ / "catalogue.json").c_str(), 1);
    auto client = libvirtclient::NewClient("test://" + (root_ / "node.xml").string(), "isos", "templates");
    ASSERT_TRUE(client) << client.error().message();
    client_ = std::move(*client);
    server_ = std::make_unique<RunningServer>(*client_, options);
  }

  // Needs start() first, because server_ is null until then.
  HttpResult call(const std::string& method, const std::string& path, const std::optional<std::string>& body = {}) {
    return curl_.Request(method, server_->URL(path), {kBearer, "Content-Type: application/json"}, body);
  }

  nlohmann::json status(const std::string& id) {
    return nlohmann::json::parse(call("GET", "/api/image-repository/" + id + "/status").body);
  }

  // Polls the status until the predicate holds (at most 30 s).
  template <typename Predicate>
  nlohmann::json waitForStatus(const std::string& id, Predicate predicate) {
    nlohmann::json last;
    // 600 attempts with 50 ms between them make the 30 seconds, not counting the time of the
    // requests. On a timeout the failure is recorded and the last status returned, so the caller's
    // own checks still run and show what was reached.
    for (int attempt = 0; attempt < 600; ++attempt) {
      last = status(id);
      if (predicate(last)) return last;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    ADD_FAILURE() << "status never reached: " << last.dump();
    return last;
  }

  // Temporary files land here because SetUp points TMPDIR at this folder, so a leftover from a
  // download would show.
  bool temporaryFolderIsEmpty() const { return fs::is_empty(root_ / "tmp"); }

  fs::path root_;
  HttpTestServer http_;
  std::unique_ptr<libvirtclient::Client> client_;
  std::unique_ptr<RunningServer> server_;
  CurlClient curl_;
};

// The expected body is given without its final newline, which is added here. The content type must
// be plain text even where the body looks like JSON.
void expectPlain(const HttpResult& answer, int status, const std::string& body, const std::string& what = "") {
  EXPECT_EQ(answer.status, status) << what << " " << answer.body;
  EXPECT_EQ(answer.body, body + "\n") << what;
  EXPECT_EQ(answer.Header("content-type"), "text/plain; charset=utf-8") << what;
}

// If the "error" key is missing, the value is null and its conversion to a string throws, which
// fails the test.
std::string errorOf(const HttpResult& answer) { return nlohmann::json::parse(answer.body)["error"]; }

TEST_F(ImagesTest, ImportFromPathChecksThePathThenImportsRegularFilesOnly) {
  start();
  struct Case {
    std::string path;
    std::string message;
  } refusals[] = {
      {"", "file path is required"},
      {std::string(4097, 'a'), "file path is too long"},
      {"/srv/../etc/passwd", "file path cannot contain '..'"},
      {"/srv/disk..qcow2", "file path cannot contain '..'"},
      {"disk.qcow2", "file path must be absolute or start with './'"},
  };
  for (const Case& c : refusals) {
    expectPlain(call("POST", "/api/images/import-from-path", nlohmann::json{{"path", c.path}}.dump()), 400,
                "{\"error\": \"" + c.message + "\"}", c.message);
  }
  expectPlain(call("POST", "/api/images/import-from-path", "nope"), 400,
              R"({"error": "Invalid JSON in request body"})");
  const std::string folder = (root_ / "sources").string();
  expectPlain(call("POST", "/api/images/import-from-path", nlohmann::json{{"path", folder}}.dump()), 400,
              "{\"error\": \"not a regular file: " + folder + "\"}");
  expectPlain(call("POST", "/api/images/import-from-path", R"({"path": "/no/such/file.qcow2"})"), 404,
              R"({"error": "Failed to import image"})");
  EXPECT_TRUE(fs::is_empty(root_ / "images"));

  std::ofstream(root_ / "sources" / "Disk.ISO") << "iso bytes";
  HttpResult imported = call("POST", "/api/images/import-from-path",
                             nlohmann::json{{"path", (root_ / "sources" / "Disk.ISO").string()}}.dump());
  ASSERT_EQ(imported.status, 200) << imported.body;
  EXPECT_EQ(imported.Header("content-type"), "application/json");
  auto image = nlohmann::json::parse(imported.body);
  EXPECT_EQ(image["name"], "Disk.ISO");
  EXPECT_EQ(image["type"], "iso");
  EXPECT_EQ(readFile(root_ / "images" / "Disk.ISO"), "iso bytes");
  HttpResult listed = call("GET", "/api/images");
  EXPECT_EQ(listed.Header("content-type"), "text/plain; charset=utf-8") << "untyped JSON reply";
  EXPECT_EQ(nlohmann::json::parse(listed.body).size(), 1u);

  EXPECT_EQ(call("DELETE", "/api/images/Disk.ISO").status, 204);
  HttpResult unknown = call("DELETE", "/api/images/Disk.ISO");
  EXPECT_EQ(unknown.status, 404);
  EXPECT_EQ(errorOf(unknown).rfind("Failed to delete image: image not found: virError(", 0), 0u) << unknown.body;
}

TEST_F(ImagesTest, DownloadRefusesBadAddressesBeforeAnyTransfer) {
  start();
  // An address without a scheme gets the scheme message, while an unclosed IPv6 bracket or a space
  // in the path counts as a bad format.
  struct Case {
    std::string body;
    std::string reply;
  } cases[] = {
      {"{", R"({"error": "Invalid JSON in request body"})"},
      {R"({"name": "x"})", R"({"error": "URL is required"})"},
      {R"({"url": "ftp://example.org/disk.qcow2"})", R"({"error": "Only HTTP and HTTPS URLs are allowed"})"},
      {R"({"url": "file:///etc/passwd"})", R"({"error": "Only HTTP and HTTPS URLs are allowed"})"},
      {R"({"url": "disk.qcow2"})", R"({"error": "Only HTTP and HTTPS URLs are allowed"})"},
      {R"({"url": "http://[::1/disk"})", R"({"error": "Invalid URL format"})"},
      {R"({"url": "http://host/a b"})", R"({"error": "Invalid URL format"})"},
  };
  for (const Case& c : cases) expectPlain(call("POST", "/api/images/download", c.body), 400, c.reply, c.body);
}

TEST_F(ImagesTest, DownloadImportsTheFileAndLeavesNoTemporaryFile) {
  http_.Serve("/files/disk.qcow2", TestReply::Text("qcow2 image bytes"));
  http_.Serve("/moved", TestReply::Redirect("/files/disk.qcow2"));
  start();
  // The raw string is split around the address: R"({"url": ")" ends with an opening quote and
  // R"("})" supplies the closing one.
  HttpResult downloaded = call("POST", "/api/images/download", R"({"url": ")" + http_.URL("/moved") + R"("})");
  ASSERT_EQ(downloaded.status, 200) << downloaded.body;
  const std::string name = nlohmann::json::parse(downloaded.body)["name"];
  // The image takes the temporary file's name, whose last part comes from the requested address
  // and not from the redirect's target, hence "moved" and not "disk.qcow2".
  EXPECT_TRUE(std::regex_match(name, std::regex("tovik-download-[0-9]+-moved"))) << name;
  EXPECT_EQ(readFile(root_ / "images" / name), "qcow2 image bytes");
  EXPECT_TRUE(temporaryFolderIsEmpty());

  // A name in the request replaces the part taken from the address, but the prefix and number
  // remain.
  HttpResult named = call("POST", "/api/images/download",
                          R"({"url": ")" + http_.URL("/files/disk.qcow2") + R"(", "name": "mine.qcow2"})");
  ASSERT_EQ(named.status, 200) << named.body;
  EXPECT_TRUE(std::regex_match(nlohmann::json::parse(named.body)["name"].get<std::string>(),
                               std::regex("tovik-download-[0-9]+-mine\\.qcow2")));

  // A path ending in a slash has no last segment to use, so the name falls back to a date of eight
  // digits and a time of six.
  http_.Serve("/dir/", TestReply::Text("x"));
  HttpResult dated = call("POST", "/api/images/download", R"({"url": ")" + http_.URL("/dir/") + R"("})");
  ASSERT_EQ(dated.status, 200) << dated.body;
  EXPECT_TRUE(std::regex_match(nlohmann::json::parse(dated.body)["name"].get<std::string>(),
                               std::regex("tovik-download-[0-9]+-downloaded-image-[0-9]{8}-[0-9]{6}")))
      << dated.body;
  EXPECT_TRUE(temporaryFolderIsEmpty());
}

TEST_F(ImagesTest, DownloadFailuresNameTheirStageAndRemoveTheTemporaryFile) {
  http_.Serve("/to-ftp", TestReply::Redirect("ftp://127.0.0.1/disk.qcow2"));
  http_.Serve("/cut", TestReply{.status = 200, .body = "short", .length = TestReply::Length::kCutShort});
  start();
  // A 404, a redirect to another scheme and a refused connection are reported as download
  // failures, whereas the /cut reply fails in the saving stage and has a different prefix.
  HttpResult missing = call("POST", "/api/images/download", R"({"url": ")" + http_.URL("/none.qcow2") + R"("})");
  expectPlain(missing, 500, R"({"error": "Failed to download file: HTTP 404"})");
  HttpResult foreign = call("POST", "/api/images/download", R"({"url": ")" + http_.URL("/to-ftp") + R"("})");
  EXPECT_EQ(foreign.status, 500);
  EXPECT_EQ(errorOf(foreign).rfind("Failed to download file: ", 0), 0u) << foreign.body;
  HttpResult cut = call("POST", "/api/images/download", R"({"url": ")" + http_.URL("/cut") + R"("})");
  EXPECT_EQ(cut.status, 500);
  EXPECT_EQ(errorOf(cut).rfind("Failed to save downloaded file: ", 0), 0u) << cut.body;
  // Uses /cut again on purpose of order: the reply names the temporary file and not the save, so
  // the bad name is caught before the body is stored.
  HttpResult slash =
      call("POST", "/api/images/download", R"({"url": ")" + http_.URL("/cut") + R"(", "name": "../escape"})");
  expectPlain(slash, 500, R"({"error": "Failed to create temporary file: pattern contains path separator"})");
  const int port = testsupport::UnusedLoopbackPort();
  HttpResult refused =
      call("POST", "/api/images/download", R"({"url": "http://127.0.0.1:)" + std::to_string(port) + R"(/x"})");
  EXPECT_EQ(refused.status, 500);
  EXPECT_EQ(errorOf(refused).rfind("Failed to download file: ", 0), 0u) << refused.body;
  // Checked once after all five failures, so a leftover from any one of them would be found here.
  EXPECT_TRUE(temporaryFolderIsEmpty());
  EXPECT_TRUE(fs::is_empty(root_ / "images"));
}

TEST_F(ImagesTest, CatalogueListsEntriesWithTheirDownloadedFlag) {
  start({{"alpha", "/alpha.img"}, {"beta", "/beta.img"}});
  // Written after the server has started, so the flag must be worked out at request time. The file
  // is named after the entry's id, not after /beta.img in its address.
  std::ofstream(root_ / "repository" / "beta.qcow2") << "done";
  HttpResult listed = call("GET", "/api/image-repository");
  EXPECT_EQ(listed.Header("content-type"), "application/json");
  // ordered_json keeps the keys in the order of the reply; the ordinary json type would sort them
  // and make the check below meaningless.
  auto list = nlohmann::ordered_json::parse(listed.body);
  ASSERT_EQ(list.size(), 2u);
  std::vector<std::string> keys;
  for (const auto& [key, value] : list[0].items()) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"id", "name", "url", "size_gb", "type", "os", "version", "description",
                                            "architecture", "downloaded"}));
  EXPECT_EQ(list[0]["downloaded"], false);
  EXPECT_EQ(list[1]["downloaded"], true);

  const std::string path = (root_ / "repository" / "alpha.qcow2").string();
  // Compares the raw text, which fixes the key order and the final newline as well as the values.
  EXPECT_EQ(call("GET", "/api/image-repository/alpha/status").body,
            R"({"downloaded":false,"downloading":false,"imageId":"alpha","path":")" + path + "\"}\n");
  HttpResult unknown = call("POST", "/api/image-repository/nosuch/download");
  expectPlain(unknown, 404, R"({"error": "Unknown image"})");
}

TEST_F(ImagesTest, BackgroundDownloadReportsProgressRefusesASecondStartAndImports) {
  const std::string body(256 * 1024, 'q');
  // The reply pauses after 131072 of its 262144 bytes until Release() is called, which gives the
  // test a steady halfway point to look at.
  http_.Serve("/alpha.img", TestReply{.status = 200, .body = body, .hold_after = body.size() / 2});
  start({{"alpha", "/alpha.img"}});
  ::testing::internal::CaptureStdout();
  HttpResult started = call("POST", "/api/image-repository/alpha/download");
  EXPECT_EQ(started.status, 200);
  EXPECT_EQ(started.body, R"({"imageId":"alpha","message":"Download started in background","status":"started"})"
                          "\n");
  // value() supplies 0.0 while the status has no progress key yet, so early polls do not throw.
  auto mid = waitForStatus("alpha", [](const nlohmann::json& s) { return s.value("progress", 0.0) >= 0.5; });
  EXPECT_EQ(mid["downloading"], true);
  EXPECT_EQ(mid["downloaded"], false) << "no file under the final name until complete";
  // Half of a power of two divides exactly, so 0.5 can be expected without a tolerance.
  EXPECT_DOUBLE_EQ(mid["progress"].get<double>(), 0.5);
  expectPlain(call("POST", "/api/image-repository/alpha/download"), 409,
              R"({"error": "Download already in progress"})");
  // Comes after the 409 check, because the first download must still be running when the second
  // start is tried.
  http_.Release();
  // The library file and the output are read right after this wait, so the test relies on
  // "downloading" staying true until the import has finished.
  auto done = waitForStatus("alpha", [](const nlohmann::json& s) { return s["downloading"] == false; });
  const std::string out = ::testing::internal::GetCapturedStdout();
  EXPECT_EQ(done["downloaded"], true);
  EXPECT_FALSE(done.contains("progress"));
  EXPECT_FALSE(done.contains("error")) << done.dump();
  EXPECT_EQ(readFile(root_ / "images" / "alpha.qcow2"), body) << "imported into the library";
  const std::string path = (root_ / "repository" / "alpha.qcow2").string();
  // Each line is searched for by itself, so other progress lines may stand between them.
  for (const std::string& line : std::vector<std::string>{
           "Download progress for alpha: 100.0%\n", "Download completed for alpha\n",
           "Importing downloaded image alpha from " + path + "\n", "Successfully imported downloaded image alpha\n"}) {
    EXPECT_NE(out.find(line), std::string::npos) << line << " in\n" << out;
  }
}

TEST_F(ImagesTest, FailedBackgroundDownloadIsReportedUntilTheNextStart) {
  start({{"gone", "/gone.img"}});
  ::testing::internal::CaptureStdout();
  // The 200 tells only that the download was started; its failure shows up later in the status.
  EXPECT_EQ(call("POST", "/api/image-repository/gone/download").status, 200);
  auto failed = waitForStatus("gone", [](const nlohmann::json& s) { return s.contains("error"); });
  const std::string out = ::testing::internal::GetCapturedStdout();
  EXPECT_EQ(failed["error"], "download failed with status: 404");
  EXPECT_EQ(failed["downloading"], false);
  EXPECT_EQ(failed["downloaded"], false);
  EXPECT_NE(out.find("Download failed for gone: download failed with status: 404\n"), std::string::npos) << out;
  // Neither a partial file nor the error page may remain in the catalogue's storage.
  EXPECT_TRUE(fs::is_empty(root_ / "repository"));

  http_.Serve("/gone.img", TestReply::Text("now here"));
  EXPECT_EQ(call("POST", "/api/image-repository/gone/download").status, 200);
  // Both flags are needed: "downloaded" tells that the file is there, and "downloading" that the
  // work following it is over.
  auto done = waitForStatus(
      "gone", [](const nlohmann::json& s) { return s["downloaded"] == true && s["downloading"] == false; });
  EXPECT_FALSE(done.contains("error"));
}

// curl -F sends a real multipart body; the image keeps the file's name.
TEST_F(ImagesTest, UploadOfAQcow2ThroughCurlImportsIt) {
  start();
  const fs::path disk = root_ / "sources" / "tovik-test-upload.qcow2";
  ASSERT_EQ(runProgram({"qemu-img", "create", "-q", "-f", "qcow2", disk.string(), "16M"}), 0);
  auto upload = [&](const std::string& form) {
    const fs::path out = root_ / "curl.out";
    const int status = runProgram({"curl", "-sS", "-o", (root_ / "reply").string(), "-w", "%{http_code}", "-H", kBearer,
                                   "-F", form, server_->URL("/api/images/upload")},
                                  out);
    EXPECT_EQ(status, 0);
    return std::make_pair(readFile(out), readFile(root_ / "reply"));
  };
  auto [status, reply] = upload("file=@" + disk.string());
  ASSERT_EQ(status, "200") << reply;
  auto image = nlohmann::json::parse(reply);
  EXPECT_EQ(image["name"], "tovik-test-upload.qcow2");
  EXPECT_EQ(image["type"], "template");
  EXPECT_TRUE(readFile(root_ / "images" / "tovik-test-upload.qcow2") == readFile(disk));

  auto [again, again_reply] = upload("file=@" + disk.string());
  EXPECT_EQ(again, "409") << "the name is taken";
  EXPECT_EQ(nlohmann::json::parse(again_reply)["error"].get<std::string>().rfind(
                "Failed to import uploaded image: failed to create volume: ", 0),
            0u)
      << again_reply;
  auto [bad, bad_reply] = upload("file=@" + disk.string() + ";filename=..");
  EXPECT_EQ(bad, "400");
  EXPECT_EQ(bad_reply, "{\"error\": \"invalid file name: ..\"}\n");
  auto [none, none_reply] = upload("other=value");
  EXPECT_EQ(none, "400");
  EXPECT_EQ(none_reply, "{\"error\": \"invalid multipart body: no file part\"}\n");
  HttpResult json = call("POST", "/api/images/upload", "{}");
  EXPECT_EQ(json.status, 400);
  EXPECT_EQ(errorOf(json), "expected a multipart/form-data body with a boundary");
}

// Each default root that exists on this machine gets a scratch file; the
// host's own trees, links out of the roots and the settings folder are refused.
TEST_F(ImagesTest, ImportFromPathReadsOnlyFilesUnderTheImportRoots) {
  start();
  std::vector<fs::path> scratch;
  for (const std::string& root : DefaultImportRoots()) {
    if (!fs::is_directory(root)) continue;
    scratch.push_back(fs::path(root) / ("tovik-test-import-" + std::to_string(::getpid()) + "-" +
                                        std::to_string(scratch.size()) + ".iso"));
    std::ofstream(scratch.back()) << "iso from " << root;
  }
  fs::create_symlink("/etc/passwd", root_ / "sources" / "passwd.iso");
  fs::create_symlink("/etc", root_ / "sources" / "etc");
  std::ofstream(fs::path(server_->settings_path()).parent_path() / "beside-settings.iso") << "secret";
  struct Case {
    std::string path;
    int status;
    std::string error;  // "" for a success
  } cases[] = {
      {"/etc/shadow", 400, "path not allowed: /etc/shadow"},
      {(root_ / "sources" / "passwd.iso").string(), 400,
       "path not allowed: " + (root_ / "sources" / "passwd.iso").string()},
      {(root_ / "sources" / "etc" / "hostname").string(), 400,
       "path not allowed: " + (root_ / "sources" / "etc" / "hostname").string()},
      {"/proc/self/environ", 400, "path not allowed: /proc/self/environ"},
      {"/dev/null", 400, "path not allowed: /dev/null"},
      {"/sys/kernel/notes", 400, "path not allowed: /sys/kernel/notes"},
      {"/usr/bin/env", 400, "path not allowed: /usr/bin/env"},
      {server_->settings_path(), 400, "path not allowed: " + server_->settings_path()},
      {(fs::path(server_->settings_path()).parent_path() / "beside-settings.iso").string(), 400,
       "path not allowed: " + (fs::path(server_->settings_path()).parent_path() / "beside-settings.iso").string()},
      {(root_ / "sources" / ".." / ".." / "etc" / "shadow").string(), 400, "file path cannot contain '..'"},
  };
  for (const Case& c : cases) {
    HttpResult answer = call("POST", "/api/images/import-from-path", nlohmann::json{{"path", c.path}}.dump());
    EXPECT_EQ(answer.status, c.status) << c.path << ": " << answer.body;
    EXPECT_EQ(errorOf(answer), c.error) << c.path;
  }
  EXPECT_TRUE(fs::is_empty(root_ / "images")) << "nothing refused was copied";
  for (const fs::path& file : scratch) {
    HttpResult answer = call("POST", "/api/images/import-from-path", nlohmann::json{{"path", file.string()}}.dump());
    EXPECT_EQ(answer.status, 200) << file << ": " << answer.body;
    EXPECT_EQ(readFile(root_ / "images" / file.filename()), readFile(file)) << file;
    fs::remove(file);
  }
  EXPECT_FALSE(scratch.empty()) << "/tmp at least is a root";
}

TEST_F(ImagesTest, ImportRootsFromTheSettingsReplaceTheDefaults) {
  testsupport::RunningServerOptions options;
  options.settings = {{"security", {{"import_roots", {(root_ / "sources").string()}}}}};
  start({}, options);
  std::ofstream(root_ / "sources" / "inside.iso") << "inside";
  std::ofstream(root_ / "outside.iso") << "outside";
  fs::create_symlink(root_ / "outside.iso", root_ / "sources" / "link.iso");
  HttpResult outside =
      call("POST", "/api/images/import-from-path", nlohmann::json{{"path", (root_ / "outside.iso").string()}}.dump());
  EXPECT_EQ(outside.status, 400);
  EXPECT_EQ(errorOf(outside), "path not allowed: " + (root_ / "outside.iso").string()) << "/tmp is no root now";
  HttpResult linked = call("POST", "/api/images/import-from-path",
                           nlohmann::json{{"path", (root_ / "sources" / "link.iso").string()}}.dump());
  EXPECT_EQ(linked.status, 400) << "the link resolves outside the root";
  HttpResult inside = call("POST", "/api/images/import-from-path",
                           nlohmann::json{{"path", (root_ / "sources" / "inside.iso").string()}}.dump());
  EXPECT_EQ(inside.status, 200) << inside.body;
}

}  // namespace
}  // namespace tovik::server
