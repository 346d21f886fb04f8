#pragma once
// Moved to tests/support/http_client.h; this name stays until the tests using it move over.
#include "support/http_client.h"
