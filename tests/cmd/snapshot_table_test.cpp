/*
 * Checks snapshot times and the snapshot table as exact text. Times are printed in the process's
 * local zone, so each case first creates an InZone guard, and the expected strings hold while that
 * guard lives.
 */
#include "cmd/output/snapshot_table.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

namespace tovik::cmd::output {
namespace {

// Runs the case in a fixed zone and puts the process's zone back after.
class InZone {
 public:
  explicit InZone(const char* zone) {
    const char* old = std::getenv("TZ");
    // Copied before setenv, which may invalidate the pointer that getenv returned.
    if (old != nullptr) saved_ = old;
    // Tells an unset TZ from an empty one, so the destructor can unset it again.
    had_ = old != nullptr;
    ::setenv("TZ", zone, 1);
    ::tzset();
  }
  ~InZone() {
    if (had_) {
      ::setenv("TZ", saved_.c_str(), 1);
    } else {
      ::unsetenv("TZ");
    }
    ::tzset();
  }

 private:
  std::string saved_;
  bool had_ = false;
};

TEST(FormatSnapshotTime, LocalTimeWithTwoDigitFields) {
  InZone utc("UTC");
  EXPECT_EQ(FormatSnapshotTime(0), "1970-01-01 00:00:00");
  EXPECT_EQ(FormatSnapshotTime(1700000000), "2023-11-14 22:13:20");
  // Guards nest: this one is destroyed first and restores UTC, then the outer one restores the
  // original zone.
  InZone berlin("Europe/Berlin");
  EXPECT_EQ(FormatSnapshotTime(0), "1970-01-01 01:00:00");
}

TEST(FormatSnapshotTable, AlignedWithTheDashedLine) {
  InZone utc("UTC");
  EXPECT_EQ(FormatSnapshotTable({{.Name = "base-config", .State = "shutoff", .CreationTS = 0, .Description = ""},
                                 {.Name = "v1", .State = "running", .CreationTS = 60, .Description = "Production"}}),
            "NAME         DESCRIPTION  CREATED\n"
            "----         -----------  -------\n"
            "base-config               1970-01-01 00:00:00\n"
            "v1           Production   1970-01-01 00:01:00\n");
}

}  // namespace
}  // namespace tovik::cmd::output
