// GET /api/openapi.json over HTTP, the document's validity as OpenAPI 3.1,
// and replies of the test driver against their schemas.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "host/program.h"
#include "libvirtclient/client.h"
#include "server/openapi.h"
#include "support/http_client.h"
#include "support/reply_schema.h"
#include "support/running_server.h"
#include "support/temp_dir.h"

namespace tovik::server {
namespace {

using testsupport::CurlClient;
using testsupport::HttpResult;
using testsupport::kTestAPIKey;
using testsupport::RunningServer;

const std::string kBearer = std::string("Authorization: Bearer ") + kTestAPIKey;

class OpenAPIServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto client = libvirtclient::NewClient("test:///default", "isos", "templates");
    ASSERT_TRUE(client) << client.error().message();
    client_ = std::move(*client);
    server_ = std::make_unique<RunningServer>(*client_);
  }

  std::unique_ptr<libvirtclient::Client> client_;
  std::unique_ptr<RunningServer> server_;
  CurlClient curl_;
};

TEST_F(OpenAPIServerTest, DocumentIsServedWithoutCredentials) {
  HttpResult answer = curl_.Request("GET", server_->URL("/api/openapi.json"));
  ASSERT_EQ(answer.status, 200);
  EXPECT_EQ(answer.Header("content-type"), "application/json");
  EXPECT_EQ(answer.body, OpenAPIDocumentText() + "\n");
  auto parsed = nlohmann::ordered_json::parse(answer.body, nullptr, false);
  ASSERT_FALSE(parsed.is_discarded());
  EXPECT_EQ(parsed, testsupport::APIDocument());
  EXPECT_EQ(&OpenAPIDocumentText(), &OpenAPIDocumentText()) << "built once";
}

// The official OpenAPI 3.1 schema, through the npm validator in tests/openapi
// (scripts/setup.sh installs it).
TEST_F(OpenAPIServerTest, DocumentValidatesAsOpenAPI31) {
  const std::filesystem::path checker = std::filesystem::path(TOVIK_SOURCE_DIR) / "tests/openapi";
  ASSERT_TRUE(std::filesystem::exists(checker / "node_modules/@seriousme/openapi-schema-validator"))
      << "run scripts/setup.sh (npm ci in tests/openapi)";
  testsupport::TempDir dir;
  const std::string file = (dir.path() / "openapi.json").string();
  std::ofstream(file) << curl_.Request("GET", server_->URL("/api/openapi.json")).body;
  core::Status valid = host::RunHostProgram({"node", (checker / "validate.mjs").string(), file});
  EXPECT_TRUE(valid) << valid.error().message() << " (run node tests/openapi/validate.mjs on the document)";

  // The checker is no pushover: a document missing its info fails.
  auto broken = testsupport::APIDocument();
  broken.erase("info");
  std::ofstream(file, std::ios::trunc) << broken.dump();
  EXPECT_FALSE(host::RunHostProgram({"node", (checker / "validate.mjs").string(), file}));
}

// Every CurlClient reply is checked (reply_schema.cpp); here the routes of
// the test driver's data are named so that a route without a schema fails.
TEST_F(OpenAPIServerTest, TestDriverRepliesFitTheirSchemas) {
  HttpResult vms = curl_.Request("GET", server_->URL("/api/vms"), {kBearer});
  ASSERT_EQ(vms.status, 200);
  auto list = nlohmann::ordered_json::parse(vms.body);
  ASSERT_FALSE(list.empty());
  const std::string uuid = list[0]["uuid"];
  for (const std::string& path : std::vector<std::string>{
           "/api/vms", "/api/vms/" + uuid, "/api/vms/" + uuid + "/snapshots", "/api/vms/" + uuid + "/performance",
           "/api/vms/" + uuid + "/metrics", "/api/vms/" + uuid + "/console-stream", "/api/host/status",
           "/api/host/resources", "/api/metrics/host", "/api/storage-pools", "/api/networks", "/api/activity",
           "/api/health", "/api/image-repository", "/api/vm-templates"}) {
    HttpResult answer = curl_.Request("GET", server_->URL(path), {kBearer});
    auto schema = testsupport::ReplySchemaOf("GET", path, answer.status);
    ASSERT_TRUE(schema) << path << " answered " << answer.status << ": " << answer.body;
    auto value = nlohmann::ordered_json::parse(answer.body, nullptr, false);
    ASSERT_FALSE(value.is_discarded()) << path;
    EXPECT_EQ(testsupport::SchemaMismatch(testsupport::APIDocument(), *schema, value), "") << path;
  }
}

}  // namespace
}  // namespace tovik::server
