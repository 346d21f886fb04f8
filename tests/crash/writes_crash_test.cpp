// kill -9 of the real `tovik serve` at random points of its writes: the
// settings file, an image import, a catalogue download (and its import) and
// an upload. After every kill each file under a final name is whole (the
// settings parse, every image matches its source's SHA-256), and the next
// start removes whatever temporary the killed write left. Each loop prints
// its figures: kills, how many landed mid-write, wall time.

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/write_lock.h"
#include "crash/support/crash_world.h"
#include "imagerepository/support/http_test_server.h"
#include "libvirtclient/client.h"
#include "server/images/upload_staging.h"
#include "support/run_tovik.h"

namespace tovik::crash {
namespace {

using namespace std::chrono_literals;
using cmd::testing::TovikChild;

constexpr int kKills = 50;
constexpr std::size_t kImageBytes = 12U << 20;

std::chrono::milliseconds since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
}

void killNow(TovikChild& server) {
  server.Signal(SIGKILL);
  server.Wait();
}

// One kind of write driven through the server's API.
struct Operation {
  std::string name;
  // Starts the write of run `run` on the server at `port`.
  std::function<std::unique_ptr<BackgroundRequest>(int port, int run)> start;
  // The write of run `run` has put its final file in place.
  std::function<bool(int run)> done;
};

class ImageWritesCrashTest : public ::testing::Test {
 protected:
  void SetUp() override {
    content_ = RandomBytes(kImageBytes, 20);
    fs::create_directories(world_.home() / "sources");
    std::ofstream(world_.home() / "source.bin", std::ios::binary) << content_;
    digest_ = Sha256(world_.home() / "source.bin");
    upload_prefix_ = "crash-up-" + std::to_string(::getpid()) + "-";
  }

  // The temporaries of unfinished writes, wherever the server puts them.
  std::vector<std::string> partialFiles() const {
    std::vector<std::string> found;
    for (const std::string& name : Names(world_.images())) {
      if (name.starts_with(".tovik-partial-" + library_prefix_)) found.push_back("images/" + name);
    }
    for (const std::string& name : Names(world_.repository())) {
      if (name.ends_with(".part")) found.push_back("repository/" + name);
    }
    for (const std::string& name : Names(world_.tmp())) found.push_back("tmp/" + name);
    for (const std::string& folder : Names(server::kUploadStagingRoot)) {
      for (const std::string& name : Names(fs::path(server::kUploadStagingRoot) / folder)) {
        if (name.starts_with(upload_prefix_)) found.push_back(folder + "/" + name);
      }
    }
    return found;
  }

  // Every file under a final name is the whole source.
  void expectOnlyWholeFiles(const std::string& when) const {
    for (const fs::path& folder : {world_.images(), world_.repository()}) {
      for (const std::string& name : Names(folder)) {
        if (name.starts_with(".") || name.ends_with(".part") || !name.starts_with(library_prefix_)) continue;
        EXPECT_EQ(Sha256(folder / name), digest_) << when << ": " << (folder / name) << " is partial";
      }
    }
  }

  // A server that listens, and so has removed what killed writes left. A
  // port another process took between FreePort and the bind ends the child:
  // another port is tried then.
  std::unique_ptr<TovikChild> startServer(int& port) {
    for (int attempt = 0;; ++attempt) {
      auto server = world_.StartServer(port);
      if (world_.WaitUntilListening(*server, 60s)) return server;
      if (attempt == 3) {
        ADD_FAILURE() << "tovik serve did not start: " << server->Out() << server->Err();
        return server;
      }
    }
  }

