// The image commands through the real executable: against a stub HTTP server
// (fixed replies: errors, odd bodies) and against a real `tovik serve` over
// libvirt's test driver that requires the API key stored in the settings file.

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/wait.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <thread>

#include <nlohmann/json.hpp>

#include "cmd/support/serve_process.h"
#include "core/xml_text.h"
#include "imagerepository/support/http_test_server.h"
#include "support/http_client.h"
#include "support/run_tovik.h"

namespace tovik::cmd::testing {
namespace {

namespace fs = std::filesystem;
using testsupport::HttpTestServer;
using testsupport::TestReply;

constexpr const char* kKey = "c0ffeec0ffeec0ffeec0ffeec0ffeec0ffeec0ffeec0ffeec0ffeec0ffeec0ff";

// The whole of standard error is one fatal log line with the message.
void expectFatal(const RunResult& result, const std::string& message_pattern) {
  // Both streams are printed on a mismatch, since a command that wrongly succeeds explains itself
  // on standard output.
  EXPECT_EQ(result.exit_status, 1) << result.out << result.err;
  // regex_match must cover the entire text, so a second line on standard error fails the check.
  // The message is itself a pattern: ".+" stands for wording that varies but does not run past a
  // line break.
  EXPECT_TRUE(std::regex_match(
      result.err, std::regex("[0-9]{4}/[0-9]{2}/[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2} " + message_pattern + "\n")))
      << result.err;
}

// Gives each test its own empty home directory, so that the settings read by the commands are the
// test's and not those of the user running it. The stub server is also new for each test, so
// replies do not carry over.
class ImageCommandsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the final name over the X's, so this must be a writable array and not a
    // pointer to a literal.
    char pattern[] = "/tmp/tovik-test-image-cmd-XXXXXX";
    home_ = ::mkdtemp(pattern);
    const char* home = std::getenv("HOME");
    // Copied at once, because the pointer from getenv may go stale when setenv changes the
    // variable. A null pointer cannot initialize a string, hence the empty one.
    old_home_ = home == nullptr ? "" : home;
    ::setenv("HOME", home_.c_str(), 1);
  }
  void TearDown() override {
    ::setenv("HOME", old_home_.c_str(), 1);
    fs::remove_all(home_);
  }

  RunResult image(std::vector<std::string> args) {
    args.insert(args.begin(), "image");
    return RunTovik(args);
  }
  // The base address without a path; the commands append the /api/... part themselves.
  std::string stub() const { return stub_.URL(""); }

  fs::path home_;
  std::string old_home_;
  HttpTestServer stub_;
};

TEST_F(ImageCommandsTest, TransportAndServerFailuresAreFatalLines) {
  // With no listener on this port the connection itself fails, which separates transport errors
  // from the error replies the stub gives further down.
  const std::string gone = "http://127.0.0.1:" + std::to_string(testsupport::UnusedLoopbackPort());
  expectFatal(image({"list", "--server", gone}),
              "Failed to connect to server: Get \"" + gone + "/api/image-repository\": .+");
  expectFatal(image({"status", "--server", gone}), "Failed to connect to server: .+");
  // With an image id the status command has its own failure text, different from the one for the
  // whole table.
  expectFatal(image({"status", "x", "--server", gone}), "Failed to check status: .+");
  expectFatal(image({"download", "x", "--server", gone}), "Failed to start download: Post \".+");
  // An empty address falls back to port 5550 on localhost. The check expects a failed connection,
  // so nothing may be listening there while it runs.
  expectFatal(image({"list", "--server", ""}),
              "Failed to connect to server: Get \"http://localhost:5550/api/image-repository\": .+");

  // The message shows the status line, not the "error" text of the body. Serving the same path
  // again below replaces this reply.
  stub_.Serve("/api/image-repository", TestReply::Text(R"({"error": "no"})", 401));
  expectFatal(image({"list", "--server", stub()}), "Server returned error: 401 Unauthorized");
  stub_.Serve("/api/image-repository/x/download", TestReply::Text(R"({"error": "Unknown image"})", 404));
  expectFatal(image({"download", "x", "--server", stub()}), "Failed to start download: 404 Not Found");
  stub_.Serve("/api/image-repository", TestReply::Text("<html>"));
  expectFatal(image({"list", "--server", stub()}), "Failed to decode response: .+");
  // Valid JSON is not enough: the list command wants an array at the top level and treats an
  // object as undecodable.
  stub_.Serve("/api/image-repository", TestReply::Text(R"({"images": []})"));
  expectFatal(image({"list", "--server", stub()}), "Failed to decode response: .+");
}

