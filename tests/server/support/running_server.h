#pragma once
// Moved to tests/support/running_server.h; this name stays until the tests using it move over.
#include "support/running_server.h"
