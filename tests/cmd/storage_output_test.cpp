// Byte counts, size texts and the two storage tables.

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "cmd/output/format_bytes.h"
#include "cmd/output/storage_tables.h"
#include "cmd/size_text.h"
#include "support/case_name.h"

namespace tovik::cmd {
namespace {

// The unit is chosen before rounding: 1048575 is one byte short of a megabyte, so it stays in KB
// and rounds up to 1024.0 KB. Negative counts are below 1024 and stay in plain bytes, however
// large their magnitude. The largest 64-bit value, one below 2^63, rounds to 8.0 EB.
TEST(FormatBytes, UsesTheLargestUnitBelow1024WithOneDecimal) {
  const std::int64_t kGiB = 1LL << 30;
  const std::vector<std::pair<std::int64_t, std::string>> cases = {
      {0, "0 B"},
      {512, "512 B"},
      {1023, "1023 B"},
      {-512, "-512 B"},
      {-5000, "-5000 B"},
      {1024, "1.0 KB"},
      {1536, "1.5 KB"},
      {1048575, "1024.0 KB"},
      {1048576, "1.0 MB"},
      {10 * kGiB, "10.0 GB"},
      {1536 * kGiB, "1.5 TB"},
      {1LL << 50, "1.0 PB"},
      {1LL << 60, "1.0 EB"},
      {std::numeric_limits<std::int64_t>::max(), "8.0 EB"},
  };
  for (const auto& [bytes, text] : cases) EXPECT_EQ(output::FormatBytes(bytes), text) << bytes;
}

struct SizeCase {
  std::string text;
  // Compared when error is empty; the failing cases put 0 here as a filler.
  double gibibytes;
  std::string error;  // empty: success
};

// GoogleTest finds this overload by argument type and uses it to print a parameter; without it a
// failure would show the struct as raw bytes.
void PrintTo(const SizeCase& c, std::ostream* out) { *out << '"' << c.text << '"'; }

class ParseSizeTest : public ::testing::TestWithParam<SizeCase> {};

TEST_P(ParseSizeTest, GivesGibibytesOrTheError) {
  auto parsed = ParseSizeToGB(GetParam().text);
  if (GetParam().error.empty()) {
    // The assertion ends the test before the next line dereferences a result that holds no value.
    ASSERT_TRUE(parsed) << parsed.error().message();
    EXPECT_DOUBLE_EQ(*parsed, GetParam().gibibytes);
  } else {
    ASSERT_FALSE(parsed) << *parsed;
    EXPECT_EQ(parsed.error().message(), GetParam().error);
  }
}

// Shared by negative, infinite and NaN sizes, which parse as numbers and are refused afterwards.
constexpr const char* kNotFinite = "invalid size value: size must be a finite, non-negative number";

// The last character is the unit and everything before it is the number, so 10 is read as 1 with
// unit 0. The number is parsed before the unit is checked: 10GB fails on 10G, not on B. M divides
// by 1024 and T multiplies by it, so 1536M is 1.5 and 1.5t is 1536. A value too small for a double
// becomes 0, while one too large is an error. Negative zero counts as zero.
INSTANTIATE_TEST_SUITE_P(
    Cases, ParseSizeTest,
    ::testing::Values(SizeCase{"10G", 10, ""}, SizeCase{"10g", 10, ""}, SizeCase{"1024M", 1, ""},
                      SizeCase{"1536M", 1.5, ""}, SizeCase{"512M", 0.5, ""}, SizeCase{"512m", 0.5, ""},
                      SizeCase{"2T", 2048, ""}, SizeCase{"1.5t", 1536, ""}, SizeCase{"0G", 0, ""},
                      SizeCase{".5G", 0.5, ""}, SizeCase{"5.G", 5, ""}, SizeCase{"+3G", 3, ""},
                      SizeCase{"1e1G", 10, ""}, SizeCase{"1e-400G", 0, ""}, SizeCase{"-0G", 0, ""},
                      SizeCase{"", 0, "empty size string"}, SizeCase{"10", 0, "unsupported unit: 0 (use G, M, or T)"},
                      SizeCase{"10K", 0, "unsupported unit: K (use G, M, or T)"},
                      SizeCase{"G", 0, "invalid size value: parsing \"\": invalid syntax"},
                      SizeCase{"10GB", 0, "invalid size value: parsing \"10G\": invalid syntax"},
                      SizeCase{" 10G", 0, "invalid size value: parsing \" 10\": invalid syntax"},
                      SizeCase{"1,5G", 0, "invalid size value: parsing \"1,5\": invalid syntax"},
                      SizeCase{"0x10G", 0, "invalid size value: parsing \"0x10\": invalid syntax"},
                      SizeCase{"1e999G", 0, "invalid size value: parsing \"1e999\": value out of range"},
                      SizeCase{"-5G", 0, kNotFinite}, SizeCase{"-0.1M", 0, kNotFinite}, SizeCase{"InfG", 0, kNotFinite},
                      SizeCase{"-infinityT", 0, kNotFinite}, SizeCase{"NaNG", 0, kNotFinite},
                      SizeCase{"1e17T", 0, "invalid size value: size is too large"}),
    testsupport::PrintedCaseName());

TEST(PoolsTable, AlignsTheFiveColumnsAndShowsOverAllocationAsNegative) {
  // Available is capacity minus allocation and must be computed as signed: 1024 - 1536 gives -512,
  // where unsigned arithmetic would wrap to a huge number. For the first pool the 1536 bytes
  // vanish in rounding, so 10.0 GB remains.
  std::vector<core::StoragePool> pools = {
      {.Name = "default", .State = "Active", .CapacityB = 10ULL << 30, .AllocationB = 1536},
      {.Name = "tovik-image-library", .State = "Inactive", .CapacityB = 1024, .AllocationB = 1536},
  };
  EXPECT_EQ(output::FormatPoolsTable(pools),
            "NAME                 STATUS    CAPACITY  ALLOCATED  AVAILABLE\n"
            "----                 ------    --------  ---------  ---------\n"
            "default              Active    10.0 GB   1.5 KB     10.0 GB\n"
            "tovik-image-library  Inactive  1.0 KB    1.5 KB     -512 B\n");
}

TEST(PoolsTable, WithoutPoolsIsTheHeaderOnly) {
  EXPECT_EQ(output::FormatPoolsTable({}),
            "NAME  STATUS  CAPACITY  ALLOCATED  AVAILABLE\n"
            "----  ------  --------  ---------  ---------\n");
}

TEST(VolumesTable, ShowsZeroAllocationAndNoFormatAndKeepsAnEmptyPath) {
  // Allocation and format are left unset and show as 0 B and N/A. With an empty path the row still
  // keeps the padding of the FORMAT column, so the last line ends in spaces.
  std::vector<core::Volume> volumes = {
      {.Name = "disk.qcow2", .Path = "/var/lib/libvirt/images/disk.qcow2", .Capacity = 20ULL << 30},
      {.Name = "x", .Path = "", .Capacity = 0},
  };
  EXPECT_EQ(output::FormatVolumesTable(volumes),
            "NAME        CAPACITY  ALLOCATION  FORMAT  PATH\n"
            "----        --------  ----------  ------  ----\n"
            "disk.qcow2  20.0 GB   0 B         N/A     /var/lib/libvirt/images/disk.qcow2\n"
            "x           0 B       0 B         N/A     \n");
}

}  // namespace
}  // namespace tovik::cmd
