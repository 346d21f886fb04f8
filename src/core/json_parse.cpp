/*
 * Parses JSON text into an ordered tree. ParseJSON turns away blank bodies, repairs invalid UTF-8
 * and lets the library's SAX parser drive TreeBuilder, whose callbacks attach each value to the
 * innermost open container. The builder can keep repeated keys, which the record decoder needs;
 * withoutDuplicateKeys later collapses them for fields that hold arbitrary JSON.
 */
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/json.h"
#include "core/json_codec.h"
#include "core/utf8.h"

namespace tovik::core {

namespace {

using Json = nlohmann::ordered_json;

// Builds the document tree; objects may keep repeated keys in document order.
class TreeBuilder {
 public:
  explicit TreeBuilder(bool keep_duplicates) : keep_duplicates_(keep_duplicates) {}

  // The callbacks return true to let the parser go on.
  bool null() { return add(nullptr); }
  bool boolean(bool value) { return add(value); }
  bool number_integer(Json::number_integer_t value) { return add(value); }
  bool number_unsigned(Json::number_unsigned_t value) { return add(value); }
  bool number_float(Json::number_float_t value, const Json::string_t& /*text*/) { return add(value); }
  bool string(Json::string_t& value) { return add(std::move(value)); }
  bool binary(Json::binary_t& value) { return add(Json::binary(std::move(value))); }
  bool start_object(std::size_t /*size*/) { return open(Json::object()); }
  // Held until the value arrives. A nested object may overwrite it, because the outer value has
  // been placed under its key by then.
  bool key(Json::string_t& key) {
    key_ = std::move(key);
    return true;
  }
  bool end_object() { return close(); }
  bool start_array(std::size_t /*size*/) { return open(Json::array()); }
  bool end_array() { return close(); }
  bool parse_error(std::size_t /*position*/, const std::string& /*token*/, const Json::exception& error) {
    error_ = error.what();
    // Stops the parser; ParseJSON then puts the saved message into its own error.
    return false;
  }

  Json& root() { return root_; }
  const std::string& error() const { return error_; }

 private:
  // Places a value in the innermost open container (or as the root) and
  // returns where it now lives.
  Json* place(Json value) {
    if (open_.empty()) {
      root_ = std::move(value);
      return &root_;
    }
    Json& parent = *open_.back();
    if (parent.is_array()) {
      parent.push_back(std::move(value));
      return &parent.back();
    }
    auto& entries = parent.get_ref<Json::object_t&>();
    if (!keep_duplicates_) {
      for (auto& entry : entries) {
        if (entry.first == key_) {
          entry.second = std::move(value);
          return &entry.second;
        }
      }
    }
    // Appends to the underlying entry list without a key lookup, so {"a":1,"a":2} keeps both
    // entries when duplicates are wanted. Otherwise the loop above has already replaced 1 with 2.
    entries.emplace_back(key_, std::move(value));
    return &entries.back().second;
  }

  bool add(Json value) {
    place(std::move(value));
    return true;
  }
  bool open(Json container) {
    open_.push_back(place(std::move(container)));
    return true;
  }
  bool close() {
    open_.pop_back();
    return true;
  }

  bool keep_duplicates_;
  Json root_;
  // Path from the root to the innermost open container. The pointers stay valid because only the
  // last container grows; its parents get no new elements until it is closed and popped.
  std::vector<Json*> open_;
  std::string key_;
  std::string error_;
};

// These four characters are the white space JSON allows, so a body of blank lines gives the same
// "EOF" error as an empty one.
bool isBlank(std::string_view body) { return body.find_first_not_of(" \t\r\n") == std::string_view::npos; }

}  // namespace

Result<Json> ParseJSON(std::string_view body, JSONInput input, bool keep_duplicates) {
  if (isBlank(body)) return Error("EOF", ErrorKind::kInvalidArgument);
  // Invalid UTF-8 inside strings reads as U+FFFD, as the writer does.
  std::string repaired;
  if (!IsValidUTF8(body)) {
    repaired = ReplaceInvalidUTF8(body);
    // The view now points into repaired, which must therefore outlive the parse.
    body = repaired;
  }
  TreeBuilder builder(keep_duplicates);
  const bool strict = input == JSONInput::kWholeText;
  if (!Json::sax_parse(body.data(), body.data() + body.size(), &builder, Json::input_format_t::json, strict)) {
    return Error("invalid JSON: " + builder.error(), ErrorKind::kInvalidArgument);
  }
  // root() returns a reference, so without the move the whole tree would be copied.
  return std::move(builder.root());
}

namespace json_detail {

// Assigning by key keeps the first position and the last value, at every level:
// {"a":1,"b":2,"a":3} becomes {"a":3,"b":2}.
Json withoutDuplicateKeys(const Json& value) {
  if (value.is_array()) {
    Json array = Json::array();
    for (const auto& item : value) array.push_back(withoutDuplicateKeys(item));
    return array;
  }
  if (!value.is_object()) return value;
  Json object = Json::object();
  for (const auto& [key, item] : value.items()) object[key] = withoutDuplicateKeys(item);
  return object;
}

}  // namespace json_detail

}  // namespace tovik::core
