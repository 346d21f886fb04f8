// Moving the tiny guest between this machine's libvirtd and the peer host
// (scripts/peer-host.sh, started by scripts/run-tests.sh): live there and
// back with its console counting on, cold there and back with the same disk
// bytes, a live move cancelled (by the API and by Ctrl-C) or failed (the
// target's libvirtd stopped), and the moves that are refused. The guest's
// disk is a volume of a pool made for the test on both hosts (the peer's
// /var/lib/libvirt is its own, so the same folder there is another file).

#include <fcntl.h>
#include <openssl/evp.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <libvirt/libvirt.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <fstream>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "libvirtclient/handles.h"
#include "libvirtclient/move/move.h"
#include "server/jobs/move_jobs.h"
#include "support/console_session.h"
#include "support/host_program.h"
#include "support/http_client.h"
#include "support/run_tovik.h"
#include "support/running_server.h"
#include "support/slowdown.h"
#include "support/system_environment.h"
#include "support/temp_dir.h"
#include "support/test_domain.h"

extern char** environ;

namespace tovik::testsupport {
namespace {

using std::chrono::seconds;
namespace move = libvirtclient::move;

const std::string kPeerScript = std::string(TOVIK_SOURCE_DIR) + "/scripts/peer-host.sh";

// The standard output of `bash peer-host.sh ARGS...` when it exits 0, else "".
std::string peerScript(std::vector<std::string> words) {
  words.insert(words.begin(), {"bash", kPeerScript});
  int ends[2];
  if (::pipe2(ends, O_CLOEXEC) != 0) return "";
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, ends[1], STDOUT_FILENO);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  std::vector<char*> argv;
  for (auto& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);
  pid_t child = 0;
  const int spawned = posix_spawnp(&child, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(ends[1]);
  std::string out;
  char buffer[4096];
  for (ssize_t count; spawned == 0 && (count = ::read(ends[0], buffer, sizeof buffer)) > 0;) {
    out.append(buffer, static_cast<std::size_t>(count));
  }
  ::close(ends[0]);
  int status = 0;
  if (spawned != 0 || ::waitpid(child, &status, 0) != child || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    return "";
  }
  while (!out.empty() && out.back() == '\n') out.pop_back();
  return out;
}

std::string fileSHA256(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return "";
  EVP_MD_CTX* context = EVP_MD_CTX_new();
  EVP_DigestInit_ex(context, EVP_sha256(), nullptr);
  std::array<char, 65536> buffer{};
  while (in.read(buffer.data(), buffer.size()) || in.gcount() > 0) {
    EVP_DigestUpdate(context, buffer.data(), static_cast<std::size_t>(in.gcount()));
  }
  std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
  unsigned int length = 0;
  EVP_DigestFinal_ex(context, digest.data(), &length);
  EVP_MD_CTX_free(context);
  return {reinterpret_cast<const char*>(digest.data()), length};
}

// A started dir pool for the length of a test; its volumes go with it.
class TestPool {
 public:
  TestPool(virConnectPtr connection, const std::string& name, const std::string& folder) {
    const std::string xml =
        "<pool type='dir'><name>" + name + "</name><target><path>" + folder + "</path></target></pool>";
    pool_.reset(virStoragePoolLookupByName(connection, name.c_str()));  // one defined before a daemon restart
    if (!pool_) pool_.reset(virStoragePoolDefineXML(connection, xml.c_str(), 0));
    if (!pool_) return;
    virStoragePoolBuild(pool_.get(), 0);
    started_ = virStoragePoolIsActive(pool_.get()) == 1 || virStoragePoolCreate(pool_.get(), 0) == 0;
  }
  ~TestPool() {
    if (!pool_) return;
    virStoragePoolRefresh(pool_.get(), 0);
    virStorageVolPtr* volumes = nullptr;
    const int count = virStoragePoolListAllVolumes(pool_.get(), &volumes, 0);
    for (auto& volume : libvirtclient::AdoptList<libvirtclient::StorageVolPtr>(volumes, count)) {
      virStorageVolDelete(volume.get(), 0);
    }
    virStoragePoolDestroy(pool_.get());
    virStoragePoolDelete(pool_.get(), 0);
    virStoragePoolUndefine(pool_.get());
  }
  TestPool(const TestPool&) = delete;
  TestPool& operator=(const TestPool&) = delete;

