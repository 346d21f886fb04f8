/*
 * Sorts core errors by kind for HTTP replies, and by kind and code for hypervisor outages.
 */
#include "server/error_status.h"

namespace tovik::server {

int StatusForError(const core::Error& error) {
  switch (error.kind()) {
    case core::ErrorKind::kNotFound: return 404;
    case core::ErrorKind::kInvalidArgument: return 400;
    case core::ErrorKind::kConflict: return 409;
    case core::ErrorKind::kUnavailable: return 503;
    case core::ErrorKind::kInternal: break;
  }
  // Without a default label, compilers can warn about an unhandled new kind.
  return 500;
}

bool IsHypervisorUnavailable(const core::Error& error) {
  return error.kind() == core::ErrorKind::kUnavailable && error.code() != 0;
}

}  // namespace tovik::server
