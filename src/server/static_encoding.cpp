#include "server/static_encoding.h"

#include <cstdint>
#include <cstdio>
#include <optional>

#include "server/http/headers.h"

namespace tovik::server {

namespace {

std::string_view trimOptionalWhitespace(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

// Calls `visit` with each trimmed element of a comma-separated list.
template <typename Visit>
void forEachElement(std::string_view list, Visit visit) {
  while (true) {
    std::size_t comma = list.find(',');
    std::string_view element = trimOptionalWhitespace(list.substr(0, comma));
    if (!element.empty()) visit(element);
    if (comma == std::string_view::npos) return;
    list.remove_prefix(comma + 1);
  }
}

// The q-value among an Accept-Encoding element's parameters (";q=0.5");
// 1 without one, 0 when it does not read as a number.
double qualityOf(std::string_view parameters) {
  while (!parameters.empty()) {
    parameters.remove_prefix(1);  // the ';'
    std::size_t next = parameters.find(';');
    std::string_view parameter = trimOptionalWhitespace(parameters.substr(0, next));
    parameters = next == std::string_view::npos ? std::string_view() : parameters.substr(next);
    if (parameter.size() < 2 || (parameter[0] != 'q' && parameter[0] != 'Q') || parameter[1] != '=') continue;
    std::string value(trimOptionalWhitespace(parameter.substr(2)));
    double quality = 0;
    if (value.empty() || std::sscanf(value.c_str(), "%lf", &quality) != 1) return 0;
    return quality;
  }
  return 1;
}

// An empty optional means the header did not mention the coding, which differs from 0, an explicit
// refusal.
struct Accepted {
  std::optional<double> gzip, brotli, any;
};

Accepted parseAcceptEncoding(std::string_view header) {
  Accepted accepted;
  forEachElement(header, [&](std::string_view element) {
    std::size_t semicolon = element.find(';');
    std::string_view name = trimOptionalWhitespace(element.substr(0, semicolon));
    double quality = semicolon == std::string_view::npos ? 1 : qualityOf(element.substr(semicolon));
    if (http::EqualsIgnoreCase(name, "gzip") || http::EqualsIgnoreCase(name, "x-gzip")) accepted.gzip = quality;
    if (http::EqualsIgnoreCase(name, "br")) accepted.brotli = quality;
    if (name == "*") accepted.any = quality;
  });
  return accepted;
}

// A coding's own entry outranks "*": with "gzip;q=0, *" gzip is refused while Brotli is accepted
// through the wildcard.
bool acceptable(const std::optional<double>& named, const std::optional<double>& any) {
  if (named) return *named > 0;
  return any && *any > 0;
}

}  // namespace

std::string_view CodingName(ContentCoding coding) {
  switch (coding) {
    case ContentCoding::kGzip: return "gzip";
    case ContentCoding::kBrotli: return "br";
    case ContentCoding::kIdentity: break;
  }
  return "";
}

std::string ContentETag(std::string_view data) {
  // The multiplication wraps modulo 2^64, which is defined for unsigned integers and is part of
  // the hash.
  std::uint64_t hash = 14695981039346656037ULL;
  for (unsigned char byte : data) {
    hash ^= byte;
    hash *= 1099511628211ULL;
  }
  // The longest tag needs 36 bytes with a 64-bit size: two quotes, 16 digits, a hyphen, up to 16
  // digits and the terminating zero.
  char text[48];
  std::snprintf(text, sizeof text, "\"%016llx-%zx\"", static_cast<unsigned long long>(hash), data.size());
  return text;
}

std::string CodedETag(std::string_view identity_etag, ContentCoding coding) {
  // A tag shorter than two characters cannot hold both quotes and is returned as it is. Otherwise
  // the closing quote is cut off and put back after the suffix, so "12-5" in quotes becomes
  // "12-5-br" in quotes.
  if (coding == ContentCoding::kIdentity || identity_etag.size() < 2) return std::string(identity_etag);
  std::string tag(identity_etag.substr(0, identity_etag.size() - 1));
  tag += coding == ContentCoding::kBrotli ? "-br\"" : "-gz\"";
  return tag;
}

bool ETagMatches(std::string_view if_none_match, std::string_view etag) {
  bool matched = false;
  forEachElement(if_none_match, [&](std::string_view element) {
    // The prefix is dropped from the client's tags alone, so `etag` has to be passed in its strong
    // form.
    if (element.starts_with("W/")) element.remove_prefix(2);
    if (element == "*" || element == etag) matched = true;
  });
  return matched;
}

ContentCoding ChooseCoding(std::string_view accept_encoding, bool have_gzip, bool have_brotli) {
  if (accept_encoding.empty() || (!have_gzip && !have_brotli)) return ContentCoding::kIdentity;
  Accepted accepted = parseAcceptEncoding(accept_encoding);
  // The q-values are not ranked against each other: "gzip;q=1, br;q=0.1" still gives Brotli when
  // that form exists.
  if (have_brotli && acceptable(accepted.brotli, accepted.any)) return ContentCoding::kBrotli;
  if (have_gzip && acceptable(accepted.gzip, accepted.any)) return ContentCoding::kGzip;
  return ContentCoding::kIdentity;
}

}  // namespace tovik::server
