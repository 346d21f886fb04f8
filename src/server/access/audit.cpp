#include "server/access/audit.h"
#include "server/error_status.h"

#include <cctype>

#include <nlohmann/json.hpp>

namespace tovik::server {

namespace {

bool isUpper(char c) { return std::isupper(static_cast<unsigned char>(c)) != 0; }
bool isLower(char c) { return std::islower(static_cast<unsigned char>(c)) != 0; }

// The value of the route's last "{name}" segment; "" when it has none.
std::string targetOf(std::string_view route_path, const http::Request& request) {
  std::size_t open = route_path.rfind('{');
  std::size_t close = route_path.rfind('}');
  if (open == std::string_view::npos || close == std::string_view::npos || close < open) return "";
  return request.PathParam(route_path.substr(open + 1, close - open - 1));
}

}  // namespace

std::string AuditActionName(std::string_view handler_name) {
  std::string_view name = handler_name;
  if (name.starts_with("handle")) name.remove_prefix(6);
  std::string words;
  for (std::size_t i = 0; i < name.size(); ++i) {
    bool boundary = i > 0 && isUpper(name[i]) &&
                    (isLower(name[i - 1]) || (i + 1 < name.size() && isLower(name[i + 1]) && isUpper(name[i - 1])));
    if (boundary) words.push_back(' ');
    words.push_back(name[i]);
  }
  return words;
}

std::string ReplyErrorText(const http::Reply& reply) {
  const std::string& body = reply.body();
  auto parsed = nlohmann::json::parse(body, nullptr, false);
  if (parsed.is_object() && parsed.contains("error") && parsed["error"].is_string()) return parsed["error"];
  std::string text = body.substr(0, body.find('\n'));
  return text.size() > 512 ? text.substr(0, 512) : text;
}

void RecordAudit(activity::Log& log, std::string_view handler_name, std::string_view route_path,
                 const http::Request& request, const http::Reply& reply) {
  bool failed = IsFailureStatus(reply.status());
  std::string message = failed ? ReplyErrorText(reply) : request.method() + " " + request.path();
  log.Add(AuditActionName(handler_name), targetOf(route_path, request), failed ? "Failed" : "Success", message);
}

}  // namespace tovik::server
