/*
 * Stores header lines in a plain vector and finds them by linear scan, with one case-insensitive
 * comparison behind every lookup and removal.
 */
#include "server/http/headers.h"

#include <algorithm>

namespace tovik::server::http {

namespace {

// Unlike tolower this ignores the locale, and bytes outside A to Z stay as they are.
char lowerASCII(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

}  // namespace

bool EqualsIgnoreCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (lowerASCII(a[i]) != lowerASCII(b[i])) return false;
  }
  return true;
}

void Headers::Add(std::string name, std::string value) { entries_.emplace_back(std::move(name), std::move(value)); }

void Headers::Set(std::string name, std::string value) {
  // Remove needs the name before it is moved from. The new line goes to the end: setting B in A,
  // B, C gives A, C, B.
  Remove(name);
  Add(std::move(name), std::move(value));
}

void Headers::Remove(std::string_view name) {
  std::erase_if(entries_, [name](const Entry& entry) { return EqualsIgnoreCase(entry.first, name); });
}

bool Headers::Has(std::string_view name) const {
  return std::any_of(entries_.begin(), entries_.end(),
                     [name](const Entry& entry) { return EqualsIgnoreCase(entry.first, name); });
}

// A missing header and one with an empty value look the same here; Has tells them apart.
std::string Headers::Get(std::string_view name) const {
  for (const Entry& entry : entries_) {
    if (EqualsIgnoreCase(entry.first, name)) return entry.second;
  }
  return {};
}

std::vector<std::string> Headers::Values(std::string_view name) const {
  std::vector<std::string> values;
  for (const Entry& entry : entries_) {
    if (EqualsIgnoreCase(entry.first, name)) values.push_back(entry.second);
  }
  return values;
}

}  // namespace tovik::server::http
