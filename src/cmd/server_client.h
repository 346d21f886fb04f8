#pragma once

// The HTTP client of the `image` commands: requests to a running `tovik
// serve`, redirects followed, no time limit, the stored API key sent as a
// bearer token when the settings file holds one.

#include <string>

#include "core/result.h"

namespace tovik::cmd {

inline constexpr const char* kDefaultServerAddress = "http://localhost:5550";

struct ServerAnswer {
  long status = 0;
  std::string status_text;  // "401 Unauthorized": code and the server's reason
  std::string body;
};

class ServerClient {
 public:
  // `base` is used unchanged ("" for kDefaultServerAddress); paths are appended as text.
  ServerClient(const std::string& base, std::string api_key);

  // A transport failure reads `Get "<url>": <reason>` (or `Post ...`).
  core::Result<ServerAnswer> Get(const std::string& path) const;
  // An empty body with the type "application/json".
  core::Result<ServerAnswer> PostEmptyJSON(const std::string& path) const;

 private:
  core::Result<ServerAnswer> request(const std::string& method, const std::string& path) const;

  std::string base_;
  std::string api_key_;
};

// The "api_key" of the settings file (~/.tovik/config.json), "" when there is none.
std::string StoredAPIKey();

}  // namespace tovik::cmd