// --host and -c/--connect name a host of the server: its routes are asked
// under /api/hosts/NAME; local keeps the plain ones.
TEST_F(ImageCommandsTest, TheHostFlagsReachTheServersRoutesOfThatHost) {
  stub_.Serve("/api/hosts", TestReply::Text(R"([{"name": "local", "uri": "qemu:///system"},
                                                {"name": "second", "uri": "qemu+tcp://10.254.1.2/system"}])"));
  for (const char* path :
       {"/api/image-repository", "/api/hosts/second/image-repository", "/api/hosts/second/image-repository/a/status"}) {
    stub_.Serve(path, TestReply::Text(std::string(path).ends_with("status") ? "{}" : "[]"));
  }
  stub_.Serve("/api/hosts/second/image-repository/a/download", TestReply::Text("{}"));
  const std::vector<std::vector<std::string>> on_second = {{"--host", "second", "image", "list"},
                                                           {"image", "status", "--host", "second"},
                                                           {"-c", "qemu+tcp://10.254.1.2/system", "image", "list"},
                                                           {"--host", "second", "image", "status", "a"},
                                                           {"--host", "second", "image", "download", "a"}};
  for (std::vector<std::string> args : on_second) {
    args.insert(args.end(), {"--server", stub()});
    RunResult result = RunTovik(args);
    EXPECT_EQ(result.exit_status, 0) << args[1] << ": " << result.err;
  }
  EXPECT_EQ(stub_.RequestCount("/api/hosts/second/image-repository"), 3);
  EXPECT_EQ(stub_.RequestCount("/api/hosts/second/image-repository/a/status"), 1);
  EXPECT_EQ(stub_.RequestCount("/api/hosts/second/image-repository/a/download"), 1);
  EXPECT_EQ(stub_.RequestCount("/api/image-repository"), 0);
  for (std::vector<std::string> args :
       std::vector<std::vector<std::string>>{{"--host", "local"}, {"-c", "qemu:///system"}}) {
    args.insert(args.end(), {"image", "list", "--server", stub()});
    EXPECT_EQ(RunTovik(args).exit_status, 0) << args[1];
  }
  EXPECT_EQ(stub_.RequestCount("/api/image-repository"), 2);
  expectFatal(RunTovik({"-c", "qemu+tcp://10.254.1.9/system", "image", "list", "--server", stub()}),
              "Failed to choose the host: no host of the server has URI qemu\\+tcp://10\\.254\\.1\\.9/system");
  expectFatal(RunTovik({"--host", "../tokens", "image", "list", "--server", stub()}),
              "Failed to choose the host: invalid host name \\.\\./tokens: use 1 to 32 of a-z, 0-9 and -");
  expectFatal(RunTovik({"--host", "second", "-c", "qemu:///system", "image", "list", "--server", stub()}),
              "Failed to choose the host: --connect and --host cannot be used together");
}

TEST_F(ImageCommandsTest, TablesShowEmptyCellsForMissingOrOddFields) {
  stub_.Serve("/api/image-repository", TestReply::Text("[]"));
  RunResult empty = image({"list", "--server", stub()});
  EXPECT_EQ(empty.exit_status, 0) << empty.err;
  EXPECT_EQ(empty.out,
            "ID   NAME  OS  VERSION  ARCH  SIZE  STATUS\n"
            "---  ----  --  -------  ----  ----  ------\n");
  // Each odd field tests one rule. The version 3 is a number, not text, so its cell stays empty;
  // size_gb 0.5 becomes "0.5 GB", while b's ready-made size text is used as it is; "yes" is not a
  // boolean, so b does not count as downloaded; the null entry still gets a row.
  stub_.Serve("/api/image-repository",
              TestReply::Text(R"([{"id": "a", "name": "Alpha", "os": "Alp", "version": 3, "architecture": "x86_64",
                                  "size_gb": 0.5, "downloaded": true},
                                 {"id": "b", "name": null, "size": "2 GB", "downloaded": "yes", "downloading": true,
                                  "progress": 0.4567}, null])"));
  RunResult listed = image({"list", "--server", stub()});
  EXPECT_EQ(listed.exit_status, 0) << listed.err;
  // The list has no downloading state, so b shows as Available here although the status table
  // below reports it as Downloading.
  EXPECT_EQ(listed.out,
            "ID   NAME   OS   VERSION  ARCH    SIZE    STATUS\n"
            "---  ----   --   -------  ----    ----    ------\n"
            "a    Alpha  Alp           x86_64  0.5 GB  Downloaded\n"
            "b                                 2 GB    Available\n"
            "                                          Available\n");
  RunResult statuses = image({"status", "--server", stub()});
  EXPECT_EQ(statuses.exit_status, 0) << statuses.err;
  // Progress is a fraction: 0.4567 becomes 45.67 percent and prints as 45.7%. A downloaded image
  // shows 100% without having a progress field, and an available one has an empty cell.
  EXPECT_EQ(statuses.out,
            "ID   NAME   STATUS       PROGRESS\n"
            "---  ----   ------       --------\n"
            "a    Alpha  Downloaded   100%\n"
            "b           Downloading  45.7%\n"
            "            Available    \n");
  // The 401 that ends the list command leaves the status table with just its headings.
  stub_.Serve("/api/image-repository", TestReply::Text(R"({"error": "Authentication required"})", 401));
  EXPECT_EQ(image({"status", "--server", stub()}).out,
            "ID   NAME  STATUS  PROGRESS\n"
            "---  ----  ------  --------\n");
}

