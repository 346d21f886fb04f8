#pragma once

// The HTTP caching and content-coding rules of the static file handler:
// entity tags, If-None-Match matching and the choice of a precompressed form
// by Accept-Encoding.

#include <string>
#include <string_view>

namespace tovik::server {

enum class ContentCoding { kIdentity, kGzip, kBrotli };

// "gzip", "br" or "" for identity.
std::string_view CodingName(ContentCoding coding);

// A strong entity tag of the bytes: a quoted 64-bit FNV-1a digest and the size
// in hexadecimal, stable from one run and one build to the next.
std::string ContentETag(std::string_view data);

// The tag of one coded form of a file: the identity tag with "-br" or "-gz"
// inside the quotes.
std::string CodedETag(std::string_view identity_etag, ContentCoding coding);

// Whether an If-None-Match value names the tag: "*", or a comma-separated list
// of tags compared weakly (a "W/" prefix is ignored).
bool ETagMatches(std::string_view if_none_match, std::string_view etag);

// The coding to send given the request's Accept-Encoding and the forms at
// hand: Brotli before gzip, each only when listed with a q-value above 0 (or
// covered by "*"); identity when the header is absent or names neither.
ContentCoding ChooseCoding(std::string_view accept_encoding, bool have_gzip, bool have_brotli);

}  // namespace tovik::server
