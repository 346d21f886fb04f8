#include "server/access/scope.h"

#include <nlohmann/json.hpp>

namespace tovik::server {

std::string_view ScopeName(Scope scope) {
  switch (scope) {
    case Scope::kPublic: return "public";
    case Scope::kRead: return "read";
    case Scope::kOperate: return "operate";
    case Scope::kAdmin: return "admin";
  }
  return "admin";
}

std::optional<Scope> ParseScope(std::string_view name) {
  if (name == "read") return Scope::kRead;
  if (name == "operate") return Scope::kOperate;
  if (name == "admin") return Scope::kAdmin;
  return std::nullopt;
}

bool ScopeAllows(Scope held, Scope needed) { return static_cast<int>(held) >= static_cast<int>(needed); }

std::string ScopeRefusalText(std::string_view scope, std::string_view method, std::string_view path) {
  std::string text = "token scope " + std::string(scope) + " does not allow " + std::string(method) + " " +
                     std::string(path);
  return R"({"error": )" + nlohmann::json(text).dump() + "}";
}

}  // namespace tovik::server
