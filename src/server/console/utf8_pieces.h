#pragma once

// Console output as WebSocket text: a text message must be valid UTF-8, or
// the browser drops the connection, while a pseudo-terminal read may end in
// the middle of a character and a guest may write bytes that are not UTF-8.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace tovik::server {

class Utf8Pieces {
 public:
  // The held bytes followed by `bytes`, up to the last whole character, with
  // every byte that cannot start or continue a character replaced by U+FFFD.
  // An unfinished character at the end (at most 3 bytes) is held for the
  // next call.
  std::string Take(std::string_view bytes);

  // Bytes held back from the last call.
  std::size_t held() const { return held_.size(); }

 private:
  std::string held_;
};

// Valid UTF-8 text cut into pieces of at most `limit` bytes (limit >= 4),
// each ending on a character boundary.
std::vector<std::string_view> SplitText(std::string_view text, std::size_t limit);

}  // namespace tovik::server