  bool started() const { return started_; }
  virStoragePoolPtr get() const { return pool_.get(); }
  // The names of its volumes now.
  std::vector<std::string> Volumes() const {
    std::vector<std::string> names;
    virStoragePoolRefresh(pool_.get(), 0);
    virStorageVolPtr* volumes = nullptr;
    const int count = virStoragePoolListAllVolumes(pool_.get(), &volumes, 0);
    for (auto& volume : libvirtclient::AdoptList<libvirtclient::StorageVolPtr>(volumes, count)) {
      names.emplace_back(virStorageVolGetName(volume.get()));
    }
    std::sort(names.begin(), names.end());
    return names;
  }

 private:
  libvirtclient::StoragePoolPtr pool_;
  bool started_ = false;
};

bool hasDomain(virConnectPtr connection, const std::string& name) {
  return static_cast<bool>(libvirtclient::DomainPtr(virDomainLookupByName(connection, name.c_str())));
}

void removeDomainNamed(virConnectPtr connection, const std::string& name) {
  libvirtclient::DomainPtr domain(virDomainLookupByName(connection, name.c_str()));
  if (domain) RemoveDomain(domain.get());
}

class VMMoveSystemTest : public SystemTest {
 protected:
  void SetUp() override {
    SystemTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    peer_uri_ = peerScript({"uri", "tcp"});
    if (peer_uri_.empty() || peerScript({"status"}) != "up") {
      const char* reason = "*** the peer host is not up: start it with `scripts/peer-host.sh start` ***";
      if (SystemEnvironmentRequired()) FAIL() << reason;
      GTEST_SKIP() << reason;
    }
    auto events = OpenSystemConnection();  // starts the event loop the console streams need
    ASSERT_TRUE(events) << events.error().message();
    local_ = std::move(*events);
    peer_.reset(virConnectOpen(peer_uri_.c_str()));
    ASSERT_TRUE(peer_) << "cannot open " << peer_uri_;
    local_pool_ = std::make_unique<TestPool>(local_.get(), pool_name_, folder_);
    peer_pool_ = std::make_unique<TestPool>(peer_.get(), pool_name_, folder_);
    ASSERT_TRUE(local_pool_->started() && peer_pool_->started()) << "the test pools did not start";
    WriteFile(settings_, R"({"hosts": [{"name": "peer", "uri": ")" + peer_uri_ + R"("}]})");
  }

  void TearDown() override {
    if (peer_) removeDomainNamed(peer_.get(), name_);
    if (local_) removeDomainNamed(local_.get(), name_);
    peer_pool_.reset();
    local_pool_.reset();
  }

  // The guest's disk: a whole copy of the tiny guest's disk as a volume of the local test pool;
  // with `seed`, a small ISO volume of the pool on a CD-ROM too.
  void defineGuest(bool seed = false) {
    const std::string disk = folder_ + "/" + name_ + ".qcow2";
    ASSERT_EQ(RunProgram({"qemu-img", "convert", "-O", "qcow2", TinyGuest().disk.string(), disk}), 0);
    ASSERT_EQ(virStoragePoolRefresh(local_pool_->get(), 0), 0);
    TestDomainSpec spec;
    spec.name = name_;
    spec.domain_type = DetectDomainType();
    spec.disk = disk;
    spec.memory_mib = 128;
    std::string xml = BuildTestDomainXML(spec);
    if (seed) {
      const std::string iso = folder_ + "/" + name_ + "-seed.iso";
      WriteFile(dir_.Join("meta-data"), "instance-id: " + name_ + "\n");
      ASSERT_EQ(RunProgram({"genisoimage", "-quiet", "-o", iso, "-V", "cidata", "-J", "-r", dir_.Join("meta-data")}),
                0);
      ASSERT_EQ(virStoragePoolRefresh(local_pool_->get(), 0), 0);
      xml.insert(xml.find("</devices>"),
                 "<disk type='file' device='cdrom'><driver name='qemu' type='raw'/><source file='" + iso +
                     "'/><target dev='hdc' bus='ide'/><readonly/></disk>");
    }
    libvirtclient::DomainPtr domain(virDomainDefineXML(local_.get(), xml.c_str()));
    ASSERT_TRUE(domain) << "the guest was not defined";
  }

