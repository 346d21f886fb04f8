#pragma once

// The token routes' replies: a token as the API shows it (never its secret
// nor its digest), and a new token with its secret, shown once.

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>

#include "core/json_codec.h"

namespace tovik::server {

inline constexpr std::array<std::string_view, 3> kTokenScopes{"read", "operate", "admin"};

// Times are RFC 3339 UTC text; "expires" and "lastUsed" null when unset.
struct TokenReply {
  std::string Name;
  std::string Scope;
  std::string Created;
  std::optional<std::string> Expires;
  std::optional<std::string> LastUsed;
};

struct CreatedTokenReply {
  TokenReply Token;
  std::string Secret;
};

constexpr auto JSONFields(core::JSONTag<TokenReply>) {
  using T = TokenReply;
  return std::tuple{core::Field("name", &T::Name), core::OneOf("scope", &T::Scope, kTokenScopes),
                    core::Field("created", &T::Created), core::Field("expires", &T::Expires),
                    core::Field("lastUsed", &T::LastUsed)};
}

constexpr auto JSONFields(core::JSONTag<CreatedTokenReply>) {
  using T = CreatedTokenReply;
  return std::tuple{core::Embed(&T::Token), core::Field("token", &T::Secret)};
}

}  // namespace tovik::server
