/*
 * Checks the names of the integer domain and pool states from one table, whose rows reach past
 * both ends of the range: for -1 and 8 either lookup has to fall back to "Unknown".
 */
#include <gtest/gtest.h>

#include "core/records.h"

namespace tovik::core {
namespace {

TEST(StateNamesTest, DomainAndPoolStates) {
  struct Case {
    int state;
    const char* domain;
    const char* pool;
  };
  const Case cases[] = {
      {-1, "Unknown", "Unknown"}, {0, "NoState", "Inactive"}, {1, "Running", "Building"},
      {2, "Blocked", "Active"},   {3, "Paused", "Degraded"},  {4, "Shutdown", "Inaccessible"},
      {5, "Shutoff", "Unknown"},  {6, "Crashed", "Unknown"},  {7, "Suspended", "Unknown"},
      {8, "Unknown", "Unknown"},
  };
  for (const Case& c : cases) {
    EXPECT_STREQ(DomainStateName(c.state), c.domain) << c.state;
    EXPECT_STREQ(PoolStateName(c.state), c.pool) << c.state;
  }
}

}  // namespace
}  // namespace tovik::core
