#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "cmd/support/serve_process.h"
#include "server/passphrase.h"

namespace tovik::cmd::testing {
namespace {

namespace fs = std::filesystem;

// The key has 64 characters, the number that the api_key_length log entry must show.
constexpr const char* kStoredKey = "feedfacefeedfacefeedfacefeedfacefeedfacefeedfacefeedfacefeedface";

// The settings file lives under home_, so cases share no stored key or hash. Child objects are
// locals of the test bodies and are therefore destroyed before TearDown deletes the directory they
// use.
class ServeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the final name over the X characters, so the pattern must be a writable
    // array.
    char pattern[] = "/tmp/tovik-serve-home-XXXXXX";
    home_ = mkdtemp(pattern);
    // The number comes back with its socket already closed, which lets the child bind the port
    // itself.
    port_ = FreePort();
  }
  void TearDown() override { fs::remove_all(home_); }

  // The child gets home_ as HOME and keeps its settings at this path below it.
  fs::path settingsPath() const { return home_ / ".tovik" / "config.json"; }
  void store(const nlohmann::json& document) {
    fs::create_directories(home_ / ".tovik");
    // The unnamed stream is destroyed at the end of the statement, so the file is flushed and
    // closed before a child can read it.
    std::ofstream(settingsPath()) << document.dump();
  }
  // The file is read anew on each call, so the result shows what the child has written so far. A
  // missing or empty file makes parse throw, which fails the case.
  nlohmann::json stored() const { return nlohmann::json::parse(ReadFile(settingsPath())); }
  // If the hash is missing, the conversion from JSON null to a string throws and the case fails.
  std::string storedHash() const { return stored()["security"]["passphrase_hash"]; }

  // The default URI selects libvirt's built-in test driver, so no hypervisor is needed. With
  // terminal false the child's standard input is /dev/null.
  ChildOptions serve(std::vector<std::string> flags, bool terminal = false, const std::string& uri = "test:///default",
                     const std::map<std::string, std::string>& extra_env = {}) const {
    flags.insert(flags.begin(), "serve");
    ChildOptions options{flags,
                         {{"HOME", home_.string()},
                          {"TOVIK_SERVER_HOST", "127.0.0.1"},
                          {"TOVIK_SERVER_PORT", std::to_string(port_)},
                          {"TOVIK_LIBVIRT_URI", uri}},
                         terminal};
    // Assigned after the defaults, so an entry in extra_env replaces a default of the same name,
    // and a new name is added.
    for (const auto& [name, value] : extra_env) options.env[name] = value;
    return options;
  }

  // SIGTERM after listening: the graceful end with status 0.
  void stopCleanly(TovikChild& child) {
    child.Signal(SIGTERM);
    // Waiting comes before the searches: once the process has ended its output is complete and
    // needs no polling.
    EXPECT_EQ(child.Wait(), 0) << child.Out() << child.Err();
    EXPECT_NE(child.Out().find("\"Server is shutting down gracefully\""), std::string::npos);
    EXPECT_NE(child.Out().find("\"Server shutdown complete\""), std::string::npos);
  }

  fs::path home_;
  int port_ = 0;
};

