#include "server/error_status.h"

namespace tovik::server {

int StatusFor(Refusal refusal) {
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

Refusal RefusalFor(const core::Error& error) {
  switch (error.kind()) {
    case core::ErrorKind::kNotFound: return Refusal::kNotFound;
    case core::ErrorKind::kInvalidArgument: return Refusal::kInvalid;
    case core::ErrorKind::kConflict: return Refusal::kConflict;
    case core::ErrorKind::kUnavailable:
      return IsHypervisorUnavailable(error) ? Refusal::kUnavailable : Refusal::kInternal;
    case core::ErrorKind::kInternal: break;
  }
  return Refusal::kInternal;
}

bool IsHypervisorUnavailable(const core::Error& error) {
  return error.kind() == core::ErrorKind::kUnavailable && error.code() != 0;
}

}  // namespace tovik::server
