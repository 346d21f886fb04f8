#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

namespace tovik::core {

// What went wrong, for callers that react to the kind of failure (the HTTP
// layer maps it to a status code) rather than to its text.
enum class ErrorKind {
  kInternal,         // anything not classified below
  kNotFound,         // the named VM, pool, volume, network, snapshot or file does not exist
  kInvalidArgument,  // the request itself is wrong
  kConflict,         // the object exists already, or is in the wrong state for the operation
  kUnavailable,      // the hypervisor or another service cannot be reached
};

// A failure as the user sees it: the whole message, its kind, plus libvirt's
// error code and domain when the failure came from libvirt (0 otherwise).
class Error {
 public:
  Error() = default;
  explicit Error(std::string message, int code = 0, int domain = 0)
      : message_(std::move(message)), code_(code), domain_(domain) {}
  Error(std::string message, ErrorKind kind) : message_(std::move(message)), kind_(kind) {}

  const std::string& message() const { return message_; }
  ErrorKind kind() const { return kind_; }
  int code() const { return code_; }
  int domain() const { return domain_; }

  // The same failure classified as `kind`.
  Error WithKind(ErrorKind kind) const& {
    Error copy = *this;
    copy.kind_ = kind;
    return copy;
  }

  // "context: message", keeping the kind, code and domain of the cause.
  Error Wrap(std::string_view context) const {
    std::string wrapped(context);
    wrapped += ": ";
    wrapped += message_;
    Error outer(std::move(wrapped), code_, domain_);
    outer.kind_ = kind_;
    outer.context_length_ = context.size();
    return outer;
  }

  // The phrase of the outermost Wrap ("" for an error never wrapped), and the
  // message it wrapped (the whole message for an error never wrapped). A
  // caller that must tell the steps of one operation apart compares the
  // context with the phrases the operation documents.
  std::string_view context() const { return std::string_view(message_).substr(0, context_length_); }
  std::string_view cause() const {
    if (context_length_ == 0) return message_;
    return std::string_view(message_).substr(context_length_ + 2);
  }

 private:
  std::string message_;
  ErrorKind kind_ = ErrorKind::kInternal;
  int code_ = 0;
  int domain_ = 0;
  std::size_t context_length_ = 0;  // of the outermost Wrap; the ": " follows it
};

// A value or an Error, with the method names of std::expected.
template <typename T>
class [[nodiscard]] Result {
 public:
  Result(T value) : state_(std::in_place_index<0>, std::move(value)) {}      // NOLINT(google-explicit-constructor)
  Result(Error error) : state_(std::in_place_index<1>, std::move(error)) {}  // NOLINT(google-explicit-constructor)

  bool has_value() const { return state_.index() == 0; }
  explicit operator bool() const { return has_value(); }

  T& value() & { return std::get<0>(state_); }
  const T& value() const& { return std::get<0>(state_); }
  T&& value() && { return std::get<0>(std::move(state_)); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }

  const Error& error() const { return std::get<1>(state_); }

 private:
  std::variant<T, Error> state_;
};

template <>
class [[nodiscard]] Result<void> {
 public:
  Result() = default;
  Result(Error error) : error_(std::move(error)), failed_(true) {}  // NOLINT(google-explicit-constructor)

  bool has_value() const { return !failed_; }
  explicit operator bool() const { return has_value(); }
  const Error& error() const { return error_; }

 private:
  Error error_;
  bool failed_ = false;
};

using Status = Result<void>;

}  // namespace tovik::core