TEST_F(ServeTest, FlagPassphraseIsStoredAsCostTwelveBcryptWithAWarning) {
  store({{"api_key", kStoredKey}});
  // Eight bytes is the shortest passphrase that is accepted; the refusal cases below use seven and
  // three.
  TovikChild child(serve({"--passphrase", "abcdefgh"}));
  ASSERT_TRUE(child.WaitForOut("\"Server is listening\"")) << child.Out() << child.Err();
  // The log line and the first HTTP answer are separate events, so the case waits for both before
  // it sends its own request.
  ASSERT_TRUE(WaitForHttp(port_));
  std::string hash = storedHash();
  // These seven characters of a bcrypt string name the variant, 2b, and the cost, 12. The salt and
  // digest follow them and differ from run to run, so the rest is checked through
  // ValidatePassphrase.
  EXPECT_EQ(hash.substr(0, 7), "$2b$12$");
  EXPECT_TRUE(server::ValidatePassphrase("abcdefgh", hash));
  EXPECT_EQ(stored()["api_key"], kStoredKey) << "the stored key survives the save";
  // The key from the settings file both authorizes this request and is the expected body, which
  // shows that the running server uses the stored key.
  GetAnswer key = HttpGet(port_, "/api/api-key", std::string("Authorization: Bearer ") + kStoredKey);
  EXPECT_EQ(key.status, 200);
  EXPECT_EQ(key.body, kStoredKey);
  stopCleanly(child);
  std::string out = child.Out();
  // A bcrypt string has 60 characters, hence the expected hash length. The address is matched up
  // to the colon because the port changes from run to run.
  for (const char* line : {"\"Passphrase updated via flag\"", "\"Config saved\"", "\"passphrase_hash_length\":60",
                           "\"Tovik API server starting\"",
                           "\"address\":\"127.0.0.1:", "\"API authentication configured\"", "\"api_key_length\":64",
                           "\"Loaded config from file\"", "The --passphrase flag is visible to other local users"}) {
    EXPECT_NE(out.find(line), std::string::npos) << line;
  }
  EXPECT_EQ(out.find(hash), std::string::npos) << "the hash is never logged";
  EXPECT_EQ(out.find(kStoredKey), std::string::npos) << "the key is never logged";
  // The closing quote and colon belong to the search text: without them it would also match
  // passphrase_hash_length, which is expected in the log.
  EXPECT_EQ(out.find("passphrase_hash\":"), std::string::npos) << "the logged config leaves the hash out";
  EXPECT_EQ(out.find("Enter passphrase"), std::string::npos);
}

TEST_F(ServeTest, TheFlagWinsOverSetPassphraseAndNoPromptIsShown) {
  // Standard input is /dev/null here, so a prompt could not be answered and the server would not
  // reach the listening state.
  TovikChild child(serve({"--passphrase", "flag-text", "--set-passphrase"}));
  ASSERT_TRUE(child.WaitForOut("\"Server is listening\"")) << child.Out() << child.Err();
  ASSERT_TRUE(WaitForHttp(port_));
  EXPECT_EQ(child.Out().find("Enter passphrase"), std::string::npos);
  EXPECT_TRUE(server::ValidatePassphrase("flag-text", storedHash()));
  EXPECT_TRUE(fs::exists(settingsPath()));
  // No settings were stored before the start, so both the file and its key come from the child.
  EXPECT_EQ(stored()["api_key"].get<std::string>().size(), 64u) << "the server stored a new key";
  stopCleanly(child);
}

TEST_F(ServeTest, AStoredHashNeedsNoPromptAndWarnLevelHidesInfo) {
  // The stored value is a plain SHA-256 hex string, not bcrypt. It must count as a set passphrase,
  // and the start must not convert it.
  const std::string hash = server::SHA256Hex("stored passphrase");
  store({{"api_key", kStoredKey}, {"security", {{"passphrase_hash", hash}}}, {"logging", {{"level", "WARN"}}}});
  // The URI points the test driver at a file that does not exist, so connecting to libvirt fails
  // while the HTTP server still starts.
  TovikChild child(serve({}, false, "test:///no/such/node.xml"));
  // The wait needs an entry that passes the WARN level; an INFO line would not appear and the wait
  // would time out.
  ASSERT_TRUE(child.WaitForOut("\"Libvirt connection failed - VM operations will not work\"")) << child.Out();
  ASSERT_TRUE(WaitForHttp(port_));
  std::string out = child.Out();
  EXPECT_NE(out.find("\"Failed to connect to libvirt - server will start in limited mode\""), std::string::npos);
  EXPECT_NE(out.find("\"uri\":\"test:///no/such/node.xml\""), std::string::npos);
  EXPECT_EQ(out.find("\"Tovik API server starting\""), std::string::npos) << "INFO is below WARN";
  EXPECT_EQ(out.find("Enter passphrase"), std::string::npos);
  EXPECT_EQ(storedHash(), hash) << "nothing replaced the stored hash";
  GetAnswer key = HttpGet(port_, "/api/api-key", std::string("Authorization: Bearer ") + kStoredKey);
  EXPECT_EQ(key.status, 200) << "limited mode still answers the API";
  // Checks the exit status alone, whereas stopCleanly would also demand the two shutdown log
  // entries.
  child.Signal(SIGTERM);
  EXPECT_EQ(child.Wait(), 0);
}

