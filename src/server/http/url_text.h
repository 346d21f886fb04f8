#pragma once

// Percent-encoding and URL-encoded key/value lists (queries and form bodies).

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/result.h"

namespace tovik::server::http {

// Decodes %XX escapes (and '+' as a space when asked, as in forms). A '%'
// not followed by two hexadecimal digits makes the whole text invalid.
std::optional<std::string> PercentDecode(std::string_view text, bool plus_as_space = false);

// Ordered key/value pairs; a key may repeat.
class Values {
 public:
  void Add(std::string key, std::string value) { entries_.emplace_back(std::move(key), std::move(value)); }
  bool Has(std::string_view key) const;
  // The first value of the key, "" when absent.
  std::string Get(std::string_view key) const;
  std::vector<std::string> All(std::string_view key) const;
  // Appends every pair of other after the ones already held.
  void Append(const Values& other);

  std::size_t size() const { return entries_.size(); }
  std::vector<std::pair<std::string, std::string>>::const_iterator begin() const { return entries_.begin(); }
  std::vector<std::pair<std::string, std::string>>::const_iterator end() const { return entries_.end(); }

 private:
  std::vector<std::pair<std::string, std::string>> entries_;
};

// Parses "a=1&b=2&b=3": pairs split at '&', key and value at the first '=',
// '+' as space, escapes decoded; empty pairs are skipped. Every pair that
// decodes is added to out; the first pair that does not gives the error
// ("invalid URL escape \"%zz\"") and is left out.
core::Status ParseQuery(std::string_view text, Values& out);

}  // namespace tovik::server::http
