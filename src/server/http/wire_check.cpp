#include "server/http/wire_check.h"

#include "server/http/headers.h"

namespace tovik::server::http {

namespace {

constexpr std::string_view kBadRequest = "400 Bad Request";
constexpr std::string_view kNotImplemented = "501 Not Implemented: unsupported Transfer-Encoding";

std::string_view trimmed(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

}  // namespace

HeadEnd FindHeadEnd(std::string_view bytes, std::size_t limit) {
  std::string_view window = bytes.substr(0, limit);
  for (std::size_t at = window.find('\n'); at != std::string_view::npos; at = window.find('\n', at + 1)) {
    if (at == 0 || window[at - 1] != '\r') return {HeadEnd::State::kMalformed, 0};
    if (at >= 3 && window[at - 2] == '\n') return {HeadEnd::State::kComplete, at + 1};
  }
  if (bytes.size() >= limit) return {HeadEnd::State::kTooLarge, 0};
  return {HeadEnd::State::kNeedMore, 0};
}

std::optional<WireRefusal> CheckHead(std::string_view head) {
  std::size_t line_end = head.find("\r\n");
  if (line_end == std::string_view::npos) return WireRefusal{400, kBadRequest};
  std::string_view fields = head.substr(line_end + 2);
  int hosts = 0;
  int encodings = 0;
  bool length = false;
  bool chunked_only = true;
  while (!fields.empty() && !fields.starts_with("\r\n")) {
    std::size_t end = fields.find("\r\n");
    if (end == std::string_view::npos) return WireRefusal{400, kBadRequest};
    std::string_view line = fields.substr(0, end);
    fields.remove_prefix(end + 2);
    if (line.starts_with(' ') || line.starts_with('\t')) return WireRefusal{400, "400 Bad Request: obsolete line folding"};
    std::size_t colon = line.find(':');
    if (colon == std::string_view::npos) return WireRefusal{400, kBadRequest};
    std::string_view name = line.substr(0, colon);
    std::string_view value = trimmed(line.substr(colon + 1));
    if (EqualsIgnoreCase(name, "Host")) {
      ++hosts;
    } else if (EqualsIgnoreCase(name, "Content-Length")) {
      length = true;
    } else if (EqualsIgnoreCase(name, "Transfer-Encoding")) {
      ++encodings;
      if (!EqualsIgnoreCase(value, "chunked")) chunked_only = false;
    }
  }
  if (hosts > 1) return WireRefusal{400, "400 Bad Request: more than one Host header"};
  if (length && encodings > 0) return WireRefusal{400, "400 Bad Request: Content-Length with Transfer-Encoding"};
  if (encodings > 1 || !chunked_only) return WireRefusal{501, kNotImplemented};
  return std::nullopt;
}

}  // namespace tovik::server::http
