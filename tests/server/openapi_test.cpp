// The API document against the route table and the records' field lists.

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <utility>

#include "core/json_schema.h"
#include "core/records_json.h"
#include "server/jobs/move_jobs.h"
#include "server/openapi.h"
#include "server/routes.h"
#include "support/reply_schema.h"

namespace tovik::server {
namespace {

using Json = nlohmann::ordered_json;
using Operation = std::pair<std::string, std::string>;  // path, lower-case method

std::string lowerCase(std::string_view text) {
  std::string lower(text);
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return lower;
}

const Json& document() { return testsupport::APIDocument(); }

TEST(OpenAPIDocument, EveryRouteIsAnOperationAndEveryOperationARoute) {
  std::set<Operation> routes;
  for (auto table : {RootRoutes(), APIRoutes()}) {
    for (const RouteSpec& route : table) routes.emplace(std::string(route.path), lowerCase(route.method));
  }
  std::set<Operation> operations;
  for (const auto& [path, item] : document()["paths"].items()) {
    for (const auto& [method, operation] : item.items()) operations.emplace(path, method);
  }
  EXPECT_EQ(routes, operations);
  EXPECT_EQ(routes.size(), RootRoutes().size() + APIRoutes().size()) << "a method and path twice in the table";
  EXPECT_EQ(document()["openapi"], "3.1.0");
}

TEST(OpenAPIDocument, PathParametersAndSecurityFollowTheTable) {
  const Json& details = document()["paths"]["/api/vms/{uuid}/snapshots/{snapshotName}"]["delete"];
  ASSERT_EQ(details["parameters"].size(), 2u);
  EXPECT_EQ(details["parameters"][0]["name"], "uuid");
  EXPECT_EQ(details["parameters"][1]["name"], "snapshotName");
  EXPECT_EQ(details["parameters"][1]["in"], "path");
  EXPECT_TRUE(details["responses"].contains("204"));
  EXPECT_TRUE(details["responses"].contains("401"));
  EXPECT_EQ(details["security"], Json::parse(R"([{"bearerAuth":[]},{"sessionCookie":[]}])"));
  EXPECT_EQ(document()["paths"]["/api/health"]["get"]["security"], Json::array());
  EXPECT_EQ(document()["paths"]["/api/health"]["get"]["responses"]["503"]["content"]["application/json"]["schema"],
            Json::parse(R"({"$ref":"#/components/schemas/HealthReply"})"))
      << "an unhealthy report is the same record";
  EXPECT_EQ(document()["paths"]["/metrics"]["get"]["security"], Json::parse(R"([{"bearerAuth":[]}])"));
  const Json& deletion = document()["paths"]["/api/vms/{uuid}"]["delete"]["parameters"];
  EXPECT_EQ(deletion.back()["name"], "deleteDisks");
  EXPECT_EQ(deletion.back()["in"], "query");
  const Json& schemes = document()["components"]["securitySchemes"];
  EXPECT_EQ(schemes["bearerAuth"]["scheme"], "bearer");
  EXPECT_EQ(schemes["sessionCookie"]["in"], "cookie");
  EXPECT_EQ(schemes["sessionCookie"]["name"], "tovik_session");
}

// The schema's keys are the record's keys in order; omit-empty keys are the
// ones that may be absent; lists and references admit null.
TEST(OpenAPIDocument, RecordSchemasComeFromTheFieldLists) {
  core::JSONSchemaSet schemas;
  EXPECT_EQ(schemas.SchemaFor<std::vector<core::VM_Summary>>(),
            Json::parse(R"({"type":"array","items":{"$ref":"#/components/schemas/VM_Summary"}})"));
  const Json& summary = schemas.named()["VM_Summary"];
  std::vector<std::string> keys;
  for (const auto& [key, value] : summary["properties"].items()) keys.push_back(key);
  std::vector<std::string> encoded;
  const Json record = core::ToJSONValue(core::VM_Summary{});
  for (const auto& [key, value] : record.items()) encoded.push_back(key);
  EXPECT_EQ(keys, encoded);
  EXPECT_EQ(summary["required"].size(), encoded.size());
  EXPECT_EQ(summary["properties"]["memory_kb"], Json::parse(R"({"type":"integer","minimum":0})"));
  EXPECT_EQ(summary["properties"]["vcpus"], Json::parse(R"({"type":"integer"})"));
  EXPECT_EQ(summary["properties"]["cpu_percent"], Json::parse(R"({"type":"number"})"));
  EXPECT_EQ(summary["properties"]["ip_addresses"],
            Json::parse(R"({"anyOf":[{"type":"array","items":{"type":"string"}},{"type":"null"}]})"));

  schemas.SchemaFor<core::VM_Detailed>();
  const Json& detailed = schemas.named()["VM_Detailed"];
  EXPECT_TRUE(detailed["properties"].contains("uuid")) << "embedded fields are flattened";
  EXPECT_TRUE(schemas.named().contains("Disk"));

  schemas.SchemaFor<core::CloudInitNetworkConfig>();
  const Json& network = schemas.named()["CloudInitNetworkConfig"];
  EXPECT_EQ(network["required"], Json::parse(R"(["useDHCP"])")) << "omit-empty keys may be absent";

  // As a request body a record needs none of its keys; one described both ways gets a second name.
  schemas.requests = true;
  EXPECT_EQ(schemas.SchemaFor<core::CloudInitNetworkConfig>()["$ref"],
            "#/components/schemas/CloudInitNetworkConfigInput");
  EXPECT_FALSE(schemas.named()["CloudInitNetworkConfigInput"].contains("required"));
  EXPECT_TRUE(schemas.named()["CloudInitNetworkConfig"].contains("required"));
}

TEST(OpenAPIDocument, RequestBodiesNeedNoKeysAndOperationsHaveReadableIDs) {
  const Json& create = document()["paths"]["/api/vms"]["post"];
  EXPECT_EQ(create["operationId"], "createVM");
  EXPECT_EQ(document()["paths"]["/api/vms/{uuid}/action"]["post"]["operationId"], "vmAction");
  EXPECT_EQ(document()["paths"]["/api/vms"]["get"]["operationId"], "getVMs");
  const Json& body = create["requestBody"]["content"]["application/json"]["schema"];
  EXPECT_EQ(body["$ref"], "#/components/schemas/VMCreationConfig");
  EXPECT_FALSE(document()["components"]["schemas"]["VMCreationConfig"].contains("required"));
  EXPECT_TRUE(document()["components"]["schemas"]["VM_Detailed"].contains("required"));
}

TEST(OpenAPIDocument, EveryReferenceResolves) {
  std::vector<std::string> refs;
  auto collect = [&](auto& self, const Json& value) -> void {
    if (value.is_object()) {
      if (value.contains("$ref")) refs.push_back(value["$ref"]);
      for (const auto& [key, item] : value.items()) self(self, item);
    } else if (value.is_array()) {
      for (const Json& item : value) self(self, item);
    }
  };
  collect(collect, document());
  EXPECT_GT(refs.size(), 40u);
  for (const std::string& ref : refs) {
    const std::string name = ref.substr(std::string("#/components/schemas/").size());
    EXPECT_TRUE(document()["components"]["schemas"].contains(name)) << ref;
  }
}

// A job is a record like the others: its keys in the order the API writes
// them, each always written, its states listed, downtime and end null until
// known; the checker holds job replies to it.
TEST(OpenAPIDocument, JobRepliesAreTypedByTheJobFieldList) {
  auto replySchema = [](const std::string& path) {
    return document()["paths"][path]["get"]["responses"]["200"]["content"]["application/json"]["schema"];
  };
  EXPECT_EQ(replySchema("/api/jobs"),
            Json::parse(R"({"type":"array","items":{"$ref":"#/components/schemas/JobRecord"}})"));
  EXPECT_EQ(replySchema("/api/jobs/{id}"), Json::parse(R"({"$ref":"#/components/schemas/JobRecord"})"));
  const Json& job = document()["components"]["schemas"]["JobRecord"];
  const std::vector<std::string> order{"id",        "kind",       "vm",         "from",  "to",        "state",  "phase",
                                       "bytesDone", "bytesTotal", "downtimeMs", "error", "startedAt", "endedAt"};
  std::vector<std::string> keys;
  for (const auto& [key, value] : job["properties"].items()) keys.push_back(key);
  std::vector<std::string> encoded;
  const Json running = jobs::JobJSON(jobs::JobRecord{});
  for (const auto& [key, value] : running.items()) encoded.push_back(key);
  EXPECT_EQ(keys, order);
  EXPECT_EQ(encoded, order);
  EXPECT_EQ(job["required"], Json(order));
  EXPECT_EQ(job["properties"]["state"],
            Json::parse(R"({"type":"string","enum":["running","done","failed","cancelled"]})"));
  EXPECT_EQ(job["properties"]["kind"], Json::parse(R"({"type":"string","enum":["move"]})"));
  EXPECT_EQ(job["properties"]["endedAt"], Json::parse(R"({"anyOf":[{"type":"integer"},{"type":"null"}]})"));
  EXPECT_EQ(job["properties"]["downtimeMs"], job["properties"]["endedAt"]);
  EXPECT_EQ(job["properties"]["bytesDone"], Json::parse(R"({"type":"integer","minimum":0})"));

  auto schema = testsupport::ReplySchemaOf("GET", "/api/jobs/7", 200);
  ASSERT_TRUE(schema);
  jobs::JobRecord done{.id = "7", .vm = "web1", .from = "a", .to = "b", .state = "done", .phase = "done"};
  done.downtime_ms = 40;
  done.ended_at = 1700000000;
  EXPECT_EQ(testsupport::SchemaMismatch(document(), *schema, jobs::JobJSON(done)), "");
  EXPECT_EQ(testsupport::SchemaMismatch(document(), *schema, running), "") << "a running job";
  struct Case {
    std::string key;
    Json value;
    std::string why;
  };
  for (const Case& fault : std::vector<Case>{{"state", "paused", "$.state: \"paused\" is not one of"},
                                             {"endedAt", "soon", "$.endedAt: expected integer"},
                                             {"bytesTotal", -1, "$.bytesTotal: below the minimum"},
                                             {"kind", nullptr, "missing key \"kind\""}}) {
    Json body = jobs::JobJSON(done);
    if (fault.value.is_null()) {
      body.erase(fault.key);
    } else {
      body[fault.key] = fault.value;
    }
    const std::string why = testsupport::SchemaMismatch(document(), *schema, body);
    EXPECT_NE(why.find(fault.why), std::string::npos) << body << " gave: " << why;
  }
}

// The checker the server suites run on every reply: it must catch the faults
// a drifting reply would have.
TEST(ReplySchemaCheck, CatchesWrongTypesMissingAndUnknownKeys) {
  auto schema = testsupport::ReplySchemaOf("GET", "/api/vms", 200);
  ASSERT_TRUE(schema);
  const std::string good = R"([{"name":"a","uuid":"u","state":"Running","memory_kb":1,"vcpus":1,"cpu_percent":0.5,)"
                           R"("uptime_sec":3,"os_info":"","ip_addresses":null}])";
  EXPECT_EQ(testsupport::SchemaMismatch(document(), *schema, Json::parse(good)), "");
  struct Case {
    std::string from, to, why;
  };
  for (const Case& fault : std::vector<Case>{{R"("vcpus":1)", R"("vcpus":"1")", "$[0].vcpus: expected integer"},
                                             {R"("memory_kb":1)", R"("memory_kb":-1)", "$[0].memory_kb: below"},
                                             {R"("name":"a",)", "", "missing key \"name\""},
                                             {R"("os_info":"")", R"("os_info":"","extra":1)", "$[0].extra: key not"}}) {
    std::string body = good;
    body.replace(body.find(fault.from), fault.from.size(), fault.to);
    std::string why = testsupport::SchemaMismatch(document(), *schema, Json::parse(body));
    EXPECT_NE(why.find(fault.why), std::string::npos) << body << " gave: " << why;
  }
  EXPECT_FALSE(testsupport::ReplySchemaOf("GET", "/api/vms", 500)) << "error replies are not records";
  EXPECT_TRUE(testsupport::ReplySchemaOf("POST", "/api/vms/from-template", 200)) << "literal before {uuid}";
  EXPECT_FALSE(testsupport::ReplySchemaOf("GET", "/api/events", 200)) << "an event stream";
}

}  // namespace
}  // namespace tovik::server
