#pragma once

// The one table from a failure to the HTTP status that reports it. Handlers
// and middlewares name what went wrong (a refusal, or an operation's error
// with its kind); only this table and the HTTP layer (server/http/) write
// status numbers.

#include <string_view>

#include "core/result.h"

namespace tovik::server {

// Why a request is refused or failed.
enum class Refusal {
  kInvalid,          // 400: the request is malformed or breaks a rule
  kUnauthenticated,  // 401: no valid credentials
  kForbidden,        // 403: credentials without the right, or a cross-origin write
  kNotFound,         // 404: the named object does not exist
  kConflict,         // 409: the name is taken, or the object is busy
  kTooLarge,         // 413: the body is over its limit
  kTooManyRequests,  // 429: too many failed logins
  kInternal,         // 500: a fault of this server or the hypervisor
  kNotImplemented,   // 501
  kNoSpace,          // 507: not enough free space for an upload
  kUnavailable,      // 503: the hypervisor cannot be reached
};

constexpr int StatusFor(Refusal refusal) {
  switch (refusal) {
    case Refusal::kInvalid: return 400;
    case Refusal::kUnauthenticated: return 401;
    case Refusal::kForbidden: return 403;
    case Refusal::kNotFound: return 404;
    case Refusal::kConflict: return 409;
    case Refusal::kTooLarge: return 413;
    case Refusal::kTooManyRequests: return 429;
    case Refusal::kInternal: break;
    case Refusal::kNotImplemented: return 501;
    case Refusal::kUnavailable: return 503;
    case Refusal::kNoSpace: return 507;
  }
  return 500;
}

// Whether a reply's status reports a refusal or failure.
constexpr bool IsFailureStatus(int status) { return status >= StatusFor(Refusal::kInvalid); }

// An operation's error by its kind: kNotFound 404, kInvalidArgument 400,
// kConflict 409, kInternal 500; kUnavailable 503 when it is a libvirt failure
// (the connection is gone), else 500 (the stand-by client's refusals keep the
// replies of limited mode).
Refusal RefusalFor(const core::Error& error);
inline int StatusForError(const core::Error& error) { return StatusFor(RefusalFor(error)); }

// The reply of every API call whose hypervisor cannot be reached.
inline constexpr std::string_view kHypervisorUnavailableText = "hypervisor unavailable";

// A libvirt failure (it carries libvirt's error code) of kind kUnavailable:
// the daemon is down or the connection to it broke. Such failures are
// answered 503 {"error": "hypervisor unavailable"} whatever the operation,
// never with the broken connection's text.
bool IsHypervisorUnavailable(const core::Error& error);

// Errors of the caller's mistakes, with the reply's text.
inline core::Error Invalid(std::string_view text) {
  return core::Error(std::string(text), core::ErrorKind::kInvalidArgument);
}
inline core::Error NotFound(std::string_view text) {
  return core::Error(std::string(text), core::ErrorKind::kNotFound);
}
inline core::Error Conflict(std::string_view text) {
  return core::Error(std::string(text), core::ErrorKind::kConflict);
}

}  // namespace tovik::server