TEST_F(ServeTest, FirstTimePromptReadsWithEchoOffAndHonoursBackspace) {
  store({{"api_key", kStoredKey}});
  TovikChild child(serve({}, true));
  ASSERT_TRUE(child.WaitForOut("Enter passphrase: ")) << child.Out() << child.Err();
  // The prompt is printed before echo is known to be off. Typing earlier could let the terminal
  // echo the bytes and break the check for empty terminal output below.
  ASSERT_TRUE(child.WaitForEchoOff());
  // The backspace removes Y and Z follows, so the passphrase is secretXZ, exactly eight bytes. The
  // line ending is not part of it.
  child.Type("secretXY\bZ\r\n");
  ASSERT_TRUE(child.WaitForOut("\"Initial passphrase set\"")) << child.Out() << child.Err();
  // The child's standard output goes to a file, so anything readable on the terminal side would be
  // echoed input.
  EXPECT_EQ(child.ReadTerminalOutput(), "") << "nothing typed was echoed";
  EXPECT_TRUE(child.EchoOn()) << "the terminal settings are restored";
  std::string out = child.Out();
  // The line break after the prompt must come from the child, since the typed Enter is not echoed
  // and would not reach this file anyway.
  EXPECT_NE(out.find("🔐 No web UI passphrase set. Let's set one up for security.\nEnter passphrase: \n"),
            std::string::npos);
  std::string hash = storedHash();
  EXPECT_TRUE(server::ValidatePassphrase("secretXZ", hash));
  // This is the text that would be stored if the backspace were dropped without deleting a
  // character.
  EXPECT_FALSE(server::ValidatePassphrase("secretXYZ", hash));
  ASSERT_TRUE(child.WaitForOut("\"Server is listening\""));
  ASSERT_TRUE(WaitForHttp(port_));
  stopCleanly(child);
}

TEST_F(ServeTest, SetPassphraseReplacesAStoredHash) {
  // A hash is already stored, so a plain start would not prompt; the flag alone brings up the
  // prompt and replaces the hash.
  store({{"api_key", kStoredKey}, {"security", {{"passphrase_hash", server::SHA256Hex("old passphrase")}}}});
  TovikChild child(serve({"--set-passphrase"}, true));
  ASSERT_TRUE(child.WaitForOut("🔐 Setting up web UI passphrase...\nEnter passphrase: ")) << child.Out();
  ASSERT_TRUE(child.WaitForEchoOff());
  child.Type("new passphrase\n");
  ASSERT_TRUE(child.WaitForOut("\"Passphrase set interactively\"")) << child.Out() << child.Err();
  EXPECT_TRUE(server::ValidatePassphrase("new passphrase", storedHash()));
  ASSERT_TRUE(child.WaitForOut("\"Server is listening\""));
  ASSERT_TRUE(WaitForHttp(port_));
  stopCleanly(child);
}

TEST_F(ServeTest, ATypedPassphraseUnderEightBytesIsRefusedAndNothingSaved) {
  TovikChild child(serve({}, true));
  ASSERT_TRUE(child.WaitForOut("Enter passphrase: "));
  ASSERT_TRUE(child.WaitForEchoOff());
  // Seven bytes, one below the minimum.
  child.Type("abcdefg\n");
  // No signal is sent: the child must end by itself with status 1.
  EXPECT_EQ(child.Wait(), 1);
  std::string out = child.Out();
  EXPECT_NE(out.find("\"level\":\"FATAL\""), std::string::npos) << out;
  EXPECT_NE(out.find("\"Failed to setup passphrase\""), std::string::npos);
  EXPECT_NE(out.find("\"error\":\"passphrase must be at least 8 characters\""), std::string::npos);
  // The case starts without a settings file, so its absence shows that the refusal came before any
  // save.
  EXPECT_FALSE(fs::exists(settingsPath()));
}

TEST_F(ServeTest, WithoutATerminalTheFirstTimePromptFails) {
  // With no terminal the child reads from /dev/null, where a password cannot be read with echo
  // off. The prompt text is still printed before the failure.
  TovikChild child(serve({}));
  EXPECT_EQ(child.Wait(), 1);
  std::string out = child.Out();
  EXPECT_NE(out.find("Enter passphrase: "), std::string::npos);
  // The search text stops before the system's own reason, which is left unchecked.
  EXPECT_NE(out.find("\"error\":\"failed to read password: "), std::string::npos) << out;
  EXPECT_FALSE(fs::exists(settingsPath()));
}