TEST_F(ImageCommandsTest, StatusOfOneImage) {
  struct Case {
    std::string body;
    std::string out;
  } cases[] = {
      {R"({"downloaded": true, "path": "/r/a.qcow2"})", "Image ID: a\nStatus: Downloaded ✅\nPath: /r/a.qcow2\n"},
      {R"({"downloaded": true, "path": 7})", "Image ID: a\nStatus: Downloaded ✅\n"},
      {R"({"downloading": true, "progress": 0.4567})", "Image ID: a\nStatus: Downloading 📥\nProgress: 45.7%\n"},
      {R"({"downloading": true})", "Image ID: a\nStatus: Downloading 📥\n"},
      {"not json", "Image ID: a\nStatus: Available for download\n"},
  };
  for (const Case& c : cases) {
    // Status 500 accompanies even the good bodies, which shows that the output follows the body
    // alone. A path that is not text or a missing progress drops that line, and an unreadable body
    // falls back to available.
    stub_.Serve("/api/image-repository/a/status", TestReply::Text(c.body, 500));
    RunResult result = image({"status", "a", "--server", stub()});
    EXPECT_EQ(result.exit_status, 0) << c.body << result.err;
    EXPECT_EQ(result.out, c.out) << c.body;
  }
}

TEST_F(ImageCommandsTest, DownloadWithoutWaitAndWaitEndingAfterOnePoll) {
  stub_.Serve("/api/image-repository/a/download", TestReply::Text(R"({"status": "started"})"));
  RunResult started = image({"download", "a", "--server", stub()});
  EXPECT_EQ(started.exit_status, 0) << started.err;
  EXPECT_EQ(started.out, "Download started for image: a\nUse 'tovik image status' to check progress\n");
  // Neither downloaded nor downloading means the transfer has ended without a file, so the wait
  // gives up at the first poll.
  stub_.Serve("/api/image-repository/a/status", TestReply::Text(R"({"downloaded": false, "downloading": false})"));
  RunResult waited = image({"download", "a", "--wait", "--server", stub()});
  EXPECT_EQ(waited.exit_status, 0) << waited.err;
  EXPECT_EQ(waited.out,
            "Download started for image: a\nUse 'tovik image status' to check progress\n"
            "Waiting for download to complete...\n❌ Download failed\n");
  // The count covers both runs, so it also shows that the download without --wait did not poll.
  EXPECT_EQ(stub_.RequestCount("/api/image-repository/a/status"), 1);
}

