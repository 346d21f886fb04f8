#pragma once

// One table from the kind of a failure to the HTTP status that reports it.
// Handlers whose replies distinguish failures (a VM that does not exist
// against one that could not be read) ask here instead of reading texts.

#include "core/result.h"

namespace tovik::server {

// kNotFound 404, kInvalidArgument 400, kConflict 409, kUnavailable 503,
// kInternal 500.
int StatusForError(const core::Error& error);

}  // namespace tovik::server
