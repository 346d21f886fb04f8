#pragma once

// Checking JSON replies against the server's API document: the schema of a
// route's successful reply, applied to the reply a test received. The
// checker knows the subset of JSON Schema the document uses ($ref, anyOf,
// type, enum, minimum, properties, required, items, additionalProperties)
// and treats records as closed: a key the record does not list is a mismatch.

#include <optional>
#include <string>

#include <nlohmann/json.hpp>

namespace tovik::testsupport {

// "" when the value fits the schema, else where and why it does not
// ("$[0].uuid: expected string, got number").
std::string SchemaMismatch(const nlohmann::ordered_json& document, const nlohmann::ordered_json& schema,
                           const nlohmann::ordered_json& value);

// The schema of the successful JSON reply of `method path` (a request path,
// "/api/vms/abc") in the server's document, when the route declares one and
// the status is the route's success status.
std::optional<nlohmann::ordered_json> ReplySchemaOf(const std::string& method, const std::string& path, long status);

// The server's document (built once).
const nlohmann::ordered_json& APIDocument();

// Fails the running test when a JSON reply of a tovik route does not fit
// its schema. Replies of other servers, error replies and bodies that are
// not JSON are left alone.
void CheckReplyAgainstSchema(const std::string& method, const std::string& url, long status, const std::string& body);

}  // namespace tovik::testsupport
