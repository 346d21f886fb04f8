/*
 * Decodes percent escapes and splits URL-encoded text into ordered pairs. ParseQuery cuts at the
 * separators before it decodes, so an encoded '&' or '=' stays part of its key or value. A bad
 * pair is skipped and only the first one is reported, which lets callers use the rest.
 */
#include "server/http/url_text.h"

#include <algorithm>

namespace tovik::server::http {

namespace {

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The first malformed escape of the text ("%zz"), cut to what the text holds.
std::string badEscape(std::string_view text) {
  std::size_t at = text.find('%');
  while (at != std::string_view::npos) {
    // The same test as in PercentDecode, so text that failed there has its culprit found here.
    // "a%2" gives "%2", as substr stops at the end.
    bool good = at + 2 < text.size() && hexValue(text[at + 1]) >= 0 && hexValue(text[at + 2]) >= 0;
    if (!good) return std::string(text.substr(at, 3));
    at = text.find('%', at + 3);
  }
  return std::string(text);
}

}  // namespace

std::optional<std::string> PercentDecode(std::string_view text, bool plus_as_space) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c == '%') {
      // Both digits must exist: "%4" fails, while "%41" gives 4 * 16 + 1 = 65, 'A'.
      if (i + 2 >= text.size()) return std::nullopt;
      int high = hexValue(text[i + 1]);
      int low = hexValue(text[i + 2]);
      if (high < 0 || low < 0) return std::nullopt;
      out.push_back(static_cast<char>(high * 16 + low));
      // Steps over the digits, so the output is not decoded again: "%2541" becomes "%41". Likewise
      // "%2B" stays '+' even when a plain '+' means a space.
      i += 2;
    } else {
      out.push_back(plus_as_space && c == '+' ? ' ' : c);
    }
  }
  return out;
}

bool Values::Has(std::string_view key) const {
  return std::any_of(entries_.begin(), entries_.end(), [key](const auto& entry) { return entry.first == key; });
}

std::string Values::Get(std::string_view key) const {
  for (const auto& entry : entries_) {
    if (entry.first == key) return entry.second;
  }
  // Looks the same as a key with an empty value; Has tells them apart.
  return {};
}

std::vector<std::string> Values::All(std::string_view key) const {
  std::vector<std::string> values;
  for (const auto& entry : entries_) {
    if (entry.first == key) values.push_back(entry.second);
  }
  return values;
}

void Values::Append(const Values& other) { entries_.insert(entries_.end(), other.begin(), other.end()); }

core::Status ParseQuery(std::string_view text, Values& out) {
  core::Status first_error;
  while (!text.empty()) {
    std::size_t amp = text.find('&');
    std::string_view pair = text.substr(0, amp);
    text = amp == std::string_view::npos ? std::string_view() : text.substr(amp + 1);
    if (pair.empty()) continue;
    std::size_t eq = pair.find('=');
    std::string_view raw_key = pair.substr(0, eq);
    // "a" gives an empty value, and "a=b=c" the value "b=c".
    std::string_view raw_value = eq == std::string_view::npos ? std::string_view() : pair.substr(eq + 1);
    auto key = PercentDecode(raw_key, true);
    auto value = PercentDecode(raw_value, true);
    if (!key || !value) {
      // A Status tests true while it holds no error, so later failures do not replace the first.
      // When key and value are both bad, the key is reported.
      if (first_error) first_error = core::Error("invalid URL escape \"" + badEscape(key ? raw_value : raw_key) + "\"");
      continue;
    }
    out.Add(std::move(*key), std::move(*value));
  }
  return first_error;
}

}  // namespace tovik::server::http
