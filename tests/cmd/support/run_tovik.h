#pragma once
// Moved to tests/support/run_tovik.h; this name stays until the tests using it move over.
#include "support/run_tovik.h"
namespace tovik::cmd::testing {
using testsupport::Lines;
using testsupport::RunResult;
using testsupport::RunTovik;
}  // namespace tovik::cmd::testing