// Every way of giving a passphrase applies the same rules; a refused one
// ends serve with the FATAL entry and saves nothing.
TEST_F(ServeTest, EveryPassphraseSourceAppliesTheSameRules) {
  struct Case {
    std::string name;
    std::vector<std::string> flags;
    std::map<std::string, std::string> env;
    std::string file_content;  // written to HOME/passphrase when not empty
    std::string error;
  };
  const std::string file = (home_ / "passphrase").string();
  // 73 bytes is one above the limit of 72, the most that bcrypt takes into account. The NUL case
  // passes its length explicitly, 4 + 1 + 4 + 1 = 10 bytes, because a string built from the
  // literal alone would end at the NUL. File contents end in a newline that does not count towards
  // the passphrase.
  const Case cases[] = {
      {"short flag", {"--passphrase", "abc"}, {}, "", "passphrase must be at least 8 characters"},
      {"long flag", {"--passphrase", std::string(73, 'p')}, {}, "", "passphrase must be at most 72 bytes"},
      {"short file", {"--passphrase-file", file}, {}, "short\n", "passphrase must be at least 8 characters"},
      {"long file",
       {"--passphrase-file", file},
       {},
       std::string(73, 'f') + "\n",
       "passphrase must be at most 72 bytes"},
      {"NUL in file",
       {"--passphrase-file", file},
       {},
       std::string("abcd\0efgh\n", 10),
       "passphrase must not contain NUL bytes"},
      {"missing file",
       {"--passphrase-file", (home_ / "none").string()},
       {},
       "",
       "failed to read passphrase file: open " + (home_ / "none").string() + ": no such file or directory"},
      {"short environment", {}, {{"TOVIK_PASSPHRASE", "abc"}}, "", "passphrase must be at least 8 characters"},
      {"long environment", {}, {{"TOVIK_PASSPHRASE", std::string(73, 'e')}}, "", "passphrase must be at most 72 bytes"},
  };
  for (const Case& c : cases) {
    // All cases share one home directory, so the file of the previous case must go before the next
    // one writes or omits its own.
    fs::remove(file);
    if (!c.file_content.empty()) std::ofstream(file, std::ios::binary) << c.file_content;
    TovikChild child(serve(c.flags, false, "test:///default", c.env));
    EXPECT_EQ(child.Wait(), 1) << c.name;
    std::string out = child.Out();
    EXPECT_NE(out.find("\"Failed to setup passphrase\""), std::string::npos) << c.name << ": " << out;
    EXPECT_NE(out.find("\"error\":\"" + c.error + "\""), std::string::npos) << c.name << ": " << out;
    // This check also guards the next cases: a settings file left by one of them would change how
    // the following start behaves.
    EXPECT_FALSE(fs::exists(settingsPath())) << c.name;
  }
}

TEST_F(ServeTest, PassphraseFromAFileKeepsEveryOtherSettingAsOnDisk) {
  // An unknown key, a stored key and a host the environment overrides: the
  // store changes only the hash.
  store({{"api_key", kStoredKey}, {"custom", {{"kept", true}}}, {"server", {{"host", "10.0.0.1"}, {"port", 1}}}});
  // The passphrase ends at the first newline, so the second line must not become part of it.
  std::ofstream(home_ / "passphrase") << "from the file\nsecond line ignored\n";
  TovikChild child(serve({"--passphrase-file", (home_ / "passphrase").string()}));
  ASSERT_TRUE(child.WaitForOut("\"Server is listening\"")) << child.Out() << child.Err();
  // One read serves all the checks below, so they look at the same state of the file.
  nlohmann::json document = stored();
  EXPECT_TRUE(server::ValidatePassphrase("from the file", document["security"]["passphrase_hash"].get<std::string>()));
  EXPECT_EQ(document["custom"]["kept"], true);
  EXPECT_EQ(document["server"]["host"], "10.0.0.1") << "TOVIK_SERVER_HOST is not written";
  EXPECT_EQ(document["server"]["port"], 1) << "TOVIK_SERVER_PORT is not written";
  EXPECT_EQ(document["api_key"], kStoredKey);
  EXPECT_NE(child.Out().find("\"Passphrase updated via file\""), std::string::npos);
  // The warning about other local users belongs to the --passphrase flag and must not appear for a
  // file.
  EXPECT_EQ(child.Out().find("visible to other local users"), std::string::npos);
  stopCleanly(child);
}

