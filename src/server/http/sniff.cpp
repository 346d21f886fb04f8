/*
 * Picks a Content-Type for a body by running tests in a fixed order on its first bytes: HTML tags,
 * the XML declaration, byte signatures, the MP4 box and last a scan for control bytes. The first
 * test that matches decides, so the order is part of the result. HTML and XML may follow leading
 * whitespace, while signatures and the MP4 box must start at the very first byte.
 */
#include "server/http/sniff.h"

#include <algorithm>
#include <array>
#include <cstddef>

namespace tovik::server::http {

namespace {

constexpr std::size_t kSniffLength = 512;

bool isWhitespace(unsigned char c) { return c == '\t' || c == '\n' || c == '\x0c' || c == '\r' || c == ' '; }

bool isTagTerminator(unsigned char c) { return c == ' ' || c == '>'; }

// Tab, line feed, form feed, carriage return and escape (0x1b) are left out, as text may hold
// them. Bytes from 0x7f up do not count either, so UTF-8 text stays text.
bool isBinary(unsigned char c) {
  return c <= 0x08 || c == 0x0b || (c >= 0x0e && c <= 0x1a) || (c >= 0x1c && c <= 0x1f);
}

std::string_view skipWhitespace(std::string_view data) {
  while (!data.empty() && isWhitespace(static_cast<unsigned char>(data.front()))) data.remove_prefix(1);
  return data;
}

char upperASCII(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

// "<TAG" without regard to case, then a space or '>'.
bool matchesHTMLTag(std::string_view data, std::string_view tag) {
  data = skipWhitespace(data);
  // The extra byte is the terminator: "<html>" has 6 bytes, 5 for "<HTML" and one for the '>'.
  // This also keeps the last index below in range.
  if (data.size() < tag.size() + 1) return false;
  for (std::size_t i = 0; i < tag.size(); ++i) {
    if (upperASCII(data[i]) != tag[i]) return false;
  }
  // Without this check "<B" would also match "<bar".
  return isTagTerminator(static_cast<unsigned char>(data[tag.size()]));
}

// The mask must be as long as the pattern, since matchesSignature indexes both by the pattern's
// length.
struct Signature {
  std::string_view pattern;  // bytes that must match
  std::string_view mask;     // per byte: 0xFF exact, 0x00 any
  std::string_view type;
};

using namespace std::string_view_literals;

// The sv suffix keeps the zero bytes at which a C string would end. Literals such as "\x00" "asm"
// are split because a hex escape takes in every hex digit that follows, here the 'a'.
const std::array kSignatures = {
    Signature{"%PDF-"sv, "\xFF\xFF\xFF\xFF\xFF"sv, "application/pdf"sv},
    Signature{"%!PS-Adobe-"sv, "\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF"sv, "application/postscript"sv},
    Signature{"\xFE\xFF"sv, "\xFF\xFF"sv, "text/plain; charset=utf-16be"sv},
    Signature{"\xFF\xFE"sv, "\xFF\xFF"sv, "text/plain; charset=utf-16le"sv},
    Signature{"\xEF\xBB\xBF"sv, "\xFF\xFF\xFF"sv, "text/plain; charset=utf-8"sv},
    Signature{"\x00\x00\x01\x00"sv, "\xFF\xFF\xFF\xFF"sv, "image/x-icon"sv},
    Signature{"\x00\x00\x02\x00"sv, "\xFF\xFF\xFF\xFF"sv, "image/x-icon"sv},
    Signature{"BM"sv, "\xFF\xFF"sv, "image/bmp"sv},
    Signature{"GIF87a"sv, "\xFF\xFF\xFF\xFF\xFF\xFF"sv, "image/gif"sv},
    Signature{"GIF89a"sv, "\xFF\xFF\xFF\xFF\xFF\xFF"sv, "image/gif"sv},
    Signature{"RIFF\x00\x00\x00\x00WEBPVP"sv, "\xFF\xFF\xFF\xFF\x00\x00\x00\x00\xFF\xFF\xFF\xFF\xFF\xFF"sv,
              "image/webp"sv},
    Signature{"\x89PNG\r\n\x1A\n"sv, "\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF"sv, "image/png"sv},
    Signature{"\xFF\xD8\xFF"sv, "\xFF\xFF\xFF"sv, "image/jpeg"sv},
    Signature{"FORM\x00\x00\x00\x00"
              "AIFF"sv,
              "\xFF\xFF\xFF\xFF\x00\x00\x00\x00\xFF\xFF\xFF\xFF"sv, "audio/aiff"sv},
    Signature{"ID3"sv, "\xFF\xFF\xFF"sv, "audio/mpeg"sv},
    Signature{"OggS\x00"sv, "\xFF\xFF\xFF\xFF\xFF"sv, "application/ogg"sv},
    Signature{"MThd\x00\x00\x00\x06"sv, "\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF"sv, "audio/midi"sv},
    Signature{"RIFF\x00\x00\x00\x00"
              "AVI "sv,
              "\xFF\xFF\xFF\xFF\x00\x00\x00\x00\xFF\xFF\xFF\xFF"sv, "video/avi"sv},
    Signature{"RIFF\x00\x00\x00\x00WAVE"sv, "\xFF\xFF\xFF\xFF\x00\x00\x00\x00\xFF\xFF\xFF\xFF"sv, "audio/wave"sv},
    Signature{"\x1A\x45\xDF\xA3"sv, "\xFF\xFF\xFF\xFF"sv, "video/webm"sv},
    Signature{"\x00\x01\x00\x00"sv, "\xFF\xFF\xFF\xFF"sv, "font/ttf"sv},
    Signature{"OTTO"sv, "\xFF\xFF\xFF\xFF"sv, "font/otf"sv},
    Signature{"ttcf"sv, "\xFF\xFF\xFF\xFF"sv, "font/collection"sv},
    Signature{"wOFF"sv, "\xFF\xFF\xFF\xFF"sv, "font/woff"sv},
    Signature{"wOF2"sv, "\xFF\xFF\xFF\xFF"sv, "font/woff2"sv},
    Signature{"\x1F\x8B\x08"sv, "\xFF\xFF\xFF"sv, "application/x-gzip"sv},
    Signature{"PK\x03\x04"sv, "\xFF\xFF\xFF\xFF"sv, "application/zip"sv},
    Signature{"Rar!\x1A\x07\x00"sv, "\xFF\xFF\xFF\xFF\xFF\xFF\xFF"sv, "application/x-rar-compressed"sv},
    Signature{"Rar!\x1A\x07\x01\x00"sv, "\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF"sv, "application/x-rar-compressed"sv},
    Signature{"\x00"
              "asm"sv,
              "\xFF\xFF\xFF\xFF"sv, "application/wasm"sv},
};

// Must be in upper case, as matchesHTMLTag folds only the data.
constexpr std::array<std::string_view, 17> kHTMLTags = {
    "<!DOCTYPE HTML", "<HTML",  "<HEAD", "<SCRIPT", "<IFRAME", "<H1", "<DIV", "<FONT", "<TABLE", "<A",
    "<STYLE",         "<TITLE", "<B",    "<BODY",   "<BR",     "<P",  "<!--"};

bool matchesSignature(std::string_view data, const Signature& signature) {
  if (data.size() < signature.pattern.size()) return false;
  for (std::size_t i = 0; i < signature.pattern.size(); ++i) {
    // A mask byte of 0x00 makes the left side 0, so the pattern must hold 0x00 there too, as in
    // bytes 4 to 7 of the RIFF entries.
    if ((data[i] & signature.mask[i]) != signature.pattern[i]) return false;
  }
  return true;
}

// ISO base media (MP4): a box "ftyp" whose brands include "mp4".
bool isMP4(std::string_view data) {
  if (data.size() < 12) return false;
  auto box_size = (static_cast<unsigned char>(data[0]) << 24) | (static_cast<unsigned char>(data[1]) << 16) |
                  (static_cast<unsigned char>(data[2]) << 8) | static_cast<unsigned char>(data[3]);
  // Refusing a box longer than the data keeps the loop below in range. A first byte of 0x80 or
  // more makes box_size negative, which turns into a huge std::size_t and fails here as well.
  if (data.size() < static_cast<std::size_t>(box_size) || box_size % 4 != 0 || data.substr(4, 4) != "ftyp") {
    return false;
  }
  // Brands take 4 bytes each: a box of 24 bytes has them at 8, 16 and 20. Three bytes are
  // compared, so "mp41" and "mp42" both match.
  for (std::size_t at = 8; at + 3 <= static_cast<std::size_t>(box_size); at += 4) {
    if (at == 12) continue;  // the minor version
    if (data.substr(at, 3) == "mp4") return true;
  }
  return false;
}

}  // namespace

std::string DetectContentType(std::string_view data) {
  data = data.substr(0, std::min(data.size(), kSniffLength));
  for (std::string_view tag : kHTMLTags) {
    if (matchesHTMLTag(data, tag)) return "text/html; charset=utf-8";
  }
  if (skipWhitespace(data).starts_with("<?xml")) return "text/xml; charset=utf-8";
  for (const Signature& signature : kSignatures) {
    if (matchesSignature(data, signature)) return std::string(signature.type);
  }
  if (isMP4(data)) return "video/mp4";
  // Empty data matches nothing above and holds no binary byte, so it comes out as plain text.
  bool binary = std::any_of(data.begin(), data.end(), [](char c) { return isBinary(static_cast<unsigned char>(c)); });
  return binary ? "application/octet-stream" : "text/plain; charset=utf-8";
}

}  // namespace tovik::server::http
