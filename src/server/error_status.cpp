#include "server/error_status.h"

namespace tovik::server {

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