  LoopFigures runLoop(const Operation& operation) {
    LoopFigures figures{.operation = operation.name};
    const auto loop_start = std::chrono::steady_clock::now();
    int port = 0;
    {
      auto server = startServer(port);
      const auto start = std::chrono::steady_clock::now();
      auto request = operation.start(port, kKills);
      EXPECT_TRUE(PollFor([&] { return operation.done(kKills); }, 60s)) << operation.name << ": unkilled run";
      figures.unkilled_run = std::max(since(start), 1ms);
      killNow(*server);
    }
    KillDelays delays(figures.unkilled_run * 12 / 10, 7);
    for (int run = 0; run < kKills; ++run) {
      auto server = startServer(port);
      EXPECT_EQ(partialFiles(), std::vector<std::string>{}) << "left after the start before run " << run;
      if (!library_prefix_.empty()) expectWholeListedImages(port, run);
      auto request = operation.start(port, run);
      std::this_thread::sleep_for(delays.Next());
      killNow(*server);
      request->Reply();
      ++figures.kills;
      if (!partialFiles().empty()) {
        ++figures.mid_write;
      } else if (operation.done(run)) {
        ++figures.completed;
      }
      expectOnlyWholeFiles(operation.name + " run " + std::to_string(run));
    }
    auto server = startServer(port);
    EXPECT_EQ(partialFiles(), std::vector<std::string>{}) << "left after the last start";
    killNow(*server);
    figures.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - loop_start).count();
    Print(figures);
    EXPECT_EQ(figures.kills, kKills);
    return figures;
  }

  // Every image the server lists under the test's names is the whole source.
  void expectWholeListedImages(int port, int run) const {
    auto listed = cmd::testing::HttpGet(port, "/api/images", "Authorization: Bearer " + std::string(kKey));
    ASSERT_EQ(listed.status, 200) << listed.body;
    for (const auto& image : nlohmann::json::parse(listed.body)) {
      const std::string name = image.value("name", "");
      if (!name.starts_with(library_prefix_)) continue;
      EXPECT_EQ(Sha256(image.value("path", "")), digest_) << "listed before run " << run << ": " << name;
    }
  }

  bool imported(const std::string& name) const { return fs::exists(world_.images() / name); }

  CrashWorld world_;
  std::string content_;
  std::string digest_;
  std::string upload_prefix_;
  std::string library_prefix_;  // of the names the test owns in a shared library ("" when the library is its own)
};

TEST_F(ImageWritesCrashTest, ImportFromPath) {
  const fs::path sources = world_.home() / "sources";
  auto source = [&](int run) { return sources / ("crash-imp-" + std::to_string(run) + ".qcow2"); };
  for (int run = 0; run <= kKills; ++run) fs::create_hard_link(world_.home() / "source.bin", source(run));
  LoopFigures figures = runLoop(
      {"import",
       [&](int port, int run) {
         return std::make_unique<BackgroundRequest>(
             port, PostJSONRequest("/api/images/import-from-path", nlohmann::json{{"path", source(run)}}.dump()));
       },
       [&](int run) { return imported(source(run).filename().string()); }});
  EXPECT_GT(figures.mid_write, 0) << "no kill landed inside the copy";
}

// The host's daemon and its image library: the images it lists are whole
// too. Only names "tovik-test-crash-*" are made, and removed before and after.
class HostLibraryCrashTest : public ImageWritesCrashTest {
 protected:
  void SetUp() override {
    ImageWritesCrashTest::SetUp();
    auto client = libvirtclient::NewClient("qemu:///system", "", "");
    if (!client) {
      if (std::getenv("TOVIK_REQUIRE_SYSTEM") != nullptr) FAIL() << client.error().message();
      GTEST_SKIP() << "qemu:///system cannot be reached: " << client.error().message();
    }
    client_ = std::move(*client);
    world_.UseHostLibrary(libvirtclient::kManagedPoolPath);
    library_prefix_ = "tovik-test-crash-" + std::to_string(::getpid()) + "-";
    removeTestImages();
  }
  void TearDown() override {
    if (client_) removeTestImages();
  }

  // Every image and file of the library named "tovik-test-crash-*".
  void removeTestImages() {
    if (auto images = client_->GetImages()) {
      for (const core::Image& image : *images) {
        if (image.Name.starts_with("tovik-test-crash-")) (void)client_->DeleteImage(image.Name);
      }
    }
    core::RemoveAbandonedTemporaries(libvirtclient::kManagedPoolPath, ".tovik-partial-tovik-test-crash-");
    for (const std::string& name : Names(libvirtclient::kManagedPoolPath)) {
      if (name.starts_with("tovik-test-crash-")) fs::remove(fs::path(libvirtclient::kManagedPoolPath) / name);
    }
  }

