#pragma once

// What a credential may do. Each route declares the scope it needs; a scope
// includes those below it (admin ⊃ operate ⊃ read). The API key and
// passphrase sessions hold admin; named tokens hold the scope they were made
// with.

#include <optional>
#include <string>
#include <string_view>

namespace tovik::server {

enum class Scope {
  kPublic,   // no credential at all (health)
  kRead,     // GETs of everything but secrets, the event stream, metrics
  kOperate,  // read, plus VM actions, console and display tokens, snapshot create and revert
  kAdmin,    // everything
};

// "read", "operate", "admin" ("public" for kPublic).
std::string_view ScopeName(Scope scope);
// The scope of one of those names; nullopt for "public" and anything else.
std::optional<Scope> ParseScope(std::string_view name);
// Whether a credential holding `held` may use a route that needs `needed`.
bool ScopeAllows(Scope held, Scope needed);

// The request attributes the API guard sets.
inline constexpr std::string_view kActorAttribute = "actor";  // "session", "api-key", "token:NAME"
inline constexpr std::string_view kScopeAttribute = "scope";  // a ScopeName

// {"error": "token scope <scope> does not allow <METHOD> <path>"}
std::string ScopeRefusalText(std::string_view scope, std::string_view method, std::string_view path);

}  // namespace tovik::server
