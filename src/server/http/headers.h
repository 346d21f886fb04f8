#pragma once

// Header fields of a request or a reply: kept in arrival (or insertion)
// order, names compared without regard to ASCII letter case, a name may
// repeat (several Set-Cookie or Allow lines).

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tovik::server::http {

// ASCII case-insensitive equality of header names and tokens.
bool EqualsIgnoreCase(std::string_view a, std::string_view b);

class Headers {
 public:
  using Entry = std::pair<std::string, std::string>;

  // Appends one more line, keeping the ones of the same name.
  void Add(std::string name, std::string value);
  // Replaces every line of that name by one.
  void Set(std::string name, std::string value);
  void Remove(std::string_view name);

  bool Has(std::string_view name) const;
  // The first value of that name, "" when there is none.
  std::string Get(std::string_view name) const;
  // Every value of that name, in order.
  std::vector<std::string> Values(std::string_view name) const;

  std::vector<Entry>::const_iterator begin() const { return entries_.begin(); }
  std::vector<Entry>::const_iterator end() const { return entries_.end(); }
  bool empty() const { return entries_.empty(); }

 private:
  std::vector<Entry> entries_;
};

}  // namespace tovik::server::http