// The loader reads the first JSON value of the file; storing the hash reads
// the same document and writes it back as valid JSON.
TEST_F(ServeTest, TrailingContentAfterTheSettingsStillTakesThePassphraseAndServes) {
  fs::create_directories(home_ / ".tovik");
  std::ofstream(settingsPath()) << R"({"api_key": ")" << kStoredKey << R"(", "custom": 1}
left over by an editor {"not": "read"})";
  std::ofstream(home_ / "passphrase") << "from the file\n";
  TovikChild child(serve({"--passphrase-file", (home_ / "passphrase").string()}));
  ASSERT_TRUE(child.WaitForOut("\"Server is listening\"")) << child.Out() << child.Err();
  nlohmann::json document = stored();  // parses the whole file: nothing trails any more
  EXPECT_TRUE(server::ValidatePassphrase("from the file", document["security"]["passphrase_hash"].get<std::string>()));
  EXPECT_EQ(document["api_key"], kStoredKey);
  EXPECT_EQ(document["custom"], 1);
  EXPECT_FALSE(document.contains("not"));
  stopCleanly(child);
}

// libvirt writes to its daemon's socket with write(2): a daemon that goes
// while a call is on its way raises SIGPIPE in the server, which must live on.
TEST_F(ServeTest, ABrokenPipeDoesNotEndTheServer) {
  TovikChild child(serve({"--passphrase", "abcdefgh"}));
  ASSERT_TRUE(child.WaitForOut("\"Server is listening\"")) << child.Out() << child.Err();
  ASSERT_TRUE(WaitForHttp(port_));
  child.Signal(SIGPIPE);
  ASSERT_TRUE(WaitForHttp(port_)) << child.Err();
  EXPECT_TRUE(child.Running());
  stopCleanly(child);
}

TEST_F(ServeTest, PassphraseFromTheEnvironmentIsStoredOnceAndNotInTheProcessList) {
  std::map<std::string, std::string> env{{"TOVIK_PASSPHRASE", "from the environment"}};
  {
    TovikChild child(serve({}, false, "test:///default", env));
    ASSERT_TRUE(child.WaitForOut("\"Server is listening\"")) << child.Out() << child.Err();
    EXPECT_NE(child.Out().find("\"Passphrase updated via environment\""), std::string::npos);
    EXPECT_TRUE(server::ValidatePassphrase("from the environment", storedHash()));
    stopCleanly(child);
  }
  // bcrypt uses a fresh salt for each hash, so saving the same passphrase again would give a
  // different string. An equal hash after the second start therefore shows that nothing was
  // rewritten.
  std::string hash = storedHash();
  TovikChild again(serve({}, false, "test:///default", env));
  ASSERT_TRUE(again.WaitForOut("\"Server is listening\"")) << again.Out() << again.Err();
  EXPECT_EQ(again.Out().find("\"Passphrase updated via environment\""), std::string::npos) << "already stored";
  EXPECT_EQ(storedHash(), hash);
  stopCleanly(again);
}

// /proc/PID/environ reads the bytes the process started with, so an unset
// alone would still show the passphrase there; children inherit the block.
TEST_F(ServeTest, PassphraseFromTheEnvironmentLeavesTheEnvironmentBlock) {
  const std::string secret = "environment secret 4711";
  TovikChild child(serve({}, false, "test:///default", {{"TOVIK_PASSPHRASE", secret}}));
  ASSERT_TRUE(child.WaitForOut("\"Server is listening\"")) << child.Out() << child.Err();
  std::ifstream environ_file("/proc/" + std::to_string(child.pid()) + "/environ", std::ios::binary);
  std::string block{std::istreambuf_iterator<char>(environ_file), {}};
  EXPECT_FALSE(block.empty()) << "the rest of the environment is kept";
  EXPECT_NE(block.find("HOME="), std::string::npos);
  EXPECT_EQ(block.find(secret), std::string::npos);
  EXPECT_EQ(block.find("TOVIK_PASSPHRASE"), std::string::npos);
  EXPECT_TRUE(server::ValidatePassphrase(secret, storedHash())) << "the value still reached the set-up";
  stopCleanly(child);
}