  // Boots the guest, logs in and starts a counter printing "tick-N" every second.
  void startCountingGuest() {
    libvirtclient::DomainPtr domain(virDomainLookupByName(local_.get(), name_.c_str()));
    ASSERT_TRUE(domain);
    ASSERT_EQ(virDomainCreateWithFlags(domain.get(), VIR_DOMAIN_START_PAUSED), 0);
    auto console = ConsoleSession::Open(local_.get(), domain.get());
    ASSERT_TRUE(console) << console.error().message();
    ASSERT_EQ(virDomainResume(domain.get()), 0);
    ASSERT_TRUE(console->WaitFor("login:", GuestDeadline(seconds(120))));
    ASSERT_TRUE(console->Send("root\n"));
    ASSERT_TRUE(console->WaitFor("# ", GuestDeadline(seconds(30))));
    ASSERT_TRUE(console->Send("i=0; while true; do echo tick-$i; i=$((i+1)); sleep 1; done &\n"));
    ASSERT_TRUE(console->WaitFor("tick-2\r\n", GuestDeadline(seconds(30))));
  }

  // Holds the guest's migrations to 1 MiB/s: a cancel always comes before the end.
  void slowMigrations() {
    libvirtclient::DomainPtr domain(virDomainLookupByName(local_.get(), name_.c_str()));
    ASSERT_TRUE(domain);
    ASSERT_EQ(virDomainMigrateSetMaxSpeed(domain.get(), 1, 0), 0);
  }

  // The counter's last number in a console transcript (-1 when none).
  static long lastTick(const std::string& transcript) {
    static const std::regex tick(R"(tick-(\d+))");
    long last = -1;
    for (std::sregex_iterator it(transcript.begin(), transcript.end(), tick), end; it != end; ++it) {
      last = std::stol((*it)[1]);
    }
    return last;
  }

  // Reads the guest's console on `connection` until the counter passes `after`; its newest number.
  long tickAfter(virConnectPtr connection, long after) {
    libvirtclient::DomainPtr domain(virDomainLookupByName(connection, name_.c_str()));
    if (!domain) return -1;
    auto console = ConsoleSession::Open(connection, domain.get());
    if (!console) {
      ADD_FAILURE() << "no console: " << console.error().message();
      return -1;
    }
    const auto deadline = std::chrono::steady_clock::now() + GuestDeadline(seconds(30));
    while (std::chrono::steady_clock::now() < deadline) {
      auto read = console->WaitFor("\n", seconds(2));
      const long last = lastTick(console->transcript());
      if (last > after) {
        EXPECT_EQ(console->transcript().find("Linux version"), std::string::npos) << "the guest rebooted";
        return last;
      }
      (void)read;
    }
    ADD_FAILURE() << "the counter did not pass " << after << ": " << console->transcript();
    return -1;
  }

  RunResult tovik(const std::vector<std::string>& args) {
    RunOptions options;
    options.env = {{"TOVIK_CONFIG", settings_}, {"TOVIK_LIBVIRT_URI", ""}};
    return RunTovik(args, options);
  }

