#pragma once

// The checks a request head passes before it is parsed: where it ends, and
// the forms that two parsers could read two ways (request smuggling behind a
// proxy) or that a server must refuse: obs-fold, two Host fields, a
// Content-Length beside Transfer-Encoding, any Transfer-Encoding other than
// exactly "chunked".

#include <cstddef>
#include <optional>
#include <string_view>

namespace tovik::server::http {

struct HeadEnd {
  enum class State { kNeedMore, kComplete, kTooLarge, kMalformed };
  State state = State::kNeedMore;
  std::size_t size = 0;  // kComplete: the head's bytes, the blank line included
};

// Where the head at the start of bytes ends ("\r\n\r\n"). Too large when it
// does not end within limit bytes; malformed at a line feed without its
// carriage return.
HeadEnd FindHeadEnd(std::string_view bytes, std::size_t limit);

// A refusal of the layer: the status and the text of its plain reply.
struct WireRefusal {
  int status = 400;
  std::string_view text;
};

// The refusal a complete head (request line, fields, blank line) earns,
// nullopt when it may be parsed.
std::optional<WireRefusal> CheckHead(std::string_view head);

}  // namespace tovik::server::http
