#include "server/request_checks.h"

#include <algorithm>
#include <cctype>

#include <nlohmann/json.hpp>

#include "logger/logger.h"

namespace tovik::server {

namespace {

std::string lowered(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
  return text;
}

bool namesSomething(const std::string& key) {
  const std::string lower = lowered(key);
  return lower.find("name") != std::string::npos || lower.find("description") != std::string::npos;
}

// Depth-bounded: the parser already limits nesting, this keeps the walk cheap.
std::optional<std::string> findNUL(const nlohmann::json& value, int depth) {
  if (depth > 16) return std::nullopt;
  if (value.is_array()) {
    for (const auto& element : value) {
      if (auto found = findNUL(element, depth + 1)) return found;
    }
  }
  if (!value.is_object()) return std::nullopt;
  for (const auto& [key, element] : value.items()) {
    if (element.is_string() && namesSomething(key) &&
        element.get_ref<const std::string&>().find('\0') != std::string::npos) {
      return key;
    }
    if (auto found = findNUL(element, depth + 1)) return found;
  }
  return std::nullopt;
}

nlohmann::json parsedBody(const http::Request& request) {
  if (request.body().empty() || (request.body().front() != '{' && request.body().front() != '[')) return nullptr;
  return nlohmann::json::parse(request.body(), nullptr, false);
}

}  // namespace

std::optional<std::string> NameWithNUL(const http::Request& request, bool with_body) {
  for (const auto& [name, value] : request.path_params()) {
    if (value.find('\0') != std::string::npos) return name;
  }
  if (!with_body) return std::nullopt;
  nlohmann::json body = parsedBody(request);
  if (body.is_discarded()) return std::nullopt;
  return findNUL(body, 0);
}

std::string RequestTarget(const http::Request& request, bool with_body) {
  std::string target;
  for (const auto& [name, value] : request.path_params()) {
    if (name == "*") continue;
    if (!target.empty()) target += ", ";
    target.append(name).append("=").append(value);
  }
  if (!target.empty() || !with_body) return target;
  nlohmann::json body = parsedBody(request);
  if (!body.is_object()) return "";
  for (const auto& [key, value] : body.items()) {
    if (lowered(key) == "name" && value.is_string()) return value.get<std::string>();
  }
  return "";
}

void LogRequestFailure(std::string_view route, std::string_view target, std::string_view cause) {
  logger::Error("Request failed",
                {{"route", std::string(route)}, {"target", std::string(target)}, {"error", std::string(cause)}});
}

}  // namespace tovik::server