  std::unique_ptr<libvirtclient::Client> client_;
};

TEST_F(HostLibraryCrashTest, ImportFromPath) {
  const fs::path sources = world_.home() / "sources";
  auto source = [&](int run) { return sources / (library_prefix_ + std::to_string(run) + ".qcow2"); };
  for (int run = 0; run <= kKills; ++run) fs::create_hard_link(world_.home() / "source.bin", source(run));
  LoopFigures figures = runLoop(
      {"import into the host library",
       [&](int port, int run) {
         return std::make_unique<BackgroundRequest>(
             port, PostJSONRequest("/api/images/import-from-path", nlohmann::json{{"path", source(run)}}.dump()));
       },
       [&](int run) { return imported(source(run).filename().string()); }});
  EXPECT_GT(figures.mid_write, 0) << "no kill landed inside the copy";
}

TEST_F(ImageWritesCrashTest, CatalogueDownloadAndItsImport) {
  testsupport::HttpTestServer files;
  files.Serve("/image.qcow2", testsupport::TestReply::Text(content_));
  std::vector<std::string> ids;
  for (int run = 0; run <= kKills; ++run) ids.push_back("crash-" + std::to_string(run));
  world_.WriteCatalogue(ids, files.URL("/image.qcow2"));
  LoopFigures figures = runLoop({"catalogue download",
                                 [&](int port, int run) {
                                   const std::string path =
                                       "/api/image-repository/crash-" + std::to_string(run) + "/download";
                                   return std::make_unique<BackgroundRequest>(port, PostJSONRequest(path, "{}"));
                                 },
                                 [&](int run) { return imported("crash-" + std::to_string(run) + ".qcow2"); }});
  EXPECT_GT(figures.mid_write, 0) << "no kill landed inside the download or its import";
}

TEST_F(ImageWritesCrashTest, Upload) {
  LoopFigures figures = runLoop({"upload",
                                 [&](int port, int run) {
                                   const std::string name = upload_prefix_ + std::to_string(run) + ".qcow2";
                                   return std::make_unique<BackgroundRequest>(port, UploadRequest(name, content_));
                                 },
                                 [&](int run) { return imported(upload_prefix_ + std::to_string(run) + ".qcow2"); }});
  EXPECT_GT(figures.mid_write, 0) << "no kill landed inside the upload";
}

// What the loops take for a started server. Another process may hold the
// port FreePort gave (a server of another test started at the same moment):
// an answer there proves nothing, and a check for leftovers made then would
// come before this server removed them. Only the server's own report that it
// listens counts, and by then the leftovers of killed writes are gone.
TEST(CrashWorldTest, AServerCountsAsStartedOnlyOnceItListensItself) {
  CrashWorld world;
  testsupport::HttpTestServer other;  // answers every path (404)
  const std::string taken = other.URL("").substr(other.URL("").rfind(':') + 1);
  int port = 0;
  auto refused = world.StartServer(port, {{"TOVIK_SERVER_PORT", taken}});
  EXPECT_NE(cmd::testing::HttpGet(std::stoi(taken), "/api/health").status, 0);
  EXPECT_FALSE(world.WaitUntilListening(*refused, 60s)) << refused->Out();
  EXPECT_FALSE(refused->Running()) << "a server that cannot listen ends";

  const fs::path leftover = world.images() / ".tovik-partial-crash-left.qcow2-Ab12Cd";
  std::ofstream(leftover) << "the unfinished copy of a killed import";
  auto server = world.StartServer(port);
  ASSERT_TRUE(world.WaitUntilListening(*server, 60s)) << server->Out() << server->Err();
  EXPECT_FALSE(fs::exists(leftover));
  EXPECT_EQ(cmd::testing::HttpGet(port, "/api/health").status, 200);
  killNow(*server);
}

