#pragma once

// Content sniffing after the WHATWG MIME-sniffing rules, for replies that set
// no type: at most the first 512 bytes decide.

#include <string>
#include <string_view>

namespace tovik::server::http {

// "text/html; charset=utf-8" for an HTML document, "text/plain;
// charset=utf-8" for text without binary bytes (JSON included), signature
// types for images, fonts, archives, media and PDF, else
// "application/octet-stream".
std::string DetectContentType(std::string_view data);

}  // namespace tovik::server::http