// A real server that requires its key; the commands send the stored one.
TEST_F(ImageCommandsTest, AgainstTheRealServerWithTheStoredKey) {
  const std::string body(200 * 1024, 'i');
  HttpTestServer files;
  files.Serve("/alpha.img", TestReply{.status = 200, .body = body, .hold_after = body.size() / 2});
  for (const char* folder : {"images", "repository", ".tovik"}) fs::create_directories(home_ / folder);
  // A second host, for the commands' --host.
  const nlohmann::json second = {{"name", "second"}, {"uri", "test:///default"}};
  std::ofstream(home_ / ".tovik" / "config.json")
      << nlohmann::json{{"api_key", kKey}, {"hosts", nlohmann::json::array({second})}}.dump();
  std::ofstream(home_ / "node.xml") << "<node><pool type='dir'><name>tovik-image-library</name><target><path>"
                                    << core::EscapeXML((home_ / "images").string()) << "</path></target></pool></node>";
  nlohmann::json entry = {{"id", "alpha"},  {"name", "Alpha"},    {"url", files.URL("/alpha.img")},
                          {"size_gb", 0.2}, {"type", "template"}, {"os", "Alp"},
                          {"version", "1"}, {"description", "d"}, {"architecture", "x86_64"}};
  std::ofstream(home_ / "catalogue.json")
      << nlohmann::json{{"storage_path", (home_ / "repository").string()}, {"images", {entry}}}.dump();
  const int port = FreePort();
  TovikChild serve({{"serve", "--passphrase", "image-commands"},
                    {{"HOME", home_.string()},
                     {"TOVIK_SERVER_HOST", "127.0.0.1"},
                     {"TOVIK_SERVER_PORT", std::to_string(port)},
                     {"TOVIK_LIBVIRT_URI", "test://" + (home_ / "node.xml").string()},
                     {"TOVIK_TEST_CATALOGUE", (home_ / "catalogue.json").string()}}});
  ASSERT_TRUE(WaitForHttp(port)) << serve.Out() << serve.Err();
  const std::string server = "http://127.0.0.1:" + std::to_string(port);

  RunResult listed = image({"list", "--server", server});
  EXPECT_EQ(listed.exit_status, 0) << listed.err;
  EXPECT_EQ(listed.out,
            "ID     NAME   OS   VERSION  ARCH    SIZE    STATUS\n"
            "---    ----   --   -------  ----    ----    ------\n"
            "alpha  Alpha  Alp  1        x86_64  0.2 GB  Available\n");
  // -o json: the API's reply for the same call, as one document and a newline.
  testsupport::CurlClient curl;
  const std::vector<std::pair<std::vector<std::string>, std::string>> json_cases = {
      {{"list"}, "/api/image-repository"},
      {{"status", "alpha"}, "/api/image-repository/alpha/status"},
      {{"status"}, "/api/image-repository"}};
  for (const auto& [words, path] : json_cases) {
    std::vector<std::string> args = words;
    for (const char* extra : {"--server", "", "-o", "json"}) args.emplace_back(extra);
    args[args.size() - 3] = server;
    RunResult printed = image(args);
    EXPECT_EQ(printed.exit_status, 0) << printed.err;
    auto api = curl.Request("GET", server + path, {std::string("Authorization: Bearer ") + kKey});
    ASSERT_EQ(api.status, 200) << path;
    EXPECT_EQ(printed.out, api.body) << path;
    EXPECT_EQ(nlohmann::ordered_json::parse(printed.out), nlohmann::ordered_json::parse(api.body)) << path;
  }
  // The second host's catalogue, by name and by URI; an unknown host is the server's 404.
  auto on_second = curl.Request("GET", server + "/api/hosts/second/image-repository",
                                {std::string("Authorization: Bearer ") + kKey});
  ASSERT_EQ(on_second.status, 200) << on_second.body;
  for (const std::vector<std::string>& flags :
       std::vector<std::vector<std::string>>{{"--host", "second"}, {"-c", "test:///default"}}) {
    RunResult printed = RunTovik({flags[0], flags[1], "image", "list", "-o", "json", "--server", server});
    EXPECT_EQ(printed.exit_status, 0) << printed.err;
    EXPECT_EQ(printed.out, on_second.body) << flags[0];
  }
  expectFatal(RunTovik({"--host", "nowhere", "image", "list", "--server", server}),
              "Server returned error: 404 Not Found");
  std::thread release([&files] {
    std::this_thread::sleep_for(std::chrono::milliseconds(3000));
    files.Release();
  });
  RunResult waited = image({"download", "alpha", "--wait", "--server", server});
  release.join();
  EXPECT_EQ(waited.exit_status, 0) << waited.err;
  // Polls every 2 s: the first sees the held half, a later one the end
  // (one more progress text may come between under load).
  EXPECT_TRUE(std::regex_match(waited.out, std::regex("Download started for image: alpha\n"
                                                      "Use 'tovik image status' to check progress\n"
                                                      "Waiting for download to complete...\n"
                                                      "\rProgress: 50\\.0%(\rProgress: [0-9.]+%)*"
                                                      "✅ Download completed successfully!\n")))
      << waited.out;
  RunResult status = image({"status", "alpha", "--server", server});
  EXPECT_EQ(status.out,
            "Image ID: alpha\nStatus: Downloaded ✅\nPath: " + (home_ / "repository" / "alpha.qcow2").string() + "\n");
  EXPECT_TRUE(fs::exists(home_ / "images" / "alpha.qcow2")) << serve.Out();

  fs::remove(home_ / ".tovik" / "config.json");  // no key to send: the server refuses
  expectFatal(image({"list", "--server", server}), "Server returned error: 401 Unauthorized");
  serve.Signal(SIGTERM);
  EXPECT_EQ(serve.Wait(), 0) << serve.Err();
}

}  // namespace
}  // namespace tovik::cmd::testing