  std::string peer_uri_;
  libvirtclient::ConnectPtr local_;
  libvirtclient::ConnectPtr peer_;
  std::string name_ = "tovik-test-move-" + std::to_string(::getpid());
  std::string pool_name_ = name_;
  std::string folder_ = "/var/lib/libvirt/images/" + name_;
  std::unique_ptr<TestPool> local_pool_;
  std::unique_ptr<TestPool> peer_pool_;
  TempDir dir_;
  std::string settings_ = dir_.Join("config.json");
};

TEST_F(VMMoveSystemTest, RunningGuestMovesLiveToThePeerAndBackWithoutARestart) {
  ASSERT_NO_FATAL_FAILURE(defineGuest(true));
  ASSERT_NO_FATAL_FAILURE(startCountingGuest());
  const std::vector<std::string> disk{name_ + "-seed.iso", name_ + ".qcow2"};

  RunResult there = tovik({"vm", "move", name_, "--to", "peer"});
  ASSERT_EQ(there.exit_status, 0) << there.out << there.err;
  EXPECT_NE(there.out.find("moved to peer (live"), std::string::npos) << there.out;
  EXPECT_FALSE(hasDomain(local_.get(), name_));
  EXPECT_TRUE(local_pool_->Volumes().empty()) << "the source's volume was not removed";
  EXPECT_EQ(peer_pool_->Volumes(), disk);
  libvirtclient::DomainPtr moved(virDomainLookupByName(peer_.get(), name_.c_str()));
  ASSERT_TRUE(moved);
  EXPECT_EQ(virDomainIsActive(moved.get()), 1);
  EXPECT_EQ(virDomainIsPersistent(moved.get()), 1);
  const long on_peer = tickAfter(peer_.get(), 0);
  EXPECT_GT(on_peer, 2) << "the counter did not go on at the peer";

  RunResult back = tovik({"--host", "peer", "vm", "move", name_, "--to", "local"});
  ASSERT_EQ(back.exit_status, 0) << back.out << back.err;
  EXPECT_FALSE(hasDomain(peer_.get(), name_));
  EXPECT_TRUE(peer_pool_->Volumes().empty());
  EXPECT_EQ(local_pool_->Volumes(), disk);
  EXPECT_GT(tickAfter(local_.get(), on_peer), on_peer) << "the counter did not go on back here";
}

TEST_F(VMMoveSystemTest, StoppedGuestMovesColdThereAndBackWithTheSameDiskBytes) {
  ASSERT_NO_FATAL_FAILURE(defineGuest());
  const std::string disk = folder_ + "/" + name_ + ".qcow2";
  const std::string before = fileSHA256(disk);
  ASSERT_FALSE(before.empty());

  RunResult there = tovik({"vm", "move", name_, "--to", "peer"});
  ASSERT_EQ(there.exit_status, 0) << there.out << there.err;
  EXPECT_NE(there.out.find("moved to peer (cold"), std::string::npos) << there.out;
  EXPECT_FALSE(hasDomain(local_.get(), name_));
  EXPECT_TRUE(hasDomain(peer_.get(), name_));
  EXPECT_TRUE(local_pool_->Volumes().empty());

  RunResult back = tovik({"--host", "peer", "vm", "move", name_, "--to", "local", "--cold"});
  ASSERT_EQ(back.exit_status, 0) << back.out << back.err;
  EXPECT_FALSE(hasDomain(peer_.get(), name_));
  EXPECT_TRUE(peer_pool_->Volumes().empty());
  EXPECT_EQ(fileSHA256(disk), before) << "the disk came back with other bytes";
}

TEST_F(VMMoveSystemTest, CancelledLiveMoveLeavesTheGuestRunningHereAndNothingThere) {
  ASSERT_NO_FATAL_FAILURE(defineGuest());
  ASSERT_NO_FATAL_FAILURE(startCountingGuest());
  ASSERT_NO_FATAL_FAILURE(slowMigrations());
  std::atomic<bool> cancel{false};
  std::vector<std::string> phases;
  move::MoveRequest request{.vm = name_, .target_uri = peer_uri_, .live = true};
  auto moved = move::MoveVM(
      local_.get(), peer_.get(), request,
      [&](const move::MoveProgress& progress) {
        phases.push_back(progress.phase);
        if (progress.phase.rfind("copying", 0) == 0) cancel = true;  // the migration has begun
      },
      cancel);
  ASSERT_FALSE(moved) << "the move was not cancelled (phases seen: " << phases.size() << ")";
  EXPECT_TRUE(move::IsCancelled(moved.error())) << moved.error().message();
  libvirtclient::DomainPtr domain(virDomainLookupByName(local_.get(), name_.c_str()));
  ASSERT_TRUE(domain);
  EXPECT_EQ(virDomainIsActive(domain.get()), 1);
  EXPECT_FALSE(hasDomain(peer_.get(), name_));
  EXPECT_TRUE(peer_pool_->Volumes().empty()) << "the target's new volume was left";
  EXPECT_EQ(local_pool_->Volumes(), std::vector<std::string>{name_ + ".qcow2"});
  EXPECT_GT(tickAfter(local_.get(), 2), 2) << "the guest does not run on here";
}

TEST_F(VMMoveSystemTest, TargetDaemonStoppedDuringTheMoveFailsItAndTheGuestRunsOnHere) {
  ASSERT_NO_FATAL_FAILURE(defineGuest());
  ASSERT_NO_FATAL_FAILURE(startCountingGuest());
  ASSERT_NO_FATAL_FAILURE(slowMigrations());
  std::atomic<bool> cancel{false};
  bool stopped = false;
  move::MoveRequest request{.vm = name_, .target_uri = peer_uri_, .live = true};
  auto moved = move::MoveVM(
      local_.get(), peer_.get(), request,
      [&](const move::MoveProgress& progress) {
        if (!stopped && progress.phase.rfind("copying", 0) == 0) {
          stopped = true;
          EXPECT_NE(peerScript({"libvirtd", "stop"}).find("stopped"), std::string::npos) << "it did not stop";
        }
      },
      cancel);
  const std::string restarted = peerScript({"libvirtd", "start"});
  ASSERT_TRUE(stopped);
  ASSERT_FALSE(moved) << "the move succeeded without the target's daemon";
  EXPECT_FALSE(move::IsCancelled(moved.error()));
  EXPECT_NE(moved.error().message().find("migrating the VM: "), std::string::npos) << moved.error().message();
  libvirtclient::DomainPtr domain(virDomainLookupByName(local_.get(), name_.c_str()));
  ASSERT_TRUE(domain);
  EXPECT_EQ(virDomainIsActive(domain.get()), 1);
  EXPECT_EQ(local_pool_->Volumes(), std::vector<std::string>{name_ + ".qcow2"});
  EXPECT_GT(tickAfter(local_.get(), 2), 2) << "the guest does not run on here";
  // A new connection to the restarted daemon for the fixture's clean-up.
  EXPECT_NE(restarted.find("is up"), std::string::npos) << restarted;
  peer_pool_.reset();
  peer_.reset(virConnectOpen(peer_uri_.c_str()));
  if (peer_) peer_pool_ = std::make_unique<TestPool>(peer_.get(), pool_name_, folder_);
}

// The server's move jobs: a second move of the VM while one runs is refused, a cancelled job ends "cancelled".
TEST_F(VMMoveSystemTest, AMoveJobIsTheOnlyOneOfItsVMAndEndsCancelledWhenCancelled) {
  ASSERT_NO_FATAL_FAILURE(defineGuest());
  ASSERT_NO_FATAL_FAILURE(startCountingGuest());
  ASSERT_NO_FATAL_FAILURE(slowMigrations());
  server::jobs::MoveJobs jobs;
  const server::jobs::MoveJobSpec spec{name_, "local", "peer", "qemu:///system", peer_uri_, std::nullopt};
  auto id = jobs.Start(spec);
  ASSERT_TRUE(id) << id.error().message();
  auto second = jobs.Start(spec);
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error().message(), "a move of VM " + name_ + " is already running");
  EXPECT_EQ(second.error().kind(), core::ErrorKind::kConflict);

