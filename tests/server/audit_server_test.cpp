// The audit trail: every request that changes something leaves an activity
// entry with its actor and client address, failures and scope refusals
// included; the journal on disk survives a restart, pages back and rotates at
// its size limit. Real servers on 127.0.0.1, over the stand-by client (every
// hypervisor change fails) and libvirt's test driver (changes that succeed).

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <regex>
#include <string>

#include <nlohmann/json.hpp>

#include "libvirtclient/client.h"
#include "libvirtclient/standby_client.h"
#include "server/access/access_file.h"
#include "server/access/audit.h"
#include "server/routes.h"
#include "support/http_client.h"
#include "support/running_server.h"
#include "support/temp_dir.h"

namespace tovik::server {
namespace {

namespace fs = std::filesystem;
using testsupport::CurlClient;
using testsupport::HttpResult;
using testsupport::kTestAPIKey;
using testsupport::RunningServer;
using testsupport::RunningServerOptions;

const std::string kKey = std::string("Authorization: Bearer ") + kTestAPIKey;
constexpr const char* kTestDomainUUID = "6695eb01-f6a4-8304-79aa-97f2502e193f";  // "test" of test:///default

std::string concretePath(std::string_view pattern) {
  std::string path = std::regex_replace(std::string(pattern), std::regex(R"(\{uuid\})"), kTestDomainUUID);
  return std::regex_replace(path, std::regex(R"(\{[A-Za-z]+\})"), "tovik-test-x");
}

nlohmann::ordered_json activityOf(CurlClient& curl, RunningServer& server, const std::string& query = "") {
  HttpResult answer = curl.Request("GET", server.URL("/api/activity" + query), {kKey});
  EXPECT_EQ(answer.status, 200) << answer.body;
  return nlohmann::ordered_json::parse(answer.body);
}

TEST(AuditActionName, SplitsTheHandlersWords) {
  EXPECT_EQ(AuditActionName("handleCreateVMSnapshot"), "Create VM Snapshot");
  EXPECT_EQ(AuditActionName("handleVMAction"), "VM Action");
  EXPECT_EQ(AuditActionName("handleDeleteNetwork"), "Delete Network");
  EXPECT_EQ(AuditActionName("handleImportImageFromPath"), "Import Image From Path");
}

// Every route that is not a GET, called by a named admin token: one new entry
// each, with the actor, the source and the result.
TEST(AuditTest, EveryChangingRouteLeavesAnEntryWithActorAndSource) {
  libvirtclient::StandByClient stand_by;
  RunningServer server(stand_by);
  auto admin = CreateNamedToken(server.settings_path(), "ops", Scope::kAdmin, 0, SystemAccessSeconds());
  ASSERT_TRUE(admin);
  server.server().credentials().Reload();
  CurlClient curl;
  std::size_t seen = 0;
  int routes = 0;
  for (const RouteSpec& route : APIRoutes()) {
    if (route.method == "GET" || route.path == "/api/api-key/rotate") continue;
    ++routes;
    const std::string path = concretePath(route.path);
    HttpResult answer =
        curl.Request(std::string(route.method), server.URL(path),
                     {"Authorization: Bearer " + admin->secret, "Content-Type: application/json"}, std::string("{}"));
    nlohmann::ordered_json entries = activityOf(curl, server);
    ASSERT_EQ(entries.size(), seen + 1) << route.method << " " << path << " " << answer.body;
    seen = entries.size();
    const nlohmann::ordered_json& entry = entries.back();
    EXPECT_EQ(entry["actor"], "token:ops") << path;
    EXPECT_EQ(entry["source"], "127.0.0.1") << path;
    EXPECT_EQ(entry["action"], AuditActionName(route.handler_name)) << path;
    if (answer.status >= 400) {
      EXPECT_EQ(entry["status"], "Failed") << path;
      EXPECT_EQ(entry["message"], ReplyErrorText([&] {
                  http::Reply reply;
                  reply.mutable_body() = answer.body;
                  return reply;
                }()))
          << path;
    } else {
      EXPECT_EQ(entry["status"], "Success") << path;
    }
    std::vector<std::string> keys;
    for (const auto& [key, value] : entry.items()) keys.push_back(key);
    EXPECT_EQ(keys,
              (std::vector<std::string>{"id", "timestamp", "action", "target", "status", "message", "actor", "source"}))
        << "the two new keys after the six";
  }
  EXPECT_GT(routes, 20);
}

TEST(AuditTest, RefusalsAndTheClientsOwnEntriesCarryTheActor) {
  auto client = libvirtclient::NewClient("test:///default", "isos", "templates");
  ASSERT_TRUE(client) << client.error().message();
  RunningServer server(**client);
  auto reader = CreateNamedToken(server.settings_path(), "watcher", Scope::kRead, 0, SystemAccessSeconds());
  ASSERT_TRUE(reader);
  server.server().credentials().Reload();
  CurlClient curl;
  const std::string action = std::string("/api/vms/") + kTestDomainUUID + "/action";
  HttpResult refused = curl.Request("POST", server.URL(action), {"Authorization: Bearer " + reader->secret},
                                    std::string(R"({"action":"stop"})"));
  ASSERT_EQ(refused.status, 403);
  HttpResult stopped = curl.Request("POST", server.URL(action), {kKey}, std::string(R"({"action":"stop"})"));
  ASSERT_EQ(stopped.status, 200) << stopped.body;
  nlohmann::ordered_json entries = activityOf(curl, server);
  ASSERT_EQ(entries.size(), 2u) << entries.dump();
  EXPECT_EQ(entries[0]["actor"], "token:watcher");
  EXPECT_EQ(entries[0]["status"], "Failed");
  EXPECT_EQ(entries[0]["message"], std::string("token scope read does not allow POST ") + action);
  EXPECT_EQ(entries[1]["actor"], "api-key") << "the client's own entry, not a second one";
  EXPECT_EQ(entries[1]["source"], "127.0.0.1");
  EXPECT_EQ(entries[1]["status"], "Success");
  EXPECT_NE(entries[1]["action"], "VM Action") << entries[1].dump();
}

TEST(AuditTest, TheJournalSurvivesARestartAndPagesBack) {
  testsupport::TempDir dir;
  RunningServerOptions options;
  options.activity_file = (dir.path() / "activity.jsonl").string();
  libvirtclient::StandByClient stand_by;
  CurlClient curl;
  std::vector<std::string> ids;
  {
    RunningServer server(stand_by, options);
    for (const std::string name : {"one", "two", "three", "four"}) {
      HttpResult created = curl.Request("POST", server.URL("/api/tokens"), {kKey},
                                        nlohmann::json{{"name", name}, {"scope", "read"}}.dump());
      ASSERT_EQ(created.status, 201);
    }
    for (const auto& entry : activityOf(curl, server)) ids.push_back(entry["id"]);
  }
  ASSERT_EQ(ids.size(), 4u);
  std::ifstream file(options.activity_file);
  std::string line;
  int lines = 0;
  while (std::getline(file, line)) {
    EXPECT_TRUE(nlohmann::json::parse(line).is_object()) << line;
    ++lines;
  }
  EXPECT_EQ(lines, 4);

  RunningServer again(stand_by, options);
  nlohmann::ordered_json kept = activityOf(curl, again);
  ASSERT_EQ(kept.size(), 4u) << "loaded at start";
  EXPECT_EQ(kept[3]["action"], "Create Token");
  EXPECT_EQ(kept[3]["target"], "");
  EXPECT_EQ(kept[3]["actor"], "api-key");
  nlohmann::ordered_json page = activityOf(curl, again, "?limit=2&before=" + ids[3]);
  ASSERT_EQ(page.size(), 2u);
  EXPECT_EQ(page[0]["id"], ids[1]);
  EXPECT_EQ(page[1]["id"], ids[2]);
  EXPECT_TRUE(activityOf(curl, again, "?actor=session").empty());
  EXPECT_EQ(activityOf(curl, again, "?actor=api-key&limit=3").size(), 3u);
  HttpResult bad = curl.Request("GET", again.URL("/api/activity?limit=0"), {kKey});
  EXPECT_EQ(bad.status, 400);
}

TEST(AuditTest, TheJournalRotatesAtItsSizeLimitKeepingThreeFiles) {
  testsupport::TempDir dir;
  RunningServerOptions options;
  options.activity_file = (dir.path() / "activity.jsonl").string();
  options.activity_rotate_bytes = 1000;
  libvirtclient::StandByClient stand_by;
  RunningServer server(stand_by, options);
  CurlClient curl;
  for (int i = 0; i < 40; ++i) {
    curl.Request("DELETE", server.URL("/api/tokens/none-" + std::to_string(i)), {kKey});
  }
  for (const std::string suffix : {"", ".1", ".2"}) {
    ASSERT_TRUE(fs::exists(options.activity_file + suffix)) << suffix;
    EXPECT_LE(fs::file_size(options.activity_file + suffix), 1000u) << suffix;
  }
  EXPECT_FALSE(fs::exists(options.activity_file + ".3"));
  nlohmann::ordered_json newest = activityOf(curl, server, "?limit=1000");
  ASSERT_FALSE(newest.empty());
  EXPECT_LT(newest.size(), 40u) << "the oldest were dropped";
  EXPECT_GT(newest.size(), 6u) << "read across the three files";
  EXPECT_EQ(newest.back()["message"], "token not found: none-39");
}

}  // namespace
}  // namespace tovik::server