TEST_F(ServeTest, InvalidSettingsEndWithTheFatalLine) {
  store({{"logging", {{"level", "LOUD"}}}});
  // The passphrase is too short as well, yet the error must be about the log level: settings are
  // checked before the passphrase is handled.
  TovikChild child(serve({"--passphrase", "abc"}));
  EXPECT_EQ(child.Wait(), 1);
  EXPECT_NE(child.Err().find(" Invalid configuration: invalid log level: LOUD\n"), std::string::npos) << child.Err();
  // The message goes to standard error as a plain line, so the structured log on standard output
  // stays empty.
  EXPECT_EQ(child.Out(), "");
}

// A socket bound and listening on the port keeps it taken.
int takePort(int port) {
  // Returns a descriptor that the caller must close, or -1 if the port could not be taken.
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  // The same loopback address that serve() sets as the server host, so the two sockets compete for
  // one address and port.
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(static_cast<uint16_t>(port));
  if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || listen(fd, 1) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

TEST_F(ServeTest, PortTakenIsLoggedAndTheProcessWaitsForTheSignal) {
  // Taken before the child starts and held until after it has ended, so the child's bind is bound
  // to fail.
  int taken = takePort(port_);
  ASSERT_GE(taken, 0);
  TovikChild child(serve({"--passphrase", "abcdefgh"}));
  ASSERT_TRUE(child.WaitForOut("\"Server failed to start\"")) << child.Out();
  EXPECT_NE(child.Out().find("address already in use"), std::string::npos) << child.Out();
  // A failed bind does not end the process; it stays until SIGTERM and then still reports a clean
  // shutdown with status 0.
  EXPECT_TRUE(child.Running());
  stopCleanly(child);
  close(taken);
}

// A request still in progress (its body never completes, the client keeps it
// open past 35 seconds, within a read timeout raised to 120 s) holds the
// graceful shutdown until the 30-second limit.
TEST_F(ServeTest, ShutdownOverrunningThirtySecondsIsForcedSlow) {
  TovikChild child(
      serve({"--passphrase", "abcdefgh"}, false, "test:///default", {{"TOVIK_SERVER_READ_TIMEOUT", "120"}}));
  ASSERT_TRUE(child.WaitForOut("\"Server is listening\""));
  ASSERT_TRUE(WaitForHttp(port_));
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(static_cast<uint16_t>(port_));
  ASSERT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  // The header announces 100 body bytes but 11 are sent below, so the server keeps waiting for the
  // other 89. Expect: 100-continue makes it confirm the request before the body.
  std::string head = "POST /login HTTP/1.1\r\nHost: x\r\nExpect: 100-continue\r\nContent-Length: 100\r\n\r\n";
  ASSERT_EQ(write(fd, head.data(), head.size()), static_cast<ssize_t>(head.size()));
  // The interim answer shows that the server has begun this request.
  std::string interim;
  char byte = 0;
  while (interim.find("\r\n\r\n") == std::string::npos && read(fd, &byte, 1) == 1) interim.push_back(byte);
  ASSERT_EQ(interim, "HTTP/1.1 100 Continue\r\n\r\n");
  ASSERT_EQ(write(fd, "passphrase=", 11), 11);
  child.Signal(SIGTERM);
  // The child helper waits up to 60 seconds, longer than the 30-second limit, so status 1 comes
  // from the child; a kill by the helper would give -1.
  EXPECT_EQ(child.Wait(), 1);
  std::string out = child.Out();
  EXPECT_NE(out.find("\"Server is shutting down gracefully\""), std::string::npos);
  EXPECT_NE(out.find("\"Server forced to shutdown\""), std::string::npos) << out;
  EXPECT_NE(out.find("\"Failed to start server\""), std::string::npos);
  EXPECT_EQ(out.find("\"Server shutdown complete\""), std::string::npos);
  // The connection stays open until the child has ended. Closing it earlier would end the request
  // and could let the graceful shutdown finish.
  close(fd);
}

}  // namespace
}  // namespace tovik::cmd::testing