  const auto deadline = std::chrono::steady_clock::now() + GuestDeadline(seconds(60));
  auto record = jobs.Get(*id);
  while (record && record->phase.rfind("copying", 0) != 0 && record->state == "running" &&
         std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    record = jobs.Get(*id);
  }
  ASSERT_TRUE(record && record->state == "running") << (record ? record->error : record.error().message());
  ASSERT_TRUE(jobs.Cancel(*id));
  while (record && record->state == "running" && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    record = jobs.Get(*id);
  }
  ASSERT_TRUE(record);
  EXPECT_EQ(record->state, "cancelled") << record->error;
  EXPECT_EQ(record->error, move::kMoveCancelled);
  EXPECT_FALSE(hasDomain(peer_.get(), name_));
  EXPECT_TRUE(peer_pool_->Volumes().empty());
  EXPECT_TRUE(hasDomain(local_.get(), name_));
}

// Ctrl-C on `tovik vm move` (SIGINT, output to a pipe: the plain progress lines).
TEST_F(VMMoveSystemTest, InterruptedCommandCancelsTheMoveAndTheGuestRunsOnHere) {
  ASSERT_NO_FATAL_FAILURE(defineGuest());
  ASSERT_NO_FATAL_FAILURE(startCountingGuest());
  ASSERT_NO_FATAL_FAILURE(slowMigrations());
  std::vector<std::string> words{TOVIK_BINARY_DIR "/tovik", "vm", "move", name_, "--to", "peer"};
  std::vector<std::string> environment{"TOVIK_CONFIG=" + settings_, "TOVIK_LIBVIRT_URI="};
  for (char** entry = environ; *entry != nullptr; ++entry) {
    const std::string text = *entry;
    if (text.rfind("TOVIK_CONFIG=", 0) != 0 && text.rfind("TOVIK_LIBVIRT_URI=", 0) != 0) environment.push_back(text);
  }
  std::vector<char*> argv;
  for (auto& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);
  std::vector<char*> envp;
  for (auto& entry : environment) envp.push_back(entry.data());
  envp.push_back(nullptr);
  int ends[2];
  ASSERT_EQ(::pipe2(ends, O_CLOEXEC), 0);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, ends[1], STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&actions, ends[1], STDERR_FILENO);
  pid_t child = 0;
  const int spawned = posix_spawn(&child, argv[0], &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  ::close(ends[1]);
  ASSERT_EQ(spawned, 0);

  std::string output;
  bool interrupted = false;
  const auto deadline = std::chrono::steady_clock::now() + GuestDeadline(seconds(60));
  for (char buffer[4096]; std::chrono::steady_clock::now() < deadline;) {
    pollfd entry{.fd = ends[0], .events = POLLIN};
    if (::poll(&entry, 1, 1000) <= 0) continue;
    const ssize_t count = ::read(ends[0], buffer, sizeof buffer);
    if (count <= 0) break;
    output.append(buffer, static_cast<std::size_t>(count));
    if (!interrupted && output.find("copying") != std::string::npos) {
      ::kill(child, SIGINT);
      interrupted = true;
    }
  }
  ::close(ends[0]);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(interrupted) << output;
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << output;
  EXPECT_NE(output.find("Move cancelled: VM '" + name_ + "' stays on its host"), std::string::npos) << output;
  libvirtclient::DomainPtr domain(virDomainLookupByName(local_.get(), name_.c_str()));
  ASSERT_TRUE(domain);
  EXPECT_EQ(virDomainIsActive(domain.get()), 1);
  EXPECT_FALSE(hasDomain(peer_.get(), name_));
  EXPECT_TRUE(peer_pool_->Volumes().empty()) << "the target's new volume was left";
}

// Through the server: the refusal of a target without the pool (400), then a
// live move (202) during which a second one of the VM is refused (409), its
// job read until it ends "done" with a downtime, and the VM running on the peer.
TEST_F(VMMoveSystemTest, LiveMoveThroughTheAPIEndsDoneAndASecondMoveIsRefused) {
  ASSERT_NO_FATAL_FAILURE(defineGuest());
  libvirtclient::DomainPtr domain(virDomainLookupByName(local_.get(), name_.c_str()));
  ASSERT_TRUE(domain);
  ASSERT_EQ(virDomainCreate(domain.get()), 0);
  char uuid[VIR_UUID_STRING_BUFLEN] = {};
  ASSERT_EQ(virDomainGetUUIDString(domain.get(), uuid), 0);
  auto client = OpenSystemClient();
  ASSERT_TRUE(client) << client.error().message();
  RunningServerOptions options;
  options.settings = nlohmann::json{{"hosts", nlohmann::json::array({{{"name", "peer"}, {"uri", peer_uri_}}})}};
  options.events.libvirt_uri = "qemu:///system";
  RunningServer server(**client, options);
  CurlClient curl;
  auto call = [&](const std::string& method, const std::string& path, const std::string& body = "") {
    return curl.Request(method, server.URL(path),
                        {std::string("Authorization: Bearer ") + kTestAPIKey, "Content-Type: application/json"},
                        body.empty() ? std::optional<std::string>() : body);
  };
  const std::string move = std::string("/api/vms/") + uuid + "/move";
  const std::string body = R"({"target": "peer", "live": true})";

  peer_pool_.reset();
  HttpResult refused = call("POST", move, body);
  EXPECT_EQ(refused.status, 400) << refused.body;
  EXPECT_NE(refused.body.find("storage pool " + pool_name_ + " does not exist on the target host"), std::string::npos)
      << refused.body;
  peer_pool_ = std::make_unique<TestPool>(peer_.get(), pool_name_, folder_);
  ASSERT_TRUE(peer_pool_->started());

  HttpResult started = call("POST", move, body);
  ASSERT_EQ(started.status, 202) << started.body;
  const std::string id = nlohmann::json::parse(started.body).at("job");
  HttpResult second = call("POST", move, body);
  EXPECT_EQ(second.status, 409) << second.body;
  EXPECT_NE(second.body.find("a move of VM " + name_ + " is already running"), std::string::npos) << second.body;

  nlohmann::json job;
  const auto deadline = std::chrono::steady_clock::now() + GuestDeadline(seconds(60));
  do {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    HttpResult read = call("GET", "/api/jobs/" + id);
    ASSERT_EQ(read.status, 200) << read.body;
    job = nlohmann::json::parse(read.body);
  } while (job.at("state") == "running" && std::chrono::steady_clock::now() < deadline);
  ASSERT_EQ(job.at("state"), "done") << job.dump();
  EXPECT_EQ(job.at("from"), "local");
  EXPECT_EQ(job.at("to"), "peer");
  EXPECT_TRUE(job.at("downtimeMs").is_number()) << job.dump();
  EXPECT_GT(job.at("bytesTotal").get<std::uint64_t>(), 0U);
  EXPECT_FALSE(hasDomain(local_.get(), name_));
  libvirtclient::DomainPtr moved(virDomainLookupByName(peer_.get(), name_.c_str()));
  ASSERT_TRUE(moved);
  EXPECT_EQ(virDomainIsActive(moved.get()), 1);
  EXPECT_TRUE(local_pool_->Volumes().empty());
}

TEST_F(VMMoveSystemTest, RefusedMovesSayWhyAndLeaveBothHostsAsTheyWere) {
  ASSERT_NO_FATAL_FAILURE(defineGuest());
  const std::string taken_xml = "<domain type='qemu'><name>" + name_ +
                                "</name><memory unit='MiB'>64</memory><os><type arch='x86_64'>hvm</type></os></domain>";
  struct Case {
    const char* what;
    std::vector<std::string> args;
    bool name_taken_on_peer;
    bool pool_missing_on_peer;
    std::string error;
  };
  const std::vector<Case> cases{
      {"unknown host", {"vm", "move", name_, "--to", "nowhere"}, false, false, "unknown host nowhere"},
      {"unknown VM",
       {"vm", "move", "tovik-test-no-such-vm", "--to", "peer"},
       false,
       false,
       "VM tovik-test-no-such-vm not found"},
      {"taken name",
       {"vm", "move", name_, "--to", "peer"},
       true,
       false,
       "a VM named " + name_ + " already exists on the target host"},
      {"pool missing",
       {"vm", "move", name_, "--to", "peer"},
       false,
       true,
       "storage pool " + pool_name_ + " does not exist on the target host"},
      {"already there", {"vm", "move", name_, "--to", "local"}, false, false, "the VM is already on host local"},
  };
  for (const Case& refused : cases) {
    SCOPED_TRACE(refused.what);
    libvirtclient::DomainPtr taken;
    if (refused.name_taken_on_peer) taken.reset(virDomainDefineXML(peer_.get(), taken_xml.c_str()));
    if (refused.pool_missing_on_peer) peer_pool_.reset();
    RunResult result = tovik(refused.args);
    EXPECT_EQ(result.exit_status, 1) << result.out;
    EXPECT_NE(result.err.find(refused.error), std::string::npos) << result.err;
    EXPECT_TRUE(hasDomain(local_.get(), name_));
    EXPECT_EQ(local_pool_->Volumes(), std::vector<std::string>{name_ + ".qcow2"});
    if (taken) {
      virDomainUndefine(taken.get());
    } else if (peer_pool_) {
      EXPECT_TRUE(peer_pool_->Volumes().empty());
    }
  }
}

}  // namespace
}  // namespace tovik::testsupport