// A server started over settings without an API key stores a new key at
// once. Each kill is aimed at that write: it comes at a random delay after
// the temporary file appeared, spread over a little more than a whole write
// takes. The settings file is always the old one or the new one, and the
// next command that reads it removes the temporary.
TEST(SettingsCrashTest, KeyStoredAtStart) {
  CrashWorld world;
  const std::string padding(4U << 20, 'p');  // a long write: more kills land inside it
  const std::string temporary_prefix = ".config.json.tmp-";
  std::string passphrase_hash;
  auto writeSettingsWithoutKey = [&] {
    std::ofstream(world.settings(), std::ios::binary | std::ios::trunc)
        << nlohmann::json{{"security", {{"passphrase_hash", passphrase_hash}}}, {"padding", padding}}.dump();
  };
  auto temporaries = [&] {
    std::vector<std::string> found;
    for (const std::string& name : Names(world.settings().parent_path())) {
      // The editors' lock file stays beside the settings: it is no temporary.
      if (name != "config.json" && name != "config.json.lock") found.push_back(name);
    }
    return found;
  };
  // "old", "new" or what is wrong with the file.
  auto settingsState = [&]() -> std::string {
    std::ifstream file(world.settings(), std::ios::binary);
    nlohmann::json document = nlohmann::json::parse(file, nullptr, false);
    if (!document.is_object()) return "not a JSON object";
    if (document.value("padding", "") != padding) return "padding lost";
    if (!document["security"].is_object() || document["security"].value("passphrase_hash", "") != passphrase_hash)
      return "passphrase hash lost";
    if (!document.contains("api_key")) return "old";
    return document["api_key"].is_string() && document["api_key"].get<std::string>().size() == 64 ? "new"
                                                                                                  : "key damaged";
  };
  auto start = [&](std::map<std::string, std::string> extra = {}) {
    std::map<std::string, std::string> env = world.Environment(cmd::testing::FreePort());
    env.merge(extra);
    return std::make_unique<TovikChild>(cmd::testing::ChildOptions{{"serve"}, env});
  };

  LoopFigures figures{.operation = "settings write", .origin = "the temporary file appeared"};
  const auto loop_start = std::chrono::steady_clock::now();
  FolderWatch watch(world.settings().parent_path());
  {  // stores the passphrase's hash (bcrypt) once; the runs start without it
    auto server = start({{"TOVIK_PASSPHRASE", kPassphrase}});
    ASSERT_TRUE(watch.WaitForRenamed(temporary_prefix, 60s));
    killNow(*server);
    std::ifstream file(world.settings(), std::ios::binary);
    passphrase_hash = nlohmann::json::parse(file)["security"]["passphrase_hash"];
  }
  {
    writeSettingsWithoutKey();
    auto server = start();
    ASSERT_TRUE(watch.WaitForCreated(temporary_prefix, 60s));
    const auto begun = std::chrono::steady_clock::now();
    ASSERT_TRUE(watch.WaitForRenamed(temporary_prefix, 60s));
    figures.unkilled_run = std::max(since(begun), 1ms);
    killNow(*server);
    ASSERT_EQ(settingsState(), "new");
  }
  KillDelays delays(figures.unkilled_run * 12 / 10, 11);
  for (int run = 0; run < kKills; ++run) {
    writeSettingsWithoutKey();
    auto server = start();
    EXPECT_TRUE(watch.WaitForCreated(temporary_prefix, 60s)) << "run " << run << ": no write began";
    std::this_thread::sleep_for(delays.Next());
    killNow(*server);
    ++figures.kills;
    const std::string state = settingsState();
    EXPECT_TRUE(state == "old" || state == "new") << "run " << run << ": " << state;
    if (!temporaries().empty()) {
      ++figures.mid_write;
    } else if (state == "new") {
      ++figures.completed;
    }
    // Any command that reads the settings removes the killed write's temporary.
    testsupport::RunOptions options;
    options.env = world.Environment(0);
    testsupport::RunResult key = testsupport::RunTovik({"api-key"}, options);
    EXPECT_EQ(key.exit_status, 0) << key.err;
    EXPECT_EQ(temporaries(), std::vector<std::string>{}) << "run " << run;
  }
  figures.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - loop_start).count();
  Print(figures);
  EXPECT_EQ(figures.kills, kKills);
  EXPECT_GT(figures.mid_write, 0) << "no kill landed inside the write";
}

}  // namespace
}  // namespace tovik::crash
